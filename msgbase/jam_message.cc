/*
 * Converts between a message record and JAM's split form. The control lines of a message's text
 * move into a subfield area beside the header, and on reading, the subfields turn back into header
 * fields and text lines. buildJamSubfields scans the text once and closes it up. It falls back to
 * buildJamSubfieldsByLines, which takes one control line at a time through takeKludgeValue, for
 * texts with linefeeds or more than kMaxControlLines control lines. readJamSubfields walks an area
 * with JamSubfieldReader, and the date helpers map the record's fields through the JAM time
 * conversion.
 */
#include "msgbase/jam_message.h"

#include <cstring>
#include <string_view>
#include <utility>

#include "common/crc32.h"
#include "common/le.h"
#include "common/text_lines.h"

namespace norva {
namespace {

constexpr std::string_view kMsgIdPrefix = "\x01MSGID: ";
constexpr std::string_view kReplyPrefix = "\x01REPLY: ";
constexpr std::string_view kPidPrefix = "\x01PID: ";
constexpr std::string_view kSeenByPrefix = "SEEN-BY: ";
constexpr std::string_view kPathPrefix = "\x01PATH: ";
// No colon: a FLAGS line is matched as SOH, FLAGS and a space.
constexpr std::string_view kFlagsPrefix = "\001FLAGS ";
// The bare SOH, so once the named kinds are out it takes any other control line, with the value
// being everything after the SOH.
constexpr std::string_view kKludgePrefix = "\x01";

// A value buffer of takeKludgeValue: at most kJamKludgeValueMax bytes.
using ValueBuffer = char[kJamKludgeValueMax + 1];

// out views the caller's buffer, so it is valid only until the next call fills that buffer again.
bool takeValue(std::span<char> text, std::string_view prefix, ValueBuffer& value,
               std::string_view& out) {
  if (!takeKludgeValue(text, prefix, value)) return false;
  out = std::string_view(value, std::strlen(value));
  return true;
}

// The data up to its first NUL byte.
std::string_view cutAtNul(std::string_view data) {
  size_t nul = data.find('\0');
  return nul == std::string_view::npos ? data : data.substr(0, nul);
}

// Reads "zone:net/node.point" as far as it goes; the numbers read are
// stored, the others are left as they were.
void scanAddress(std::string_view data, NodeAddress& address) {
  // For "2:5020/1042", zone, net and node are set and the point keeps its old value.
  uint16_t* fields[] = {&address.zone, &address.net, &address.node, &address.point};
  constexpr char kSeparators[] = {':', '/', '.'};
  size_t pos = 0;
  for (size_t i = 0; i < 4; ++i) {
    while (pos < data.size() && (data[pos] == ' ' || data[pos] == '\t')) ++pos;
    // A field that does not start with a digit ends the scan, so it and the fields after it stay
    // as they were.
    if (pos >= data.size() || data[pos] < '0' || data[pos] > '9') return;
    uint32_t value = 0;
    while (pos < data.size() && data[pos] >= '0' && data[pos] <= '9') {
      value = value * 10 + static_cast<uint32_t>(data[pos] - '0');
      ++pos;
    }
    *fields[i] = static_cast<uint16_t>(value);
    // The scan stops after the point, or where the separator expected next is missing.
    if (i == 3 || pos >= data.size() || data[pos] != kSeparators[i]) return;
    ++pos;
  }
}

// prefix + value + CR, at most kJamSubfieldValueLimit bytes of value.
class LineBuilder {
 public:
  std::string_view make(std::string_view prefix, std::string_view value) {
    // Values of 1024 or more bytes are cut to 1023, which keeps them below the limit
    // readJamSubfields checks.
    if (value.size() >= kJamSubfieldValueLimit) value = value.substr(0, kJamSubfieldValueLimit - 1);
    size_t n = 0;
    std::memcpy(buffer_, prefix.data(), prefix.size());
    n += prefix.size();
    std::memcpy(buffer_ + n, value.data(), value.size());
    n += value.size();
    buffer_[n++] = '\r';
    return std::string_view(buffer_, n);
  }

 private:
  // Room for a prefix of up to 16 bytes, the longest value and the CR, with a byte to spare.
  char buffer_[16 + kJamSubfieldValueLimit + 1];
};

enum class LineKind : uint8_t { kSeenBy, kPath, kFlags, kMsgId, kReply, kPid, kKludge };

// A line that leaves the text: where it starts, where its value lies, and
// where the next line starts (after its CR).
struct ControlLine {
  size_t start;
  size_t valueStart;
  size_t valueEnd;
  size_t next;
  LineKind kind;
};

// Texts with more control lines than this take the line-by-line form.
constexpr size_t kMaxControlLines = 256;

// The CR that ends the line at position, or the end of the text.
size_t lineEndAt(const char* text, size_t position, size_t length) {
  const void* cr = std::memchr(text + position, kCr, length - position);
  return cr != nullptr ? static_cast<size_t>(static_cast<const char*>(cr) - text) : length;
}

std::string_view valueOf(const char* text, const ControlLine& line) {
  size_t count = line.valueEnd - line.valueStart;
  // Cut to kJamKludgeValueMax bytes, the size the line-by-line form's value buffer holds.
  if (count > kJamKludgeValueMax) count = kJamKludgeValueMax;
  return std::string_view(text + line.valueStart, count);
}

}  // namespace

// Subfields are added in a fixed order: sender, receiver, the first MSGID, the first REPLY,
// subject, the first PID, then every SEEN-BY, PATH, FLAGS and other control line. Each line is
// taken out of the text. add results are ignored, so a subfield that would overfill the area is
// left out. A second MSGID, REPLY or PID is picked up by the bare SOH prefix as a plain kludge.
void buildJamSubfieldsByLines(MessageRecord& message, JamMessageHeader& header,
                              JamSubfieldWriter& subfields) {
  std::span<char> text(message.text);
  ValueBuffer value;
  std::string_view v;
  subfields.clear();
  subfields.add(kJamSenderName, fieldText(message.fromUserName));
  subfields.add(kJamReceiverName, fieldText(message.toUserName));
  header.msgIdCrc = kJamNoCrc;
  if (takeValue(text, kMsgIdPrefix, value, v)) {
    header.msgIdCrc = crcLower(v);
    subfields.add(kJamMsgId, v);
  }
  header.replyCrc = kJamNoCrc;
  if (takeValue(text, kReplyPrefix, value, v)) {
    header.replyCrc = crcLower(v);
    subfields.add(kJamReplyId, v);
  }
  subfields.add(kJamSubject, fieldText(message.subject));
  if (takeValue(text, kPidPrefix, value, v)) subfields.add(kJamPid, v);
  while (takeValue(text, kSeenByPrefix, value, v)) subfields.add(kJamSeenBy, v);
  while (takeValue(text, kPathPrefix, value, v)) subfields.add(kJamPath, v);
  while (takeValue(text, kFlagsPrefix, value, v)) subfields.add(kJamFlags, v);
  while (takeValue(text, kKludgePrefix, value, v)) subfields.add(kJamKludge, v);
  // Set after the subfields are added, so it matches the bytes the writer holds.
  header.subfieldLength = static_cast<uint32_t>(subfields.length());
}

// One walk over the lines finds the control lines; the subfields are then
// added in their fixed order and the text is closed up once. The result is
// that of taking the lines one by one (buildJamSubfieldsByLines) for texts
// whose lines end in CR alone. With linefeeds it is not: taking a line out
// can put a CR and an LF side by side, and the next line taken out then
// takes that LF along. Such texts take the line-by-line form.
void buildJamSubfields(MessageRecord& message, JamMessageHeader& header,
                       JamSubfieldWriter& subfields) {
  char* text = message.text;
  size_t length = strnlen(text, kMessageTextSize);
  // A text that fills its buffer with no NUL loses its last byte to one, so the length stays below
  // kMessageTextSize.
  if (length == kMessageTextSize) text[--length] = '\0';
  // Linefeeds would make the single pass differ from taking lines one by one, so the slower form
  // is used.
  if (std::memchr(text, kLf, length) != nullptr) {
    buildJamSubfieldsByLines(message, header, subfields);
    return;
  }

  ControlLine lines[kMaxControlLines];
  size_t count = 0;
  const ControlLine* msgId = nullptr;
  const ControlLine* reply = nullptr;
  const ControlLine* pid = nullptr;
  for (size_t position = 0; position < length;) {
    const size_t end = lineEndAt(text, position, length);
    const size_t next = end < length ? end + 1 : end;
    const std::string_view rest(text + position, length - position);
    // A control line starts with SOH or with "SEEN-BY: " without one; every other line stays in
    // the text.
    if (rest[0] == kKludgePrefix[0] || rest.starts_with(kSeenByPrefix)) {
      // The table is full, so the whole text goes the line-by-line way; nothing has been changed
      // yet.
      if (count == kMaxControlLines) {
        buildJamSubfieldsByLines(message, header, subfields);
        return;
      }
      ControlLine& line = lines[count++];
      // Defaults to a plain kludge whose value follows the SOH. end is the CR's position, so no
      // value includes its CR.
      line = {position, position + 1, end, next, LineKind::kKludge};
      if (rest[0] != kKludgePrefix[0]) {
        line.kind = LineKind::kSeenBy;
        line.valueStart = position + kSeenByPrefix.size();
      } else if (rest.starts_with(kPathPrefix)) {
        line.kind = LineKind::kPath;
        line.valueStart = position + kPathPrefix.size();
      } else if (rest.starts_with(kFlagsPrefix)) {
        line.kind = LineKind::kFlags;
        line.valueStart = position + kFlagsPrefix.size();
      } else if (msgId == nullptr && rest.starts_with(kMsgIdPrefix)) {
        line.kind = LineKind::kMsgId;
        line.valueStart = position + kMsgIdPrefix.size();
        msgId = &line;
      } else if (reply == nullptr && rest.starts_with(kReplyPrefix)) {
        line.kind = LineKind::kReply;
        line.valueStart = position + kReplyPrefix.size();
        reply = &line;
      } else if (pid == nullptr && rest.starts_with(kPidPrefix)) {
        line.kind = LineKind::kPid;
        line.valueStart = position + kPidPrefix.size();
        pid = &line;
      }
    }
    position = next;
  }

  subfields.clear();
  subfields.add(kJamSenderName, fieldText(message.fromUserName));
  subfields.add(kJamReceiverName, fieldText(message.toUserName));
  header.msgIdCrc = kJamNoCrc;
  if (msgId != nullptr) {
    const std::string_view v = valueOf(text, *msgId);
    header.msgIdCrc = crcLower(v);
    subfields.add(kJamMsgId, v);
  }
  header.replyCrc = kJamNoCrc;
  if (reply != nullptr) {
    const std::string_view v = valueOf(text, *reply);
    header.replyCrc = crcLower(v);
    subfields.add(kJamReplyId, v);
  }
  subfields.add(kJamSubject, fieldText(message.subject));
  if (pid != nullptr) subfields.add(kJamPid, valueOf(text, *pid));
  constexpr std::pair<LineKind, JamSubfieldId> kRepeated[] = {{LineKind::kSeenBy, kJamSeenBy},
                                                              {LineKind::kPath, kJamPath},
                                                              {LineKind::kFlags, kJamFlags},
                                                              {LineKind::kKludge, kJamKludge}};
  // Each kind is emitted in text order, and the kinds in kRepeated's order, to give the same
  // sequence as the loops of the line-by-line form.
  for (const auto& [kind, id] : kRepeated) {
    for (size_t i = 0; i < count; ++i) {
      if (lines[i].kind == kind) subfields.add(id, valueOf(text, lines[i]));
    }
  }
  header.subfieldLength = static_cast<uint32_t>(subfields.length());

  if (count == 0) return;
  // Moves each stretch between control lines down over them. For "A\r\x01X\rB\r" (length 7) the
  // control line spans 2 to 5, so "B\r" moves to 2, and the text becomes "A\rB\r".
  size_t out = lines[0].start;
  for (size_t i = 0; i < count; ++i) {
    const size_t from = lines[i].next;
    const size_t to = i + 1 < count ? lines[i + 1].start : length;
    std::memmove(text + out, text + from, to - from);
    out += to - from;
  }
  // out never exceeds length, which is below kMessageTextSize, so the NUL fits.
  text[out] = '\0';
}

void readJamSubfields(std::span<const uint8_t> area, MessageRecord& message) {
  std::span<char> text(message.text);
  LineBuilder line;
  JamSubfieldReader reader(area);
  JamSubfield subfield;
  while (reader.next(subfield)) {
    // Skips subfields whose data runs past the area or is 1024 bytes or more; the second check
    // also keeps LineBuilder's buffer large enough.
    if (!subfield.withinArea || subfield.length >= kJamSubfieldValueLimit) continue;
    // Stored data may carry a NUL; only the part before it is used.
    const std::string_view data = cutAtNul(subfield.data);
    switch (subfield.id) {
      case kJamOriginAddress:
        scanAddress(data, message.origin);
        break;
      case kJamDestinationAddress:
        scanAddress(data, message.destination);
        break;
      case kJamSenderName:
        setFieldText(message.fromUserName, data);
        break;
      case kJamReceiverName:
        setFieldText(message.toUserName, data);
        break;
      case kJamSubject:
        setFieldText(message.subject, data);
        break;
      case kJamMsgId:
        insertAtStart(text, line.make(kMsgIdPrefix, data));
        break;
      case kJamReplyId:
        insertAtStart(text, line.make(kReplyPrefix, data));
        break;
      case kJamPid:
        insertAtStart(text, line.make(kPidPrefix, data));
        break;
      case kJamKludge:
        insertAtStart(text, line.make(kKludgePrefix, data));
        break;
      case kJamFlags:
        insertAtStart(text, line.make(kFlagsPrefix, data));
        break;
      // SEEN-BY and PATH go through appendText while the other control lines go through
      // insertAtStart; the result is discarded.
      case kJamSeenBy:
        (void)appendText(text, line.make(kSeenByPrefix, data));
        break;
      case kJamPath:
        (void)appendText(text, line.make(kPathPrefix, data));
        break;
      default:
        break;
    }
  }
}

// A month outside 1..12 is taken as January by toJamTime.
uint32_t jamDateOf(const MessageRecord& message) {
  platform::LocalTime t;
  t.year = message.year;
  t.month = message.month;
  t.day = message.day;
  t.hour = message.hour;
  t.minute = message.minute;
  t.second = message.second;
  return toJamTime(t);
}

void setMessageDate(MessageRecord& message, uint32_t jamTime) {
  // fromJamTime yields years from 1970 on, which fit the 16-bit fields.
  const platform::LocalTime t = fromJamTime(jamTime);
  message.year = static_cast<uint16_t>(t.year);
  message.month = static_cast<uint16_t>(t.month);
  message.day = static_cast<uint16_t>(t.day);
  message.hour = static_cast<uint16_t>(t.hour);
  message.minute = static_cast<uint16_t>(t.minute);
  message.second = static_cast<uint16_t>(t.second);
}

}  // namespace norva
