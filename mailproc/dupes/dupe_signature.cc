#include "mailproc/dupes/dupe_signature.h"

#include <bit>
#include <span>
#include <string_view>

#include "common/seenby_path.h"
#include "common/text_lines.h"
#include "platform/ascii_case.h"

namespace norva {
namespace {

constexpr std::string_view kMsgidPrefix = "\x01MSGID: ";

// 64-bit FNV-1a: offset basis and prime.
constexpr uint64_t kFnvOffset = 0xCBF29CE484222325ull;
constexpr uint64_t kFnvPrime = 0x100000001B3ull;

// What a signature that folds to 0 becomes instead (any non-zero value).
constexpr uint32_t kZeroSignature = 0x9E3779B9;

// The check hash: its start value and multiplier (the fractional parts of
// sqrt(2) and of the golden ratio), and what a check that folds to 0 (no
// check) becomes instead.
constexpr uint64_t kCheckStart = 0x6A09E667F3BCC908ull;
constexpr uint64_t kCheckMultiplier = 0x9E3779B97F4A7C15ull;
constexpr uint32_t kZeroCheck = 0x7F4A7C15;

// The byte that opens each part, so that the same bytes taken from another
// place (an origin address instead of a MSGID address) hash differently.
enum class Part : uint8_t {
  Area = 1,
  MsgidAddress,
  OriginAddress,
  NoAddress,
  Serial,
  SerialSuffix,
  MsgidText,
  Header,
};

constexpr uint8_t upper(char c) { return static_cast<uint8_t>(platform::asciiUpper(c)); }

// Two hashes over the same bytes. The signature: FNV-1a over 64 bits, byte
// by byte, with the 64-bit finaliser of MurmurHash3 (public domain) at the
// end, so that every input bit reaches every bit of the folded signature.
// The check: a rotate-xor-multiply hash over 64 bits with the finaliser of
// SplitMix64 (public domain), which shares neither step nor constant with
// the signature's, so that messages that share a signature by chance share
// a check only by a second, independent chance. Lives on the stack.
class SignatureHash {
 public:
  void add(Part part) { addByte(static_cast<uint8_t>(part)); }
  void addByte(uint8_t byte) {
    state_ = (state_ ^ byte) * kFnvPrime;
    check_ = (std::rotl(check_, 5) ^ byte) * kCheckMultiplier;
  }
  void addHalf(uint16_t value) {
    addByte(static_cast<uint8_t>(value));
    addByte(static_cast<uint8_t>(value >> 8));
  }
  void addWord(uint32_t value) {
    addHalf(static_cast<uint16_t>(value));
    addHalf(static_cast<uint16_t>(value >> 16));
  }

  // The bytes of text before the first stop byte (and, with stopAtCr, CR),
  // folded to upper case, then their count: a field ends where its count
  // says, so ("AB", "C") and ("A", "BC") hash differently.
  void addUpper(std::string_view text, char stop, bool stopAtCr) {
    uint32_t count = 0;
    for (char c : text) {
      if (c == stop || c == '\0' || (stopAtCr && c == '\r')) break;
      addByte(upper(c));
      ++count;
    }
    addWord(count);
  }
  // What crcUpperUntil(text, stop) reads: up to stop, CR or NUL.
  void addUpperUntil(std::string_view text, char stop) { addUpper(text, stop, true); }
  // What crcUpper reads from a fixed-size text field: up to its NUL.
  void addUpperField(std::span<const char> field) {
    addUpper(std::string_view(field.data(), field.size()), '\0', false);
  }

  uint64_t value() const {
    uint64_t h = state_;
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ull;
    h ^= h >> 33;
    return h;
  }

  uint64_t checkValue() const {
    uint64_t h = check_ ^ 0xA5;  // one more step: the last byte reaches every bit
    h = std::rotl(h, 5) * kCheckMultiplier;
    h = (h ^ (h >> 30)) * 0xBF58476D1CE4E5B9ull;
    h = (h ^ (h >> 27)) * 0x94D049BB133111EBull;
    return h ^ (h >> 31);
  }

 private:
  uint64_t state_ = kFnvOffset;
  uint64_t check_ = kCheckStart;
};

// The line that starts at position: its bytes up to CR, LF or the end.
std::string_view lineAt(std::string_view text, size_t position) {
  std::string_view rest = text.substr(position);
  return rest.substr(0, findLineEnd(rest));
}

// One unsigned number as scanf's "%hu" takes it: blanks, an optional sign,
// at least one digit. Advances position past it.
bool readNumber(std::string_view text, size_t& position) {
  while (position < text.size() && (text[position] == ' ' || text[position] == '\t')) ++position;
  if (position < text.size() && (text[position] == '+' || text[position] == '-')) ++position;
  const size_t digits = position;
  while (position < text.size() && text[position] >= '0' && text[position] <= '9') ++position;
  return position > digits;
}

// value begins with "zone:net/node" (what "%hu:%hu/%hu" reads).
bool beginsWithAddress(std::string_view value) {
  size_t position = 0;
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

// The address of the origin line (the last one: a quoted origin line in
// the body is not the message's), from its last '(' (included) up to the
// next ')'; empty when there is no origin line or no '(' in it.
std::string_view originAddress(std::string_view text) {
  const size_t at = findOriginLine(text);
  if (at == kNoLine) return {};
  const std::string_view line = lineAt(text, at);
  const size_t paren = line.rfind('(');
  if (paren == std::string_view::npos) return {};
  return line.substr(paren);
}

// The inputs of a signature besides the area: where the address comes
// from and what identifies the message.
struct SignatureInputs {
  Part addressKind = Part::NoAddress;
  std::string_view address;  // MSGID value (up to a blank) or origin "(..."
  Part messageKind = Part::Header;
  uint32_t serial = 0;
  std::string_view serialSuffix;  // text right after the serial's digits
  std::string_view msgidText;     // a MSGID value that is not an address
};

// A MSGID value "zone:net/node... serial": the address up to the first
// blank, and when there is a blank the serial, read as hexadecimal into 32
// bits (a longer serial keeps its last 8 digits), and the text right after
// the digits unless that is a blank or a control byte. Any other MSGID
// value counts whole (and its part up to the first blank as the address).
void readMsgid(std::string_view value, SignatureInputs& inputs) {
  inputs.addressKind = Part::MsgidAddress;
  inputs.address = value;
  if (!beginsWithAddress(value)) {
    inputs.messageKind = Part::MsgidText;
    inputs.msgidText = value;
    return;
  }
  const size_t blank = value.find(' ');
  if (blank == std::string_view::npos) return;
  inputs.messageKind = Part::Serial;
  size_t position = blank + 1;
  for (int digit; position < value.size() && (digit = hexDigit(value[position])) >= 0; ++position) {
    inputs.serial = inputs.serial << 4 | static_cast<uint32_t>(digit);
  }
  if (position < value.size() && static_cast<uint8_t>(value[position]) > ' ') {
    inputs.serialSuffix = value.substr(position);
  }
}

uint8_t firstByte(const char* field) { return static_cast<uint8_t>(field[0]); }

}  // namespace

uint32_t foldSignature(uint64_t hash) {
  const auto folded = static_cast<uint32_t>(hash ^ hash >> 32);
  return folded != 0 ? folded : kZeroSignature;
}

uint32_t foldCheck(uint64_t hash) {
  const auto folded = static_cast<uint32_t>(hash ^ hash >> 32);
  return folded != 0 ? folded : kZeroCheck;
}

uint32_t messageSignature(const MessageRecord& message, uint32_t areaTagCrc, bool ignoreMsgid) {
  return messageDupeKey(message, areaTagCrc, ignoreMsgid).signature;
}

DupeKey messageDupeKey(const MessageRecord& message, uint32_t areaTagCrc, bool ignoreMsgid) {
  const std::string_view text = textView(std::span<const char>(message.text));
  SignatureInputs inputs;
  if (!ignoreMsgid) {
    const size_t at = findLineIn(text, kMsgidPrefix);
    if (at != kNoLine) readMsgid(lineAt(text, at + kMsgidPrefix.size()), inputs);
  }
  if (inputs.addressKind == Part::NoAddress) {
    inputs.address = originAddress(text);
    if (!inputs.address.empty()) inputs.addressKind = Part::OriginAddress;
  }

  SignatureHash hash;
  hash.add(Part::Area);
  hash.addWord(areaTagCrc);
  hash.add(inputs.addressKind);
  if (inputs.addressKind == Part::MsgidAddress) hash.addUpperUntil(inputs.address, ' ');
  if (inputs.addressKind == Part::OriginAddress) hash.addUpperUntil(inputs.address, ')');
  hash.add(inputs.messageKind);
  switch (inputs.messageKind) {
    case Part::Serial:
      hash.addWord(inputs.serial);
      hash.addByte(firstByte(message.fromUserName));
      hash.addByte(firstByte(message.toUserName));
      hash.addByte(firstByte(message.subject));
      if (!inputs.serialSuffix.empty()) {
        hash.add(Part::SerialSuffix);
        hash.addUpperUntil(inputs.serialSuffix, '\n');
      }
      break;
    case Part::MsgidText:
      hash.addUpperUntil(inputs.msgidText, '\n');
      break;
    default:  // the header: names, subject and the date without seconds
      hash.addUpperField(message.fromUserName);
      hash.addUpperField(message.toUserName);
      hash.addUpperField(message.subject);
      hash.addHalf(message.year);
      hash.addHalf(message.month);
      hash.addHalf(message.day);
      hash.addHalf(message.hour);
      hash.addHalf(message.minute);
      break;
  }
  return {foldSignature(hash.value()), foldCheck(hash.checkValue())};
}

}  // namespace norva
