/*
 * Computes a message's 32-bit duplicate signature as the area tag CRC xor an address part xor a
 * message part. When the MSGID is used and its value begins with "zone:net/node", the address part
 * is the CRC of the value up to its first blank, and the message part is the hex serial mixed with
 * header bytes. Otherwise both are CRCs of the value. An address part still 0 comes from the
 * origin line's parenthesised address; a message part still 0 comes from the header fields and
 * date.
 */
#include "mailproc/dupe_signature.h"

#include <span>
#include <string_view>

#include "common/crc32.h"
#include "common/text_lines.h"

namespace norva {
namespace {

// The kludge line prefix begins with a 0x01 byte.
constexpr std::string_view kMsgidPrefix = "\x01MSGID: ";
constexpr std::string_view kOriginPrefix = " * Origin: ";

// The line that starts at position: its bytes up to CR, LF or the end.
std::string_view lineAt(std::string_view text, size_t position) {
  std::string_view rest = text.substr(position);
  return rest.substr(0, findLineEnd(rest));
}

// One unsigned number as scanf's "%hu" takes it: blanks, an optional sign,
// at least one digit. Advances position past it.
bool readNumber(std::string_view text, size_t& position) {
  while (position < text.size() && (text[position] == ' ' || text[position] == '\t')) ++position;
  // A sign is accepted, but only the position matters; no value is kept.
  if (position < text.size() && (text[position] == '+' || text[position] == '-')) ++position;
  const size_t digits = position;
  while (position < text.size() && text[position] >= '0' && text[position] <= '9') ++position;
  return position > digits;
}

// value begins with "zone:net/node" (what "%hu:%hu/%hu" reads).
bool beginsWithAddress(std::string_view value) {
  size_t position = 0;
  // Each number must be followed directly by ':' and then '/': "2:5020/1" passes; "2/5020" and
  // "2:5020/x" do not.
  if (!readNumber(value, position) || position >= value.size() || value[position++] != ':') {
    return false;
  }
  if (!readNumber(value, position) || position >= value.size() || value[position++] != '/') {
    return false;
  }
  return readNumber(value, position);
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

uint32_t firstByte(const char* field) { return static_cast<uint8_t>(field[0]); }

std::string_view field(const char* bytes, size_t size) { return std::string_view(bytes, size); }

// The MSGID parts: addrPart from the address, msgPart from the serial.
void msgidParts(const MessageRecord& message, std::string_view value, uint32_t& msgPart,
                uint32_t& addrPart) {
  if (!beginsWithAddress(value)) {
    // Without an address, msgPart is the CRC up to the line end and addrPart the CRC up to the
    // first blank.
    msgPart = crcUpperUntil(value, '\n');
    addrPart = crcUpperUntil(value, ' ');
    return;
  }
  addrPart = crcUpperUntil(value, ' ');
  const size_t blank = value.find(' ');
  // No blank: msgPart stays as passed in (0 from messageSignature), so the header part is used.
  if (blank == std::string_view::npos) return;
  size_t position = blank + 1;
  // Hex digits after the blank are shifted in: "2:5020/1 1a2b" gives 0x1a2b; past eight digits,
  // earlier ones shift out.
  for (int digit; position < value.size() && (digit = hexDigit(value[position])) >= 0; ++position) {
    msgPart = msgPart << 4 | static_cast<uint32_t>(digit);
  }
  // The first bytes of the from name, to name and subject go into the top three bytes; the low
  // byte is untouched.
  msgPart ^= firstByte(message.fromUserName) << 24 | firstByte(message.toUserName) << 16 |
             firstByte(message.subject) << 8;
  // A printable character right after the digits adds the CRC of the rest: "1a2bz" adds the CRC of
  // "z".
  if (position < value.size() && static_cast<uint8_t>(value[position]) > ' ') {
    msgPart ^= crcUpperUntil(value.substr(position), '\n');
  }
}

// The address of the origin line: from its last '(' up to the next ')'.
uint32_t originPart(std::string_view text) {
  const size_t at = findLine(std::span<const char>(text.data(), text.size()), kOriginPrefix);
  if (at == kNoLine) return 0;
  const std::string_view line = lineAt(text, at);
  // The last '(' is taken, so parentheses earlier in the origin text are skipped.
  const size_t paren = line.rfind('(');
  if (paren == std::string_view::npos) return 0;
  return crcUpperUntil(line.substr(paren), ')');
}

uint32_t headerPart(const MessageRecord& message) {
  // Whole fixed-size fields are hashed, bytes after any terminator included; the shifted date
  // fields overlap and are combined by xor.
  return crcUpper(field(message.fromUserName, sizeof message.fromUserName)) ^
         crcUpper(field(message.toUserName, sizeof message.toUserName)) ^
         crcUpper(field(message.subject, sizeof message.subject)) ^
         static_cast<uint32_t>(message.year) << 20 ^ static_cast<uint32_t>(message.month) << 16 ^
         static_cast<uint32_t>(message.day) << 11 ^ static_cast<uint32_t>(message.hour) << 6 ^
         static_cast<uint32_t>(message.minute);
}

}  // namespace

uint32_t messageSignature(const MessageRecord& message, uint32_t areaTagCrc, bool ignoreMsgid) {
  const std::string_view text = textView(std::span<const char>(message.text));
  uint32_t msgPart = 0;
  uint32_t addrPart = 0;
  if (!ignoreMsgid) {
    const size_t at = findLine(std::span<const char>(text.data(), text.size()), kMsgidPrefix);
    if (at != kNoLine) {
      msgidParts(message, lineAt(text, at + kMsgidPrefix.size()), msgPart, addrPart);
    }
  }
  // A part that computes to exactly 0 also falls back, since 0 marks "not found".
  if (addrPart == 0) addrPart = originPart(text);
  if (msgPart == 0) msgPart = headerPart(message);
  // With ignoreMsgid, both parts come from the origin line and the header.
  return areaTagCrc ^ addrPart ^ msgPart;
}

}  // namespace norva
