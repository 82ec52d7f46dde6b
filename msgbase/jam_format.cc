/*
 * Encodes and decodes the fixed JAM records through one field description per record, run either
 * with a RecordStorer or a RecordLoader, so both directions share the same offsets. It also builds
 * default header blocks, writes and walks subfield areas, and converts local dates to and from JAM
 * seconds.
 */
#include "msgbase/jam_format.h"

#include <cstring>

#include "common/record_codec.h"

namespace norva {
namespace {

constexpr uint8_t kSignature[4] = {'J', 'A', 'M', 0};

// Day of the year at the start of each month, leap days left out.
constexpr int kMonthStart[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

// Every year since 1900 that divides by four is leap; this is the same rule toJamTime applies.
bool leapYear(int yearSince1900) { return yearSince1900 % 4 == 0; }

// The records as stored, one description for both directions.
template <class Codec, class Info>
void codeJamHeaderInfo(const Codec& k, Info& info) {
  bytesField(k, 0, info.signature);
  k.u32(4, info.dateCreated);
  k.u32(8, info.modCounter);
  k.u32(12, info.activeMsgs);
  k.u32(16, info.passwordCrc);
  k.u32(20, info.baseMsgNum);
  bytesField(k, 24, info.reserved);
}

template <class Codec, class Header>
void codeJamMessageHeader(const Codec& k, Header& h) {
  bytesField(k, 0, h.signature);
  k.u16(4, h.revision);
  k.u16(6, h.reserved);
  k.u32(8, h.subfieldLength);
  k.u32(12, h.timesRead);
  k.u32(16, h.msgIdCrc);
  k.u32(20, h.replyCrc);
  k.u32(24, h.replyTo);
  k.u32(28, h.firstReply);
  k.u32(32, h.nextReply);
  k.u32(36, h.dateWritten);
  k.u32(40, h.dateReceived);
  k.u32(44, h.dateProcessed);
  k.u32(48, h.messageNumber);
  k.u32(52, h.attribute);
  k.u32(56, h.attribute2);
  k.u32(60, h.textOffset);
  k.u32(64, h.textLength);
  k.u32(68, h.passwordCrc);
  k.u32(72, h.cost);
  // The last field ends exactly at the record size, so no stored byte is left uncoded.
  static_assert(72 + 4 == kJamMessageHeaderSize);
}

template <class Codec, class Record>
void codeJamIndexRecord(const Codec& k, Record& r) {
  k.u32(0, r.receiverCrc);
  k.u32(4, r.headerOffset);
}

template <class Codec, class Record>
void codeJamLastRead(const Codec& k, Record& r) {
  k.u32(0, r.userCrc);
  k.u32(4, r.userId);
  k.u32(8, r.lastRead);
  k.u32(12, r.highRead);
}

// The head of a subfield in front of its data.
struct JamSubfieldHead {
  uint16_t id = 0;
  uint16_t reserved = 0;
  uint32_t length = 0;  // of the data
};

template <class Codec, class Head>
void codeJamSubfieldHead(const Codec& k, Head& h) {
  k.u16(0, h.id);
  k.u16(2, h.reserved);
  k.u32(4, h.length);
}

}  // namespace

JamHeaderInfo newJamHeaderInfo() {
  JamHeaderInfo info{};
  std::memcpy(info.signature, kSignature, sizeof kSignature);
  info.passwordCrc = kJamNoCrc;
  info.baseMsgNum = 1;
  return info;
}

JamMessageHeader newJamMessageHeader() {
  JamMessageHeader header{};
  std::memcpy(header.signature, kSignature, sizeof kSignature);
  header.revision = kJamRevision;
  header.msgIdCrc = kJamNoCrc;
  header.replyCrc = kJamNoCrc;
  header.passwordCrc = kJamNoCrc;
  return header;
}

bool hasJamSignature(const uint8_t* signature) {
  return std::memcmp(signature, kSignature, sizeof kSignature) == 0;
}

void encodeJamHeaderInfo(const JamHeaderInfo& info, std::span<uint8_t, kJamHeaderInfoSize> out) {
  codeJamHeaderInfo(RecordStorer{out.data()}, info);
}

JamHeaderInfo decodeJamHeaderInfo(std::span<const uint8_t, kJamHeaderInfoSize> in) {
  JamHeaderInfo info;
  codeJamHeaderInfo(RecordLoader{in.data()}, info);
  return info;
}

void encodeJamMessageHeader(const JamMessageHeader& header,
                            std::span<uint8_t, kJamMessageHeaderSize> out) {
  codeJamMessageHeader(RecordStorer{out.data()}, header);
}

JamMessageHeader decodeJamMessageHeader(std::span<const uint8_t, kJamMessageHeaderSize> in) {
  JamMessageHeader header;
  codeJamMessageHeader(RecordLoader{in.data()}, header);
  return header;
}

void encodeJamIndexRecord(const JamIndexRecord& record,
                          std::span<uint8_t, kJamIndexRecordSize> out) {
  codeJamIndexRecord(RecordStorer{out.data()}, record);
}

JamIndexRecord decodeJamIndexRecord(std::span<const uint8_t, kJamIndexRecordSize> in) {
  JamIndexRecord record;
  codeJamIndexRecord(RecordLoader{in.data()}, record);
  return record;
}

void encodeJamLastRead(const JamLastRead& record, std::span<uint8_t, kJamLastReadSize> out) {
  codeJamLastRead(RecordStorer{out.data()}, record);
}

JamLastRead decodeJamLastRead(std::span<const uint8_t, kJamLastReadSize> in) {
  JamLastRead record;
  codeJamLastRead(RecordLoader{in.data()}, record);
  return record;
}

bool JamSubfieldWriter::add(uint16_t id, std::string_view data) {
  // The >= keeps the area strictly below the limit: with 8000 bytes used, a head of 8 and data of
  // 184 reach 8192 and are refused.
  if (length_ + kJamSubfieldHeadSize + data.size() >= kJamSubfieldAreaLimit) return false;
  uint8_t* p = area_.data() + length_;
  // The reserved word is always written as zero.
  const JamSubfieldHead head{id, 0, static_cast<uint32_t>(data.size())};
  codeJamSubfieldHead(RecordStorer{p}, head);
  if (!data.empty()) std::memcpy(p + kJamSubfieldHeadSize, data.data(), data.size());
  length_ += kJamSubfieldHeadSize + data.size();
  return true;
}

bool JamSubfieldReader::next(JamSubfield& subfield) {
  // With exactly 8 bytes left the walk ends, so a last subfield with empty data at the very end is
  // not reported.
  if (!area_.ok() || area_.remaining() <= kJamSubfieldHeadSize) return false;
  // The head lies within the area (checked above).
  JamSubfieldHead head;
  codeJamSubfieldHead(RecordLoader{area_.readBytes(kJamSubfieldHeadSize).data()}, head);
  subfield.id = head.id;
  subfield.length = head.length;
  // Judged before the data is read, while remaining still counts the bytes after the head.
  subfield.withinArea = subfield.length <= area_.remaining();
  // Data beyond the end reads nothing and fails the reader.
  subfield.data = area_.readChars(subfield.length);
  return true;
}

uint32_t toJamTime(const platform::LocalTime& time) {
  const int64_t y = time.year - 1900;
  const int m = time.month >= 1 && time.month <= 12 ? time.month - 1 : 0;
  // (y - 69) / 4 counts the leap years before y. For 1 January 2000, y is 100, (100 - 69) / 4 = 7
  // (1972 to 1996), days = 30 * 365 + 7 = 10957, and the result is 946684800.
  int64_t days = (y - 70) * 365 + (y - 69) / 4 + kMonthStart[m] + time.day - 1;
  // m is zero-based, so the leap day counts from March on.
  if (y % 4 == 0 && m >= 2) ++days;
  const int64_t seconds =
      days * 86400 + int64_t{time.hour} * 3600 + int64_t{time.minute} * 60 + time.second;
  return static_cast<uint32_t>(seconds);
}

platform::LocalTime fromJamTime(uint32_t jamTime) {
  platform::LocalTime t;
  uint32_t days = jamTime / 86400;
  uint32_t rest = jamTime % 86400;
  t.hour = static_cast<int>(rest / 3600);
  t.minute = static_cast<int>(rest % 3600 / 60);
  t.second = static_cast<int>(rest % 60);
  // Day 0, 1 January 1970, gives 4, a Thursday with 0 as Sunday.
  t.weekday = static_cast<int>((days + 4) % 7);
  int year = 70;
  // Whole years are taken off from 1970 on until the rest falls inside one.
  while (true) {
    const uint32_t length = leapYear(year) ? 366 : 365;
    if (days < length) break;
    days -= length;
    ++year;
  }
  t.year = year + 1900;
  const bool leap = leapYear(year);
  int month = 11;
  // Steps back from December to the month whose start, shifted by the leap day from March on, is
  // not after days. For day 59 of a leap year, March starts at 60, so February at 31 is chosen,
  // and the day is 29.
  while (month > 0 && days < static_cast<uint32_t>(kMonthStart[month] + (leap && month >= 2))) {
    --month;
  }
  t.month = month + 1;
  t.day =
      static_cast<int>(days - static_cast<uint32_t>(kMonthStart[month] + (leap && month >= 2)) + 1);
  return t;
}

}  // namespace norva
