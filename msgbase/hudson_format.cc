#include "msgbase/hudson_format.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/crc32.h"
#include "common/message_record.h"
#include "common/record_codec.h"
#include "common/text_lines.h"
#include "platform/clock.h"

namespace norva {
namespace {

struct AttributePair {
  uint16_t network;
  uint16_t fts;
};

constexpr AttributePair kAttributeMap[] = {
    {kHudsonKillSent, kAttrKillSent},
    {kHudsonFileAttached, kAttrFileAttached},
    {kHudsonCrash, kAttrCrash},
    {kHudsonReceiptRequest, kAttrReturnReceiptRequest},
    {kHudsonAuditRequest, kAttrAuditRequest},
    {kHudsonIsReceipt, kAttrIsReturnReceipt},
    {kHudsonFileRequest, kAttrFileRequest},
};

// Reads an optionally signed decimal number at text[pos], skipping blanks
// before it; advances pos past it.
bool readNumber(std::string_view text, size_t& pos, int& value) {
  while (pos < text.size() && text[pos] == ' ') ++pos;
  bool negative = false;
  if (pos < text.size() && (text[pos] == '-' || text[pos] == '+')) {
    negative = text[pos] == '-';
    ++pos;
  }
  const size_t start = pos;
  long number = 0;
  while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
    if (number < 100000) number = number * 10 + (text[pos] - '0');
    ++pos;
  }
  if (pos == start) return false;
  value = static_cast<int>(negative ? -number : number);
  return true;
}

// Reads count numbers, each after the first preceded by exactly one
// separator character.
bool readNumbers(std::string_view text, std::span<int> values) {
  size_t pos = 0;
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) {
      if (pos >= text.size()) return false;
      ++pos;
    }
    if (!readNumber(text, pos, values[i])) return false;
  }
  return true;
}

void setFixedText(std::span<uint8_t> field, const char* text) {
  setPascalText(field, text, field.size() - 1);
}

// The records as stored, one description for both directions.
template <class Codec, class Info>
void codeHudsonInfo(const Codec& k, Info& info) {
  k.u32(0, info.lowest);
  k.u32(4, info.highest);
  k.u32(8, info.total);
  wordsField(k, 12, info.active);
}

template <class Codec, class Header>
void codeHudsonHeader(const Codec& k, Header& h) {
  k.u32(0, h.number);
  k.u32(4, h.replyTo);
  k.u32(8, h.seeAlso);
  k.u16(12, h.timesRead);
  k.u32(14, h.firstText);
  k.u16(18, h.textCount);
  k.u16(20, h.destNet);
  k.u16(22, h.destNode);
  k.u16(24, h.origNet);
  k.u16(26, h.origNode);
  k.u8(28, h.destZone);
  k.u8(29, h.origZone);
  k.u16(30, h.cost);
  k.u16(32, h.attribute);
  k.u16(34, h.netAttribute);
  k.u16(36, h.board);
  bytesField(k, 38, h.time);
  bytesField(k, 44, h.date);
  bytesField(k, 53, h.receiver);
  bytesField(k, 89, h.sender);
  bytesField(k, 125, h.subject);
}

template <class Codec, class Entry>
void codeHudsonIndex(const Codec& k, Entry& entry) {
  k.u32(0, entry.number);
  k.u16(4, entry.board);
}

// The subject tail: four 32-bit words in the last 16 bytes of the subject.
template <class Codec, class Tail>
void codeSubjectTail(const Codec& k, Tail& tail) {
  k.u32(0, tail.subjectCrc);
  k.u32(4, tail.messageDate);
  k.u32(8, tail.runStart);
  k.u32(12, tail.check);
}

constexpr size_t kSubjectTailInSubject = kSubjectTailOffset - offsetof(HudsonHeader, subject);

}  // namespace

void encodeHudsonInfo(const HudsonInfo& info, std::span<uint8_t, kHudsonInfoSize> out) {
  codeHudsonInfo(RecordStorer{out.data()}, info);
}

HudsonInfo decodeHudsonInfo(std::span<const uint8_t> bytes) {
  HudsonInfoBytes full{};
  std::copy_n(bytes.begin(), std::min(bytes.size(), full.size()), full.begin());
  HudsonInfo info{};
  codeHudsonInfo(RecordLoader{full.data()}, info);
  return info;
}

void encodeHudsonHeader(const HudsonHeader& h, std::span<uint8_t, kHudsonHeaderSize> out) {
  codeHudsonHeader(RecordStorer{out.data()}, h);
}

HudsonHeader decodeHudsonHeader(std::span<const uint8_t, kHudsonHeaderSize> in) {
  HudsonHeader h{};
  codeHudsonHeader(RecordLoader{in.data()}, h);
  return h;
}

void encodeHudsonIndex(const HudsonIndexEntry& entry, std::span<uint8_t, kHudsonIndexSize> out) {
  codeHudsonIndex(RecordStorer{out.data()}, entry);
}

HudsonIndexEntry decodeHudsonIndex(std::span<const uint8_t, kHudsonIndexSize> bytes) {
  HudsonIndexEntry entry{};
  codeHudsonIndex(RecordLoader{bytes.data()}, entry);
  return entry;
}

std::string_view pascalText(std::span<const uint8_t> field) {
  if (field.empty()) return {};
  const size_t length = std::min<size_t>(field[0], field.size() - 1);
  return {reinterpret_cast<const char*>(field.data() + 1), length};
}

void setPascalText(std::span<uint8_t> field, std::string_view text, size_t maxLength) {
  if (field.empty()) return;
  std::fill(field.begin(), field.end(), 0);
  const size_t length = std::min({text.size(), maxLength, field.size() - 1, size_t{255}});
  field[0] = static_cast<uint8_t>(length);
  std::memcpy(field.data() + 1, text.data(), length);
}

void setDeletedReceiver(std::span<uint8_t, kHudsonReceiverSize> entry) {
  setPascalText(entry, kDeletedReceiver, kHudsonReceiverSize - 1);
}

uint16_t networkAttributesOf(uint16_t ftsAttribute) {
  uint16_t result = 0;
  for (const AttributePair& pair : kAttributeMap) {
    if (ftsAttribute & pair.fts) result |= pair.network;
  }
  return result;
}

uint16_t ftsAttributesOf(uint16_t networkAttribute) {
  uint16_t result = 0;
  for (const AttributePair& pair : kAttributeMap) {
    if (networkAttribute & pair.network) result |= pair.fts;
  }
  return result;
}

void setPostingTime(HudsonHeader& header, unsigned hour, unsigned minute) {
  char text[8];
  std::snprintf(text, sizeof text, "%02u:%02u", hour % 100, minute % 100);
  setFixedText(header.time, text);
}

void setPostingDate(HudsonHeader& header, unsigned month, unsigned day, unsigned year) {
  char text[12];
  std::snprintf(text, sizeof text, "%02u-%02u-%02u", month % 100, day % 100, year % 100);
  setFixedText(header.date, text);
}

bool parsePostingTime(std::string_view text, int& hour, int& minute) {
  int values[2] = {};
  if (!readNumbers(text, values)) return false;
  hour = values[0];
  minute = values[1];
  return true;
}

bool parsePostingDate(std::string_view text, int& month, int& day, int& year) {
  int values[3] = {};
  if (!readNumbers(text, values)) return false;
  month = values[0];
  day = values[1];
  year = values[2];
  return true;
}

uint32_t tailMessageDate(int year, int month, int day, int hour, int minute, int second) {
  if (year >= 0 && year < 80) {
    year += 2000;
  } else if (year >= 80 && year < 100) {
    year += 1900;
  }
  platform::LocalTime t;
  if (year < 1980 || year >= 2100 || month < 1 || month > 12 || day < 1 || day > 31) {
    t.year = 1980;
    t.month = 1;
    t.day = 1;
  } else {
    t.year = year;
    t.month = month;
    t.day = day;
  }
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) {
    hour = minute = second = 0;
  }
  t.hour = hour;
  t.minute = minute;
  t.second = second;
  return static_cast<uint32_t>(platform::fromLocalTime(t));
}

SubjectTail makeSubjectTail(std::string_view subject, uint32_t messageDate, uint32_t runStart) {
  SubjectTail tail;
  tail.subjectCrc = crcUpperSkipping(subject.substr(stripReplyPrefix(subject)));
  tail.messageDate = messageDate;
  tail.runStart = runStart;
  tail.check = tail.subjectCrc ^ tail.messageDate ^ tail.runStart ^ kSubjectTailCheck;
  return tail;
}

void setSubjectTail(HudsonHeader& header, const SubjectTail& tail) {
  codeSubjectTail(RecordStorer{header.subject + kSubjectTailInSubject}, tail);
}

SubjectTail subjectTailOf(const HudsonHeader& header) {
  SubjectTail tail;
  codeSubjectTail(RecordLoader{header.subject + kSubjectTailInSubject}, tail);
  return tail;
}

bool hasValidSubjectTail(const HudsonHeader& header) {
  if (header.subject[0] > kSubjectTailMaxLength) return false;
  const SubjectTail tail = subjectTailOf(header);
  return (tail.subjectCrc ^ tail.messageDate ^ tail.runStart ^ kSubjectTailCheck) == tail.check;
}

}  // namespace norva
