/*
 * Builds test messages from a MessageSpec. `fillMessage` copies the spec into a cleared
 * MessageRecord, and `messageRecord` wraps that in a new heap record. `packedMessage` writes the
 * same spec as packet message bytes: seven little-endian words, then five NUL-terminated strings.
 */
#include "tests/support/message_builder.h"

#include <string_view>

#include "common/le.h"

namespace norva::test {
namespace {

// Writes the value little-endian, low byte first: for example, 0x0102 becomes the bytes 02 01.
void appendWord(std::string& out, uint16_t value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>(value >> 8);
}

void appendString(std::string& out, std::string_view text) {
  out += text;
  out += '\0';
}

}  // namespace

void fillMessage(MessageRecord& record, const MessageSpec& spec) {
  // The record is cleared first, so any field the spec leaves empty holds nothing left over from
  // earlier use.
  clearMessage(record);
  setFieldText(record.fromUserName, spec.from);
  setFieldText(record.toUserName, spec.to);
  setFieldText(record.subject, spec.subject);
  setFieldText(record.dateText, spec.dateText);
  record.year = spec.date.year;
  record.month = spec.date.month;
  record.day = spec.date.day;
  record.hour = spec.date.hour;
  record.minute = spec.date.minute;
  record.second = spec.date.second;
  record.attribute = spec.attribute;
  record.cost = spec.cost;
  record.origin = spec.origin;
  record.destination = spec.destination;
  setFieldText(record.seenByLines, spec.seenByLines);
  setFieldText(record.tinySeenByLines, spec.tinySeenByLines);
  setFieldText(record.pathLines, spec.pathLines);
  setFieldText(record.text, spec.text);
}

std::unique_ptr<MessageRecord> messageRecord(const MessageSpec& spec) {
  auto record = std::make_unique<MessageRecord>();
  fillMessage(*record, spec);
  return record;
}

std::string packedMessage(const MessageSpec& m) {
  std::string out;
  // The reserve allows 14 bytes for the seven words, the five strings, and 5 more bytes for their
  // NULs.
  out.reserve(14 + m.dateText.size() + m.to.size() + m.from.size() + m.subject.size() +
              m.text.size() + 5);
  appendWord(out, 2);
  // Node comes before net for both origin and destination; only net and node are written, so zone
  // and point are dropped.
  appendWord(out, m.origin.node);
  appendWord(out, m.destination.node);
  appendWord(out, m.origin.net);
  appendWord(out, m.destination.net);
  appendWord(out, m.attribute);
  appendWord(out, m.cost);
  appendString(out, m.dateText);
  appendString(out, m.to);
  appendString(out, m.from);
  appendString(out, m.subject);
  appendString(out, m.text);
  return out;
}

}  // namespace norva::test
