#include "msgbase/jam_format.h"

#include <cstring>

#include "common/le.h"

namespace norva {
namespace {

constexpr uint8_t kSignature[4] = {'J', 'A', 'M', 0};

// Day of the year at the start of each month, leap days left out.
constexpr int kMonthStart[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

bool leapYear(int yearSince1900) { return yearSince1900 % 4 == 0; }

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
  uint8_t* p = out.data();
  std::memcpy(p, info.signature, 4);
  storeLe32(p + 4, info.dateCreated);
  storeLe32(p + 8, info.modCounter);
  storeLe32(p + 12, info.activeMsgs);
  storeLe32(p + 16, info.passwordCrc);
  storeLe32(p + 20, info.baseMsgNum);
  std::memcpy(p + 24, info.reserved, sizeof info.reserved);
}

JamHeaderInfo decodeJamHeaderInfo(std::span<const uint8_t, kJamHeaderInfoSize> in) {
  const uint8_t* p = in.data();
  JamHeaderInfo info;
  std::memcpy(info.signature, p, 4);
  info.dateCreated = loadLe32(p + 4);
  info.modCounter = loadLe32(p + 8);
  info.activeMsgs = loadLe32(p + 12);
  info.passwordCrc = loadLe32(p + 16);
  info.baseMsgNum = loadLe32(p + 20);
  std::memcpy(info.reserved, p + 24, sizeof info.reserved);
  return info;
}

void encodeJamMessageHeader(const JamMessageHeader& h,
                            std::span<uint8_t, kJamMessageHeaderSize> out) {
  uint8_t* p = out.data();
  std::memcpy(p, h.signature, 4);
  storeLe16(p + 4, h.revision);
  storeLe16(p + 6, h.reserved);
  const uint32_t fields[] = {
      h.subfieldLength, h.timesRead, h.msgIdCrc,    h.replyCrc,     h.replyTo,
      h.firstReply,     h.nextReply, h.dateWritten, h.dateReceived, h.dateProcessed,
      h.messageNumber,  h.attribute, h.attribute2,  h.textOffset,   h.textLength,
      h.passwordCrc,    h.cost};
  static_assert(8 + sizeof fields == kJamMessageHeaderSize);
  for (size_t i = 0; i < std::size(fields); ++i) storeLe32(p + 8 + 4 * i, fields[i]);
}

JamMessageHeader decodeJamMessageHeader(std::span<const uint8_t, kJamMessageHeaderSize> in) {
  const uint8_t* p = in.data();
  JamMessageHeader h;
  std::memcpy(h.signature, p, 4);
  h.revision = loadLe16(p + 4);
  h.reserved = loadLe16(p + 6);
  uint32_t* fields[] = {
      &h.subfieldLength, &h.timesRead, &h.msgIdCrc,    &h.replyCrc,     &h.replyTo,
      &h.firstReply,     &h.nextReply, &h.dateWritten, &h.dateReceived, &h.dateProcessed,
      &h.messageNumber,  &h.attribute, &h.attribute2,  &h.textOffset,   &h.textLength,
      &h.passwordCrc,    &h.cost};
  for (size_t i = 0; i < std::size(fields); ++i) *fields[i] = loadLe32(p + 8 + 4 * i);
  return h;
}

void encodeJamIndexRecord(const JamIndexRecord& record,
                          std::span<uint8_t, kJamIndexRecordSize> out) {
  storeLe32(out.data(), record.receiverCrc);
  storeLe32(out.data() + 4, record.headerOffset);
}

JamIndexRecord decodeJamIndexRecord(std::span<const uint8_t, kJamIndexRecordSize> in) {
  return {loadLe32(in.data()), loadLe32(in.data() + 4)};
}

void encodeJamLastRead(const JamLastRead& record, std::span<uint8_t, kJamLastReadSize> out) {
  storeLe32(out.data(), record.userCrc);
  storeLe32(out.data() + 4, record.userId);
  storeLe32(out.data() + 8, record.lastRead);
  storeLe32(out.data() + 12, record.highRead);
}

JamLastRead decodeJamLastRead(std::span<const uint8_t, kJamLastReadSize> in) {
  return {loadLe32(in.data()), loadLe32(in.data() + 4), loadLe32(in.data() + 8),
          loadLe32(in.data() + 12)};
}

bool JamSubfieldWriter::add(uint16_t id, std::string_view data) {
  if (length_ + kJamSubfieldHeadSize + data.size() >= kJamSubfieldAreaLimit) return false;
  uint8_t* p = area_.data() + length_;
  storeLe16(p, id);
  storeLe16(p + 2, 0);
  storeLe32(p + 4, static_cast<uint32_t>(data.size()));
  if (!data.empty()) std::memcpy(p + kJamSubfieldHeadSize, data.data(), data.size());
  length_ += kJamSubfieldHeadSize + data.size();
  return true;
}

bool JamSubfieldReader::next(JamSubfield& subfield) {
  if (!area_.ok() || area_.remaining() <= kJamSubfieldHeadSize) return false;
  subfield.id = area_.readLe16();
  area_.skip(2);  // reserved word
  subfield.length = area_.readLe32();
  subfield.withinArea = subfield.length <= area_.remaining();
  // Data beyond the end reads nothing and fails the reader.
  subfield.data = area_.readChars(subfield.length);
  return true;
}

uint32_t toJamTime(const platform::LocalTime& time) {
  const int64_t y = time.year - 1900;
  const int m = time.month >= 1 && time.month <= 12 ? time.month - 1 : 0;
  int64_t days = (y - 70) * 365 + (y - 69) / 4 + kMonthStart[m] + time.day - 1;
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
  t.weekday = static_cast<int>((days + 4) % 7);
  int year = 70;
  while (true) {
    const uint32_t length = leapYear(year) ? 366 : 365;
    if (days < length) break;
    days -= length;
    ++year;
  }
  t.year = year + 1900;
  const bool leap = leapYear(year);
  int month = 11;
  while (month > 0 && days < static_cast<uint32_t>(kMonthStart[month] + (leap && month >= 2))) {
    --month;
  }
  t.month = month + 1;
  t.day =
      static_cast<int>(days - static_cast<uint32_t>(kMonthStart[month] + (leap && month >= 2)) + 1);
  return t;
}

}  // namespace norva
