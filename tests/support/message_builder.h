// Test helper: the one way to build a test message. A MessageSpec names its
// fields (designated initialisers, in the order declared here), so that no
// two strings can be swapped by position:
//   auto m = test::messageRecord({.subject = "Re: Hello", .text = "Body\r"});
// Fields left out keep the defaults below. The same spec makes the suite's
// in-memory MessageRecord or the bytes of a packed packet message.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/address.h"
#include "common/message_record.h"

namespace norva::test {

struct MessageDate {
  uint16_t year = 0;
  uint16_t month = 0;  // 1..12
  uint16_t day = 0;
  uint16_t hour = 0;
  uint16_t minute = 0;
  uint16_t second = 0;
};

// 9 Sep 2001 01:46:40, the Unix time 1000000000.
inline constexpr MessageDate kDefaultMessageDate{2001, 9, 9, 1, 46, 40};

struct MessageSpec {
  std::string from = "Anna Sender";
  std::string to = "Bert Receiver";
  std::string subject = "Hello";
  std::string text{};  // lines end with CR
  // The record's date; a packed message has only its date text.
  MessageDate date = kDefaultMessageDate;
  // The date as it stands in a packet ("01 Jan 24  12:00:00").
  std::string dateText{};
  uint16_t attribute = 0;  // kAttr* bits
  uint16_t cost = 0;
  // A packed message keeps net and node only.
  NodeAddress origin{};
  NodeAddress destination{};
  // The record's SEEN-BY and PATH output buffers (not packed).
  std::string seenByLines{};
  std::string tinySeenByLines{};
  std::string pathLines{};
};

// Empties record and puts spec into it (each field cut to its size).
void fillMessage(MessageRecord& record, const MessageSpec& spec);
// A new record holding spec.
std::unique_ptr<MessageRecord> messageRecord(const MessageSpec& spec);

// The message that the packet fixtures start from: 2:250/10 to 2:250/1,
// "Test User" to "All", subject "Test message", dated "01 Jan 24  12:00:00".
// Copy it and change what a test needs.
inline const MessageSpec kPacketMessage{.from = "Test User",
                                        .to = "All",
                                        .subject = "Test message",
                                        .dateText = "01 Jan 24  12:00:00",
                                        .origin = {2, 250, 10, 0},
                                        .destination = {2, 250, 1, 0}};

// One packed message: the type word 2, six words (origin node, destination
// node, origin net, destination net, attribute, cost), the date text, the
// names, the subject and the text, each with its NUL.
std::string packedMessage(const MessageSpec& message);

}  // namespace norva::test
