// The stored message file (*.MSG): a 190-byte header, then the text and one
// terminating zero byte. Every integer of the header is little-endian. Also
// the date text of messages ("DD Mon YY  HH:MM:SS" and the SEAdog forms) and
// the DOS date and time words of the header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace norva {

inline constexpr size_t kStoredHeaderSize = 190;
// A file longer than the header and a full text area is not a message.
inline constexpr size_t kStoredTextMax = 49152;
inline constexpr size_t kStoredFileMax = kStoredHeaderSize + kStoredTextMax;  // 49342

struct StoredMessageHeader {
  char fromUserName[36];
  char toUserName[36];
  char subject[72];
  char dateText[20];       // "DD Mon YY  HH:MM:SS", zero-terminated
  uint16_t timesRead;      // 164, written as 0
  uint16_t destNode;       // 166
  uint16_t origNode;       // 168
  uint16_t cost;           // 170, written as 0
  uint16_t origNet;        // 172
  uint16_t destNet;        // 174
  uint16_t dateWritten;    // 176, DOS date
  uint16_t timeWritten;    // 178, DOS time
  uint8_t dateArrived[4];  // 180, written as 0
  uint16_t replyTo;        // 184, written as 0
  uint16_t attribute;      // 186, FTS-0001 attribute bits
  uint16_t nextReply;      // 188, written as 0
};
static_assert(sizeof(StoredMessageHeader) == kStoredHeaderSize);
static_assert(offsetof(StoredMessageHeader, dateText) == 144);
static_assert(offsetof(StoredMessageHeader, timesRead) == 164);
static_assert(offsetof(StoredMessageHeader, origNet) == 172);
static_assert(offsetof(StoredMessageHeader, dateWritten) == 176);
static_assert(offsetof(StoredMessageHeader, dateArrived) == 180);
static_assert(offsetof(StoredMessageHeader, attribute) == 186);
static_assert(offsetof(StoredMessageHeader, nextReply) == 188);

// Offset of the attribute word, rewritten in place by setStoredAttribute.
inline constexpr size_t kStoredAttributeOffset = 186;

void encodeStoredHeader(const StoredMessageHeader& header,
                        std::span<uint8_t, kStoredHeaderSize> out);
StoredMessageHeader decodeStoredHeader(std::span<const uint8_t, kStoredHeaderSize> bytes);

// A message date: full year, month 1..12, day 1..31.
struct MessageDate {
  int year = 1980;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  friend bool operator==(const MessageDate&, const MessageDate&) = default;
};

// Reads a stored message's date text: "DD Mon YY  HH:MM:SS" (a leading
// weekday name is skipped), the SEAdog form "Www DD Mon YY HH:MM" and
// "DD-MM-YYYY HH:MM:SS" (whose year is taken as written). Two-digit years of
// the month-name form below 80 are 20xx, the others 19xx. Out-of-range
// fields are corrected: a year outside 1980..2099 becomes 1980, a month or
// day out of range 1, an hour, minute or second out of range 0. Returns
// false when the text is neither form; the date is then 1 January 1980
// 00:00:00.
[[nodiscard]] bool parseStoredDate(std::string_view text, MessageDate& date);

// The FTS-0001 date text "%02u %.3s %02u  %02u:%02u:%02u" (year modulo
// 100), 19 characters for a valid date. An invalid month is written as Jan.
void formatStoredDate(const MessageDate& date, char (&out)[20]);

// ((year - 1980) << 9) | (month << 5) | day, and
// (hour << 11) | (minute << 5) | (second / 2).
uint16_t dosDate(const MessageDate& date);
uint16_t dosTime(const MessageDate& date);

}  // namespace norva
