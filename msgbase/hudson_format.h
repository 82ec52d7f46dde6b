// The Hudson message base in its QuickBBS Gold form: MSGINFO.DAT (one
// 1012-byte record), MSGHDR.DAT (198-byte headers), MSGIDX.DAT (6-byte
// entries), MSGTOIDX.DAT (36-byte receiver names) and MSGTXT.DAT (256-byte
// text records). Every integer is little-endian; texts are length-prefixed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace norva {

inline constexpr size_t kHudsonInfoSize = 1012;
inline constexpr size_t kHudsonHeaderSize = 198;
inline constexpr size_t kHudsonIndexSize = 6;
inline constexpr size_t kHudsonReceiverSize = 36;
inline constexpr size_t kHudsonTextRecordSize = 256;
inline constexpr size_t kHudsonTextChars = 255;  // characters of one text record
inline constexpr int kHudsonBoards = 500;        // boards 1..500
// The region lock of the base: one byte just past the MSGINFO.DAT record.
inline constexpr uint64_t kHudsonLockOffset = 1013;
// A header with this many text records or more is not read (the text area
// of a message would overflow).
inline constexpr uint16_t kHudsonMaxReadRecords = 185;
// Subjects of at most this many characters carry the 16-byte tail.
inline constexpr size_t kSubjectTailMaxLength = 56;
// The fixed constant of the subject tail's check value, the same in every
// program of the suite ("NRVX").
inline constexpr uint32_t kSubjectTailCheck = 0x5856524E;
inline constexpr uint32_t kDeletedMessageNumber = 0xFFFFFFFF;
inline constexpr std::string_view kDeletedReceiver = "* Deleted *";

// Message attributes of a header.
inline constexpr uint16_t kHudsonDeleted = 0x01;
inline constexpr uint16_t kHudsonNetmailPending = 0x02;  // outgoing netmail not yet sent
inline constexpr uint16_t kHudsonNetmail = 0x04;
inline constexpr uint16_t kHudsonPrivate = 0x08;
inline constexpr uint16_t kHudsonEchomailPending = 0x20;  // outgoing echomail not yet sent
inline constexpr uint16_t kHudsonLocal = 0x40;

// Network attributes of a netmail header.
inline constexpr uint16_t kHudsonKillSent = 0x01;
inline constexpr uint16_t kHudsonSent = 0x02;
inline constexpr uint16_t kHudsonFileAttached = 0x04;
inline constexpr uint16_t kHudsonCrash = 0x08;
inline constexpr uint16_t kHudsonReceiptRequest = 0x10;
inline constexpr uint16_t kHudsonAuditRequest = 0x20;
inline constexpr uint16_t kHudsonIsReceipt = 0x40;
inline constexpr uint16_t kHudsonFileRequest = 0x80;

struct HudsonInfo {
  uint32_t lowest;                 // 0: lowest message number
  uint32_t highest;                // 4
  uint32_t total;                  // 8: messages in the base
  uint16_t active[kHudsonBoards];  // 12: active messages of board n at n - 1
  friend bool operator==(const HudsonInfo&, const HudsonInfo&) = default;
};
static_assert(sizeof(HudsonInfo) == kHudsonInfoSize);
static_assert(offsetof(HudsonInfo, total) == 8);
static_assert(offsetof(HudsonInfo, active) == 12);

// The 32-bit fields at 14 sit on 2-byte boundaries: packed to 2.
#pragma pack(push, 2)
struct HudsonHeader {
  uint32_t number;        // 0
  uint32_t replyTo;       // 4
  uint32_t seeAlso;       // 8
  uint16_t timesRead;     // 12
  uint32_t firstText;     // 14: first text record, counted from 0
  uint16_t textCount;     // 18: number of text records
  uint16_t destNet;       // 20
  uint16_t destNode;      // 22
  uint16_t origNet;       // 24
  uint16_t origNode;      // 26
  uint8_t destZone;       // 28: low 8 bits
  uint8_t origZone;       // 29
  uint16_t cost;          // 30
  uint16_t attribute;     // 32: kHudson* message attributes
  uint16_t netAttribute;  // 34: network attributes
  uint16_t board;         // 36
  uint8_t time[6];        // 38: length 5, "HH:MM"
  uint8_t date[9];        // 44: length 8, "MM-DD-YY"
  uint8_t receiver[36];   // 53: at most 35 characters
  uint8_t sender[36];     // 89
  uint8_t subject[73];    // 125: at most 72 characters; the tail in 182..197
};
struct HudsonIndexEntry {
  uint32_t number;  // kDeletedMessageNumber for a deleted message
  uint16_t board;
  friend bool operator==(const HudsonIndexEntry&, const HudsonIndexEntry&) = default;
};
#pragma pack(pop)
static_assert(sizeof(HudsonHeader) == kHudsonHeaderSize);
static_assert(offsetof(HudsonHeader, firstText) == 14);
static_assert(offsetof(HudsonHeader, textCount) == 18);
static_assert(offsetof(HudsonHeader, destZone) == 28);
static_assert(offsetof(HudsonHeader, cost) == 30);
static_assert(offsetof(HudsonHeader, attribute) == 32);
static_assert(offsetof(HudsonHeader, board) == 36);
static_assert(offsetof(HudsonHeader, time) == 38);
static_assert(offsetof(HudsonHeader, date) == 44);
static_assert(offsetof(HudsonHeader, receiver) == 53);
static_assert(offsetof(HudsonHeader, sender) == 89);
static_assert(offsetof(HudsonHeader, subject) == 125);
static_assert(sizeof(HudsonIndexEntry) == kHudsonIndexSize);

// Where the subject tail starts in the header, and in the subject field.
inline constexpr size_t kSubjectTailOffset = 182;
inline constexpr size_t kSubjectTailSize = 16;
static_assert(offsetof(HudsonHeader, subject) + 1 + kSubjectTailMaxLength == kSubjectTailOffset);
static_assert(kSubjectTailOffset + kSubjectTailSize == kHudsonHeaderSize);

using HudsonInfoBytes = std::array<uint8_t, kHudsonInfoSize>;

void encodeHudsonInfo(const HudsonInfo& info, std::span<uint8_t, kHudsonInfoSize> out);
// A short record (a missing or cut file) reads as zeros beyond its end.
HudsonInfo decodeHudsonInfo(std::span<const uint8_t> bytes);

void encodeHudsonHeader(const HudsonHeader& header, std::span<uint8_t, kHudsonHeaderSize> out);
HudsonHeader decodeHudsonHeader(std::span<const uint8_t, kHudsonHeaderSize> bytes);

void encodeHudsonIndex(const HudsonIndexEntry& entry, std::span<uint8_t, kHudsonIndexSize> out);
HudsonIndexEntry decodeHudsonIndex(std::span<const uint8_t, kHudsonIndexSize> bytes);

// Length-prefixed texts: a field of n bytes holds a length byte and at most
// n - 1 characters; the rest of the field is zero. A stored length beyond
// the field (a damaged record) reads as the whole field.
std::string_view pascalText(std::span<const uint8_t> field);
// Stores at most maxLength characters (and never more than the field holds).
void setPascalText(std::span<uint8_t> field, std::string_view text, size_t maxLength);

// The 36-byte receiver index entry of a header's receiver field, and the one
// of a deleted message (length 11, "* Deleted *").
void setDeletedReceiver(std::span<uint8_t, kHudsonReceiverSize> entry);

// FTS-0001 attribute bits (kAttr*) <-> network attributes, in both
// directions for the eight mapped bits; others are dropped.
uint16_t networkAttributesOf(uint16_t ftsAttribute);
uint16_t ftsAttributesOf(uint16_t networkAttribute);

// "%02d:%02d" and "%02d-%02d-%02d" (year modulo 100) into the time and
// date fields with their length bytes. Values are taken modulo 100 so the
// texts always have their fixed length.
void setPostingTime(HudsonHeader& header, unsigned hour, unsigned minute);
void setPostingDate(HudsonHeader& header, unsigned month, unsigned day, unsigned year);

// The posting time as two numbers separated by one character, the date as
// three; false when a number is missing. Numbers may carry a sign.
[[nodiscard]] bool parsePostingTime(std::string_view text, int& hour, int& minute);
[[nodiscard]] bool parsePostingDate(std::string_view text, int& month, int& day, int& year);

// The 16-byte tail of a short subject.
struct SubjectTail {
  uint32_t subjectCrc = 0;   // crcUpperSkipping of the subject without "Re:" prefixes
  uint32_t messageDate = 0;  // seconds since 1970, local time
  uint32_t runStart = 0;     // start time of the run that wrote it
  uint32_t check = 0;        // the three ^ kSubjectTailCheck
  friend bool operator==(const SubjectTail&, const SubjectTail&) = default;
};

// The message date of the tail: a year below 80 is 20xx, 80..99 19xx, a
// full year taken as it is; a year from 100 to 1979 or from 2100 on, a
// month outside 1..12 or a day outside 1..31 counts as 1 January 1980, an
// hour above 23 or a minute or second above 59 as 00:00:00.
uint32_t tailMessageDate(int year, int month, int day, int hour, int minute, int second);
SubjectTail makeSubjectTail(std::string_view subject, uint32_t messageDate, uint32_t runStart);
// Writes the tail into bytes 182..197 of the header (the subject field
// after its 56th character).
void setSubjectTail(HudsonHeader& header, const SubjectTail& tail);
SubjectTail subjectTailOf(const HudsonHeader& header);
// True when the header's subject carries a tail whose check value holds.
bool hasValidSubjectTail(const HudsonHeader& header);

}  // namespace norva
