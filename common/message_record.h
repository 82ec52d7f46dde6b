// The one in-memory message of the mail processor: names, subject, date,
// attribute, addresses, the SEEN-BY and PATH output buffers and the text.
// It is allocated once per run and every reader and writer works on it in
// place. It has no stored layout of its own; readers and writers translate.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/address.h"

namespace norva {

// A two-part address of a SEEN-BY or PATH list. Lists are ordered by net,
// then node, both unsigned ascending.
struct NetNode {
  uint16_t net = 0;
  uint16_t node = 0;
  friend bool operator==(const NetNode&, const NetNode&) = default;
  friend bool operator<(const NetNode& a, const NetNode& b) {
    return a.net != b.net ? a.net < b.net : a.node < b.node;
  }
};

inline constexpr size_t kUserNameSize = 36;  // with its NUL
inline constexpr size_t kSubjectSize = 72;   // with its NUL
inline constexpr size_t kDateTextSize = 42;  // a packet date is at most 23 bytes
inline constexpr size_t kTinySeenByLinesSize = 1024;
inline constexpr size_t kSeenByLinesSize = 8192;
inline constexpr size_t kPathLinesSize = 1216;
// The text area, NUL included. Readers leave room for the lines that the
// toss and the scan add (a packet text is cut to 47103 characters), and
// every text operation keeps the text and its NUL inside this area.
inline constexpr size_t kMessageTextSize = 49152;

// FTS-0001 attribute bits.
inline constexpr uint16_t kAttrPrivate = 0x0001;
inline constexpr uint16_t kAttrCrash = 0x0002;
inline constexpr uint16_t kAttrReceived = 0x0004;
inline constexpr uint16_t kAttrSent = 0x0008;
inline constexpr uint16_t kAttrFileAttached = 0x0010;
inline constexpr uint16_t kAttrInTransit = 0x0020;
inline constexpr uint16_t kAttrOrphan = 0x0040;
inline constexpr uint16_t kAttrKillSent = 0x0080;
inline constexpr uint16_t kAttrLocal = 0x0100;
inline constexpr uint16_t kAttrHold = 0x0200;
inline constexpr uint16_t kAttrFileRequest = 0x0800;
inline constexpr uint16_t kAttrReturnReceiptRequest = 0x1000;
inline constexpr uint16_t kAttrIsReturnReceipt = 0x2000;
inline constexpr uint16_t kAttrAuditRequest = 0x4000;
inline constexpr uint16_t kAttrFileUpdateRequest = 0x8000;

struct MessageRecord {
  char fromUserName[kUserNameSize];
  char toUserName[kUserNameSize];
  char subject[kSubjectSize];
  char dateText[kDateTextSize];  // the date text as read from the packet
  uint16_t year;                 // full year
  uint16_t month;                // 1..12
  uint16_t day;                  // 1..31
  uint16_t hour;
  uint16_t minute;
  uint16_t second;
  uint16_t attribute;  // kAttr* bits
  uint16_t cost;
  NodeAddress origin;
  NodeAddress destination;
  char tinySeenByLines[kTinySeenByLinesSize];  // SEEN-BY lines of the own downlinks
  char seenByLines[kSeenByLinesSize];          // the full SEEN-BY lines
  char pathLines[kPathLinesSize];              // the PATH lines
  char text[kMessageTextSize];                 // NUL-terminated, lines end in CR
};

// Empties the record: every field before the text areas zero, and each text
// area zero up to its first NUL (bytes after it are never read). A new
// record from std::make_unique<MessageRecord>() is all zero.
void clearMessage(MessageRecord& message);

}  // namespace norva
