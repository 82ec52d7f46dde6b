// The records of a JAM message base and their codec. ".jhr" starts with the
// 1024-byte header info block, followed by the messages' 76-byte headers,
// each followed by its subfield area; ".jdx" holds one 8-byte index record
// per message number; ".jdt" the bare texts. Every integer is little-endian.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "common/byte_reader.h"
#include "platform/clock.h"

namespace norva {

// The four files of a base: the base path with these extensions.
inline constexpr std::string_view kJamHeaderExtension = ".jhr";
inline constexpr std::string_view kJamLastReadExtension = ".jlr";
inline constexpr std::string_view kJamTextExtension = ".jdt";
inline constexpr std::string_view kJamIndexExtension = ".jdx";

inline constexpr size_t kJamHeaderInfoSize = 1024;
inline constexpr size_t kJamMessageHeaderSize = 76;
inline constexpr size_t kJamIndexRecordSize = 8;
inline constexpr size_t kJamSubfieldHeadSize = 8;  // id, reserved word, 32-bit length
// A subfield area is always below this many bytes; a header that claims
// more is not read.
inline constexpr size_t kJamSubfieldAreaLimit = 8192;
// Subfield values read back are below this many bytes.
inline constexpr size_t kJamSubfieldValueLimit = 1024;

inline constexpr uint32_t kJamNoCrc = 0xFFFFFFFF;      // no MSGID, REPLY or password
inline constexpr uint32_t kJamNoMessage = 0xFFFFFFFF;  // index: the number has no message
inline constexpr uint16_t kJamRevision = 1;

// Message attribute bits.
inline constexpr uint32_t kJamLocal = 0x00000001;
inline constexpr uint32_t kJamPrivate = 0x00000004;
inline constexpr uint32_t kJamSent = 0x00000010;
inline constexpr uint32_t kJamTypeEcho = 0x01000000;
inline constexpr uint32_t kJamDeleted = 0x80000000;

// Subfield identifiers of the published JAM format that the suite uses.
enum JamSubfieldId : uint16_t {
  kJamOriginAddress = 0,
  kJamDestinationAddress = 1,
  kJamSenderName = 2,
  kJamReceiverName = 3,
  kJamMsgId = 4,
  kJamReplyId = 5,
  kJamSubject = 6,
  kJamPid = 7,
  kJamKludge = 2000,  // any other control line
  kJamSeenBy = 2001,
  kJamPath = 2002,
  kJamFlags = 2003,
};

// The first 1024 bytes of ".jhr".
struct JamHeaderInfo {
  uint8_t signature[4];  // "JAM" and a zero byte
  uint32_t dateCreated;
  uint32_t modCounter;  // +1 after every write operation
  uint32_t activeMsgs;
  uint32_t passwordCrc;
  uint32_t baseMsgNum;  // the number of the first index record
  uint8_t reserved[1000];
};
static_assert(sizeof(JamHeaderInfo) == kJamHeaderInfoSize);
static_assert(offsetof(JamHeaderInfo, modCounter) == 8);
static_assert(offsetof(JamHeaderInfo, baseMsgNum) == 20);
static_assert(offsetof(JamHeaderInfo, reserved) == 24);

struct JamMessageHeader {
  uint8_t signature[4];  // "JAM" and a zero byte
  uint16_t revision;
  uint16_t reserved;
  uint32_t subfieldLength;  // bytes of the subfield area after the header
  uint32_t timesRead;
  uint32_t msgIdCrc;  // crcLower of the MSGID value, kJamNoCrc without one
  uint32_t replyCrc;  // crcLower of the REPLY value, kJamNoCrc without one
  uint32_t replyTo;
  uint32_t firstReply;
  uint32_t nextReply;
  uint32_t dateWritten;  // JAM dates: see toJamTime
  uint32_t dateReceived;
  uint32_t dateProcessed;
  uint32_t messageNumber;
  uint32_t attribute;  // kJam* bits
  uint32_t attribute2;
  uint32_t textOffset;  // in ".jdt"
  uint32_t textLength;
  uint32_t passwordCrc;
  uint32_t cost;
};
static_assert(sizeof(JamMessageHeader) == kJamMessageHeaderSize);
static_assert(offsetof(JamMessageHeader, subfieldLength) == 8);
static_assert(offsetof(JamMessageHeader, msgIdCrc) == 16);
static_assert(offsetof(JamMessageHeader, dateWritten) == 36);
static_assert(offsetof(JamMessageHeader, messageNumber) == 48);
static_assert(offsetof(JamMessageHeader, attribute) == 52);
static_assert(offsetof(JamMessageHeader, textOffset) == 60);
static_assert(offsetof(JamMessageHeader, cost) == 72);

struct JamIndexRecord {
  uint32_t receiverCrc;   // crcLower of the receiver name
  uint32_t headerOffset;  // in ".jhr"; kJamNoMessage for a deleted number
};
static_assert(sizeof(JamIndexRecord) == kJamIndexRecordSize);

// The index record of a deleted message as JAM readers expect it: both
// words all ones, so that neither a receiver search nor a header read
// finds it.
inline constexpr JamIndexRecord kJamDeletedIndexRecord{kJamNoMessage, kJamNoMessage};

using JamHeaderInfoBytes = std::array<uint8_t, kJamHeaderInfoSize>;

// One record of ".jlr" per user of the bulletin-board program.
inline constexpr size_t kJamLastReadSize = 16;
struct JamLastRead {
  uint32_t userCrc;  // crcLower of the user name
  uint32_t userId;
  uint32_t lastRead;  // the message number read last
  uint32_t highRead;  // the highest message number read
};
static_assert(sizeof(JamLastRead) == kJamLastReadSize);
static_assert(offsetof(JamLastRead, lastRead) == 8);

// The header info block of a base created here: signature, password CRC
// kJamNoCrc, base message number 1, everything else zero.
JamHeaderInfo newJamHeaderInfo();
// A message header with the values every new message starts from:
// signature, revision 1, no MSGID/REPLY/password CRC, everything else zero.
JamMessageHeader newJamMessageHeader();

void encodeJamHeaderInfo(const JamHeaderInfo& info, std::span<uint8_t, kJamHeaderInfoSize> out);
JamHeaderInfo decodeJamHeaderInfo(std::span<const uint8_t, kJamHeaderInfoSize> in);
void encodeJamMessageHeader(const JamMessageHeader& header,
                            std::span<uint8_t, kJamMessageHeaderSize> out);
JamMessageHeader decodeJamMessageHeader(std::span<const uint8_t, kJamMessageHeaderSize> in);
void encodeJamIndexRecord(const JamIndexRecord& record,
                          std::span<uint8_t, kJamIndexRecordSize> out);
JamIndexRecord decodeJamIndexRecord(std::span<const uint8_t, kJamIndexRecordSize> in);
void encodeJamLastRead(const JamLastRead& record, std::span<uint8_t, kJamLastReadSize> out);
JamLastRead decodeJamLastRead(std::span<const uint8_t, kJamLastReadSize> in);

// True when the four bytes are "JAM" and a zero byte.
bool hasJamSignature(const uint8_t* signature);

// Builds a subfield area in a caller's buffer: each subfield is its 16-bit
// id, a zero word, its 32-bit data length and the data without a NUL.
class JamSubfieldWriter {
 public:
  explicit JamSubfieldWriter(std::span<uint8_t, kJamSubfieldAreaLimit> area) : area_(area) {}
  // Adds a subfield unless its head and data would make the area
  // kJamSubfieldAreaLimit bytes or more; false (nothing added) then.
  bool add(uint16_t id, std::string_view data);
  size_t length() const { return length_; }
  void clear() { length_ = 0; }

 private:
  std::span<uint8_t, kJamSubfieldAreaLimit> area_;
  size_t length_ = 0;
};

struct JamSubfield {
  uint16_t id = 0;
  uint32_t length = 0;      // as stored
  std::string_view data;    // empty when the data reaches beyond the area
  bool withinArea = false;  // the data lies inside the area
};

// Walks a subfield area: a subfield is read while its 8-byte head lies
// before the end (position + 8 below the length). A subfield whose data
// reaches beyond the end ends the walk after it is reported.
class JamSubfieldReader {
 public:
  explicit JamSubfieldReader(std::span<const uint8_t> area) : area_(area) {}
  // The next subfield, or false at the end.
  bool next(JamSubfield& subfield);

 private:
  ByteReader area_;  // fails on data beyond the end, which ends the walk
};

// JAM dates: seconds since 1 January 1970 00:00 of a local date and time,
// without a time-zone correction, with every fourth year a leap year (so
// 2100 counts as one). The month is 1..12; a month outside that range is
// taken as January. The result wraps to 32 bits as stored.
uint32_t toJamTime(const platform::LocalTime& time);
// The inverse, with the weekday ((days + 4) mod 7, 0 = Sunday).
platform::LocalTime fromJamTime(uint32_t jamTime);

}  // namespace norva
