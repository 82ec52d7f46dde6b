/*
 * Converts the Hudson base's records between their packed little-endian byte form and the
 * in-memory structs, one fixed offset per field. It also handles the small texts inside a header:
 * length-prefixed names, the posting time and date, the mapping of attribute bits and the 16-byte
 * subject tail. The tail is built by makeSubjectTail and stored by setSubjectTail into the unused
 * end of a short subject's field. subjectTailOf and hasValidSubjectTail read it back, the latter
 * recomputing the same XOR check. readNumber and readNumbers do the parsing behind
 * parsePostingTime and parsePostingDate.
 */
#include "msgbase/hudson_format.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/crc32.h"
#include "common/le.h"
#include "common/message_record.h"
#include "common/text_lines.h"
#include "platform/clock.h"

namespace norva {
namespace {

// Pairs a network attribute bit with its FTS-0001 bit. Both conversion functions walk
// kAttributeMap, so a bit is translated in either direction only when it appears here.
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
  // A sign is accepted only directly before the digits. A blank between sign and digits makes the
  // read fail, because start is taken after the sign.
  bool negative = false;
  if (pos < text.size() && (text[pos] == '-' || text[pos] == '+')) {
    negative = text[pos] == '-';
    ++pos;
  }
  const size_t start = pos;
  long number = 0;
  while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
    // Digits stop adding once the value reaches 100000, so it stays below 1000000 and fits an int,
    // while pos still moves past every digit: "1234567" reads as 123456.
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
    // The separator may be any single character and is not checked; blanks after it are skipped by
    // readNumber. "12:34" gives 12 and 34, while "12" fails because nothing follows for the
    // separator.
    if (i > 0) {
      if (pos >= text.size()) return false;
      ++pos;
    }
    if (!readNumber(text, pos, values[i])) return false;
  }
  return true;
}

void setFixedText(std::span<uint8_t> field, const char* text) {
  // Leaves room for the length byte: the 6-byte time field takes at most 5 characters.
  setPascalText(field, text, field.size() - 1);
}

}  // namespace

void encodeHudsonInfo(const HudsonInfo& info, std::span<uint8_t, kHudsonInfoSize> out) {
  storeLe32(&out[0], info.lowest);
  storeLe32(&out[4], info.highest);
  storeLe32(&out[8], info.total);
  for (int i = 0; i < kHudsonBoards; ++i) storeLe16(&out[12 + 2 * i], info.active[i]);
}

HudsonInfo decodeHudsonInfo(std::span<const uint8_t> bytes) {
  HudsonInfoBytes full{};
  std::copy_n(bytes.begin(), std::min(bytes.size(), full.size()), full.begin());
  HudsonInfo info{};
  info.lowest = loadLe32(&full[0]);
  info.highest = loadLe32(&full[4]);
  info.total = loadLe32(&full[8]);
  for (int i = 0; i < kHudsonBoards; ++i) info.active[i] = loadLe16(&full[12 + 2 * i]);
  return info;
}

void encodeHudsonHeader(const HudsonHeader& h, std::span<uint8_t, kHudsonHeaderSize> out) {
  storeLe32(&out[0], h.number);
  storeLe32(&out[4], h.replyTo);
  storeLe32(&out[8], h.seeAlso);
  storeLe16(&out[12], h.timesRead);
  storeLe32(&out[14], h.firstText);
  storeLe16(&out[18], h.textCount);
  storeLe16(&out[20], h.destNet);
  storeLe16(&out[22], h.destNode);
  storeLe16(&out[24], h.origNet);
  storeLe16(&out[26], h.origNode);
  out[28] = h.destZone;
  out[29] = h.origZone;
  storeLe16(&out[30], h.cost);
  storeLe16(&out[32], h.attribute);
  storeLe16(&out[34], h.netAttribute);
  storeLe16(&out[36], h.board);
  // The text fields are copied as raw bytes, length byte included. The subject copy covers all 73
  // bytes, so a tail stored in the subject's unused end survives encoding and decoding.
  std::memcpy(&out[38], h.time, sizeof h.time);
  std::memcpy(&out[44], h.date, sizeof h.date);
  std::memcpy(&out[53], h.receiver, sizeof h.receiver);
  std::memcpy(&out[89], h.sender, sizeof h.sender);
  std::memcpy(&out[125], h.subject, sizeof h.subject);
}

HudsonHeader decodeHudsonHeader(std::span<const uint8_t, kHudsonHeaderSize> in) {
  HudsonHeader h{};
  h.number = loadLe32(&in[0]);
  h.replyTo = loadLe32(&in[4]);
  h.seeAlso = loadLe32(&in[8]);
  h.timesRead = loadLe16(&in[12]);
  h.firstText = loadLe32(&in[14]);
  h.textCount = loadLe16(&in[18]);
  h.destNet = loadLe16(&in[20]);
  h.destNode = loadLe16(&in[22]);
  h.origNet = loadLe16(&in[24]);
  h.origNode = loadLe16(&in[26]);
  h.destZone = in[28];
  h.origZone = in[29];
  h.cost = loadLe16(&in[30]);
  h.attribute = loadLe16(&in[32]);
  h.netAttribute = loadLe16(&in[34]);
  h.board = loadLe16(&in[36]);
  std::memcpy(h.time, &in[38], sizeof h.time);
  std::memcpy(h.date, &in[44], sizeof h.date);
  std::memcpy(h.receiver, &in[53], sizeof h.receiver);
  std::memcpy(h.sender, &in[89], sizeof h.sender);
  std::memcpy(h.subject, &in[125], sizeof h.subject);
  return h;
}

void encodeHudsonIndex(const HudsonIndexEntry& entry, std::span<uint8_t, kHudsonIndexSize> out) {
  storeLe32(&out[0], entry.number);
  storeLe16(&out[4], entry.board);
}

HudsonIndexEntry decodeHudsonIndex(std::span<const uint8_t, kHudsonIndexSize> bytes) {
  return {loadLe32(&bytes[0]), loadLe16(&bytes[4])};
}

std::string_view pascalText(std::span<const uint8_t> field) {
  if (field.empty()) return {};
  // Example: a 6-byte time field whose length byte says 200 yields 5 characters.
  const size_t length = std::min<size_t>(field[0], field.size() - 1);
  return {reinterpret_cast<const char*>(field.data() + 1), length};
}

void setPascalText(std::span<uint8_t> field, std::string_view text, size_t maxLength) {
  if (field.empty()) return;
  // Zero-filling first keeps the bytes after a shorter text at zero.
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
  // Each value modulo 100 has at most two digits, so the text is always five characters; hour 123
  // is written as 23.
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
  // Date and time are checked separately: a bad date with a valid time keeps the time. A day such
  // as 31 passes for every month, leaving such a day to fromLocalTime.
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
  // The CRC covers only the part of the subject from the offset that stripReplyPrefix returns.
  tail.subjectCrc = crcUpperSkipping(subject.substr(stripReplyPrefix(subject)));
  tail.messageDate = messageDate;
  tail.runStart = runStart;
  tail.check = tail.subjectCrc ^ tail.messageDate ^ tail.runStart ^ kSubjectTailCheck;
  return tail;
}

void setSubjectTail(HudsonHeader& header, const SubjectTail& tail) {
  // The tail's position inside the subject array is 182 - 125 = 57, the byte after the length byte
  // and 56 characters; 57 + 16 = 73 ends exactly at the field's end.
  uint8_t* p = header.subject + (kSubjectTailOffset - offsetof(HudsonHeader, subject));
  storeLe32(p, tail.subjectCrc);
  storeLe32(p + 4, tail.messageDate);
  storeLe32(p + 8, tail.runStart);
  storeLe32(p + 12, tail.check);
}

SubjectTail subjectTailOf(const HudsonHeader& header) {
  const uint8_t* p = header.subject + (kSubjectTailOffset - offsetof(HudsonHeader, subject));
  return {loadLe32(p), loadLe32(p + 4), loadLe32(p + 8), loadLe32(p + 12)};
}

bool hasValidSubjectTail(const HudsonHeader& header) {
  // A longer subject's characters reach into byte 57 and beyond, where the tail would sit, so such
  // a header has no tail.
  if (header.subject[0] > kSubjectTailMaxLength) return false;
  const SubjectTail tail = subjectTailOf(header);
  // The check is recomputed with the same XOR as makeSubjectTail. A change to any of the three
  // fields that is not matched in check makes it fail.
  return (tail.subjectCrc ^ tail.messageDate ^ tail.runStart ^ kSubjectTailCheck) == tail.check;
}

}  // namespace norva
