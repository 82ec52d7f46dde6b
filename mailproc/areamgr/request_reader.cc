/*
 * Turns an AreaMgr message into an AreaMgrRequest. readAreaMgrRequest splits the text into lines
 * and stops at an end or "%NOTE" line. It hands each '%' line to readCommand and every other line
 * to readAreaLine. readCommand matches the keyword against kCommands, checks its "Allow %..."
 * switch and parses the arguments, using archiveMethodByName for compression names. readAreaLine
 * cuts the tag with cutAreaTagToken, vets it with classifyAreaTag, interns it and places it
 * through putEntry, which keeps request.entries sorted and unique by tag. One AreaTagInterner and
 * the request's counters are shared by all lines of one read.
 */
#include "mailproc/areamgr/request_reader.h"

#include <algorithm>
#include <array>

#include "common/config.h"
#include "common/le.h"
#include "platform/ascii_case.h"

namespace norva {

using platform::asciiUpper;
using platform::compareIgnoringAsciiCase;
using platform::equalsIgnoringAsciiCase;
using platform::startsWithIgnoringAsciiCase;

namespace {

constexpr char kSoftCr = static_cast<char>(0x8D);

bool isBlank(char c) { return c == ' ' || c == '\t'; }

bool isAlnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool isLineEnd(char c) { return c == '\r' || c == '\n' || c == kSoftCr; }

std::string_view skipBlanks(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && isBlank(text[i])) ++i;
  return text.substr(i);
}

// The word at the start of text: up to the first blank.
std::string_view firstWord(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && !isBlank(text[i])) ++i;
  return text.substr(0, i);
}

// Reads the decimal number at the start of text; true when there was a
// digit. The value saturates at kMaxRequestNumber however many digits follow.
bool readNumber(std::string_view& text, int32_t& value) {
  // The min on every digit keeps n at most 65535, so n * 10 + 9 never nears the int32_t limit:
  // "99999" reaches 9999, then min(99999, 65535) gives 65535, and further digits keep it there.
  size_t i = 0;
  int32_t n = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    n = std::min<int32_t>(n * 10 + (text[i] - '0'), kMaxRequestNumber);
    ++i;
  }
  text.remove_prefix(i);
  value = n;
  return i > 0;
}

// The leading letters and digits of text, at most maxLength, upper-cased.
std::string leadingAlnumUpper(std::string_view text, size_t maxLength) {
  std::string out;
  // Stops at the first character that is not a letter or digit: "abc-def" with maxLength 16 gives
  // "ABC", and a leading blank gives an empty string.
  for (size_t i = 0; i < text.size() && i < maxLength && isAlnum(text[i]); ++i) {
    out.push_back(asciiUpper(text[i]));
  }
  return out;
}

// Text begins with word (ASCII case ignored) followed by the end or a
// character that is not a letter or digit.
bool startsWithWord(std::string_view text, std::string_view word) {
  // The index word.size() is in range because the prefix test already guarantees text is at least
  // that long; "ON" matches "on" and "ON," but not "ONE".
  return startsWithIgnoringAsciiCase(text, word) &&
         (text.size() == word.size() || !isAlnum(text[word.size()]));
}

// "/R", or a comma, blanks and "R", at the start of text: a rescan. On a
// match text is moved past it.
bool takeRescanMark(std::string_view& text) {
  std::string_view rest = skipBlanks(text);
  // "/R" needs no blank between its two characters, while ", R" may hold blanks after the comma;
  // on no match text is left as it was.
  if (rest.size() >= 2 && rest[0] == '/' && asciiUpper(rest[1]) == 'R') {
    text = rest.substr(2);
    return true;
  }
  if (!rest.empty() && rest[0] == ',') {
    rest = skipBlanks(rest.substr(1));
    if (!rest.empty() && asciiUpper(rest[0]) == 'R') {
      text = rest.substr(1);
      return true;
    }
  }
  return false;
}

// "=" or ":" and a number at the start of text (blanks allowed around the
// sign); kRescanCountNone without them or without digits.
int32_t takeCount(std::string_view text) {
  text = skipBlanks(text);
  // Example: " = 10" yields 10, while "10" or "=x" yield kRescanCountNone.
  if (text.empty() || (text[0] != '=' && text[0] != ':')) return kRescanCountNone;
  text = skipBlanks(text.substr(1));
  int32_t value = 0;
  return readNumber(text, value) ? value : kRescanCountNone;
}

// Where the token at the start of text ends: at the first blank or comma,
// or at a rescan mark "/R" that no letter or digit follows ("ECHO/R=10").
size_t tokenEnd(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && !isBlank(text[i]) && text[i] != ',') {
    // A "/R" followed by a letter or digit does not end the token: "A/RB" runs on to its end, and
    // classifyAreaTag then refuses it for the '/'.
    if (text[i] == '/' && i + 1 < text.size() && asciiUpper(text[i + 1]) == 'R' &&
        (i + 2 == text.size() || !isAlnum(text[i + 2]))) {
      break;
    }
    ++i;
  }
  return i;
}

std::string badCommandText(std::string_view line) {
  // A mistyped password command keeps only its keyword: what follows it
  // may be a password, which never goes into a log line or an answer.
  for (const std::string_view secret : {"%PASSWORD", "%PKTPWD", "%PWD"}) {
    if (startsWithIgnoringAsciiCase(line, secret)) return std::string(secret);
  }
  std::string out;
  // At most kBadCommandTextLength characters are kept, with control bytes and DEL shown as '?':
  // "%list,x" becomes "%LIST,X".
  for (size_t i = 0; i < line.size() && i < kBadCommandTextLength; ++i) {
    const auto c = static_cast<unsigned char>(line[i]);
    out.push_back(c < 0x20 || c == 0x7F ? '?' : asciiUpper(line[i]));
  }
  return out;
}

struct CommandSpec {
  std::string_view keyword;
  AreaMgrCommandKind kind;
  uint16_t needs;  // the "Allow %..." switch, 0 for none
};

// Because startsWithWord needs a non-alphanumeric character after the keyword, "%COMPRESSION"
// cannot match "COMPRESS". Several keywords share a kind: RESUME is ACTIVE, PAUSE is PASSIVE, and
// ALL is +ALL. -ALL needs no switch, unlike +ALL.
constexpr std::array kCommands = {
    CommandSpec{"COMPRESSION", AreaMgrCommandKind::kCompress, kMgrAllowCompression},
    CommandSpec{"COMPRESS", AreaMgrCommandKind::kCompress, kMgrAllowCompression},
    CommandSpec{"PASSWORD", AreaMgrCommandKind::kPassword, kMgrAllowPassword},
    CommandSpec{"PWD", AreaMgrCommandKind::kPassword, kMgrAllowPassword},
    CommandSpec{"PKTPWD", AreaMgrCommandKind::kPacketPassword, kMgrAllowPktPwd},
    CommandSpec{"AUTOBCL", AreaMgrCommandKind::kAutoBcl, kMgrAllowAutoBcl},
    CommandSpec{"HELP", AreaMgrCommandKind::kHelp, 0},
    CommandSpec{"LIST", AreaMgrCommandKind::kList, 0},
    CommandSpec{"BLIST", AreaMgrCommandKind::kBlist, 0},
    CommandSpec{"QUERY", AreaMgrCommandKind::kQuery, 0},
    CommandSpec{"UNLINKED", AreaMgrCommandKind::kUnlinked, 0},
    CommandSpec{"RESCAN", AreaMgrCommandKind::kRescan, 0},
    CommandSpec{"ACTIVE", AreaMgrCommandKind::kActive, kMgrAllowActive},
    CommandSpec{"RESUME", AreaMgrCommandKind::kActive, kMgrAllowActive},
    CommandSpec{"PASSIVE", AreaMgrCommandKind::kPassive, kMgrAllowActive},
    CommandSpec{"PAUSE", AreaMgrCommandKind::kPassive, kMgrAllowActive},
    CommandSpec{"NOTIFY", AreaMgrCommandKind::kNotify, kMgrAllowNotify},
    CommandSpec{"+ALL", AreaMgrCommandKind::kConnectAll, kMgrAllowPlusAll},
    CommandSpec{"ALL", AreaMgrCommandKind::kConnectAll, kMgrAllowPlusAll},
    CommandSpec{"-ALL", AreaMgrCommandKind::kDisconnectAll, 0},
    CommandSpec{"FROM", AreaMgrCommandKind::kFrom, 0},
};

// Reads a line that begins with '%'. False when it is a bad command.
bool readCommand(std::string_view line, uint16_t mgrOptions, AreaMgrCommand& command,
                 AreaMgrFromLine& from) {
  // Every caller passes a line whose first character is '%', so only the keyword and its arguments
  // remain.
  const std::string_view rest = line.substr(1);
  const CommandSpec* spec = nullptr;
  for (const CommandSpec& candidate : kCommands) {
    if (startsWithWord(rest, candidate.keyword)) {
      spec = &candidate;
      break;
    }
  }
  if (spec == nullptr) return false;
  // A command whose switch is off reads as a bad command, exactly like an unknown keyword.
  if (spec->needs != 0 && (mgrOptions & spec->needs) == 0) return false;
  command.kind = spec->kind;
  std::string_view args = rest.substr(spec->keyword.size());
  switch (spec->kind) {
    case AreaMgrCommandKind::kCompress: {
      const std::string_view method = skipBlanks(args);
      // The method must be exactly three characters followed by the end or a non-alphanumeric: "
      // zip" gives 1 and "ZIPX" gives kUnknownMethod. Either way the line stays a compress
      // command, not kBad.
      command.number = method.size() >= 3 && (method.size() == 3 || !isAlnum(method[3]))
                           ? archiveMethodByName(method.substr(0, 3))
                           : kUnknownMethod;
      break;
    }
    case AreaMgrCommandKind::kPassword:
      command.text = leadingAlnumUpper(skipBlanks(args), kMaxAreaMgrPasswordLength);
      break;
    case AreaMgrCommandKind::kPacketPassword:
      command.text = leadingAlnumUpper(skipBlanks(args), kMaxPacketPasswordLength);
      break;
    case AreaMgrCommandKind::kAutoBcl: {
      std::string_view number = skipBlanks(args);
      (void)readNumber(number, command.number);
      break;
    }
    case AreaMgrCommandKind::kList: {
      std::string_view after = skipBlanks(args);
      // "%LIST, b" turns into kBlist; "%LIST,X" stays kList.
      if (!after.empty() && after[0] == ',') {
        after = skipBlanks(after.substr(1));
        if (!after.empty() && asciiUpper(after[0]) == 'B')
          command.kind = AreaMgrCommandKind::kBlist;
      }
      break;
    }
    case AreaMgrCommandKind::kRescan:
      command.number = takeCount(args);
      break;
    case AreaMgrCommandKind::kNotify: {
      const std::string_view value = skipBlanks(args);
      if (startsWithWord(value, "ON")) {
        command.number = 1;
      } else if (startsWithWord(value, "OFF")) {
        command.number = 0;
      } else {
        // NOTIFY without ON or OFF is refused as a bad command.
        return false;
      }
      break;
    }
    case AreaMgrCommandKind::kConnectAll:
      // A count is read only after a rescan mark: "+ALL/R=5" gives rescan with 5, but "+ALL=5"
      // keeps kRescanCountNone.
      command.number = kRescanCountNone;
      command.rescan = takeRescanMark(args);
      if (command.rescan) command.number = takeCount(args);
      break;
    case AreaMgrCommandKind::kFrom:
      // Only the first "%FROM" fills from; later ones still become kFrom commands but leave from
      // unchanged.
      if (!from.present) {
        from.present = true;
        from.valid = parseAddress(skipBlanks(args), from.address);
        // A failed parse resets the address so nothing partly parsed survives.
        if (!from.valid) from.address = NodeAddress{};
      }
      break;
    default:
      break;
  }
  return true;
}

void putEntry(AreaMgrRequest& request, AreaRequestEntry entry) {
  auto& entries = request.entries;
  // The binary search needs entries kept sorted by tag, ASCII case ignored; every insertion goes
  // through here to keep that order.
  const auto at = std::lower_bound(entries.begin(), entries.end(), entry.tag,
                                   [](const AreaRequestEntry& e, const std::string& tag) {
                                     return compareIgnoringAsciiCase(e.tag, tag) < 0;
                                   });
  // A tag named again replaces its earlier entry, so the later line wins, even when the list is
  // full.
  if (at != entries.end() && compareIgnoringAsciiCase(at->tag, entry.tag) == 0) {
    *at = std::move(entry);
    return;
  }
  // Only a new tag beyond kMaxAreaRequests is dropped and counted.
  if (entries.size() >= kMaxAreaRequests) {
    ++request.droppedEntries;
    return;
  }
  entries.insert(at, std::move(entry));
}

void readAreaLine(std::string_view line, AreaTagInterner& interner, AreaMgrRequest& request) {
  AreaRequestEntry entry;
  // The caller never passes an empty line. A line without a prefix keeps the default kind, a
  // connect.
  if (line[0] == '+' || line[0] == '-' || line[0] == '=') {
    entry.kind = line[0] == '+'   ? AreaRequestKind::kConnect
                 : line[0] == '-' ? AreaRequestKind::kDisconnect
                                  : AreaRequestKind::kRescanOnly;
    // Blanks after the prefix are allowed: "+ ECHO" names ECHO.
    line = skipBlanks(line.substr(1));
  }
  const std::string_view token = cutAreaTagToken(line);
  const AreaTagVerdict verdict = classifyAreaTag(token);
  // Only unsafe tags are counted; empty and wildcard tokens drop out without a trace.
  if (verdict == AreaTagVerdict::kUnsafe) ++request.unsafeTags;
  if (verdict != AreaTagVerdict::kTag) return;
  // Past 128 distinct unknown tags this yields kUnknownAreaTag, and putEntry folds all such lines
  // into one entry.
  entry.tag = interner.intern(token);
  // The rest of the line begins after the whole token, also when the tag
  // was cut at kMaxAreaTagLength.
  std::string_view after = line.substr(tokenEnd(line));
  // Only a connect takes a rescan mark; "-ECHO/R" disconnects ECHO and ignores the "/R".
  if (entry.kind == AreaRequestKind::kConnect && takeRescanMark(after)) {
    entry.rescan = true;
    entry.rescanCount = takeCount(after);
    request.rescanAsked = true;
  }
  if (entry.kind == AreaRequestKind::kRescanOnly) request.rescanAsked = true;
  putEntry(request, std::move(entry));
}

AreaMgrSubjectSwitches readSubjectSwitches(std::string_view subject) {
  AreaMgrSubjectSwitches switches;
  // The second blank-separated word of the subject: for "secret -L" it is "-L".
  const std::string_view second = firstWord(skipBlanks(subject.substr(firstWord(subject).size())));
  if (second.size() < 2 || (second[0] != '-' && second[0] != '/')) return switches;
  const std::string_view name = second.substr(1);
  // Any three-letter switch is read as a method name, known or not, and then sets no answer
  // letter: "-ZIP" gives 1 and "-XYZ" gives kUnknownMethod.
  if (name.size() == 3) {
    switches.compression = archiveMethodByName(name);
    return switches;
  }
  const char letter = asciiUpper(name[0]);
  // Single letters other than H, L, Q and U, and longer switches, leave both fields at their
  // defaults.
  if (name.size() == 1 && (letter == 'H' || letter == 'L' || letter == 'Q' || letter == 'U')) {
    switches.answer = letter;
  }
  return switches;
}

}  // namespace

bool isRobotName(std::string_view toName) {
  toName = skipBlanks(toName);
  for (const std::string_view name : {"AREAFIX", "AREAMGR", "AREALINK", "ECHOMGR", "NORVA"}) {
    // A prefix match: "AREAFIXER" or "Norva robot" count as well.
    if (startsWithIgnoringAsciiCase(toName, name)) return true;
  }
  return false;
}

bool areaMgrPasswordMatches(std::string_view subject, const NodeRecord& node) {
  const std::string_view password = fieldText(node.password);
  // The subject is not trimmed, so a subject with a leading blank has an empty first word and
  // never matches.
  return !password.empty() && equalsIgnoringAsciiCase(firstWord(subject), password);
}

int archiveMethodByName(std::string_view name) {
  static constexpr std::array<std::string_view, 11> kNames = {
      "ARC", "ZIP", "LZH", "PAK", "ZOO", "ARJ", "SQZ", "CUS", "UC2", "RAR", "JAR"};
  for (size_t i = 0; i < kNames.size(); ++i) {
    // The position in kNames is the returned method code: "ARC" gives 0 and "JAR" gives 10.
    if (equalsIgnoringAsciiCase(name, kNames[i])) return static_cast<int>(i);
  }
  return kUnknownMethod;
}

std::string_view cutAreaTagToken(std::string_view text) {
  return text.substr(0, std::min(tokenEnd(text), kMaxAreaTagLength));
}

AreaTagVerdict classifyAreaTag(std::string_view token) {
  if (token.empty()) return AreaTagVerdict::kEmpty;
  if (token.find_first_of("?*") != std::string_view::npos) return AreaTagVerdict::kWildcard;
  for (const char ch : token) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\') return AreaTagVerdict::kUnsafe;
  }
  // Tags made only of dots, such as "." or "..", are refused.
  if (token.find_first_not_of('.') == std::string_view::npos) return AreaTagVerdict::kUnsafe;
  if (std::string_view("%+-=;>").find(token[0]) != std::string_view::npos) {
    return AreaTagVerdict::kUnsafe;
  }
  return AreaTagVerdict::kTag;
}

AreaTagInterner::AreaTagInterner(std::span<const std::string_view> areaTags) : areaTags_(areaTags) {
  // With this reserve, push_back never reallocates while the list stays within
  // kMaxUnknownAreaTags.
  unknown_.reserve(kMaxUnknownAreaTags);
}

std::string AreaTagInterner::intern(std::string_view token) {
  if (classifyAreaTag(token) != AreaTagVerdict::kTag) return {};
  // The binary search relies on areaTags being sorted by tag with ASCII case ignored; a match
  // returns the table's own spelling, so "echo" yields "Echo" if the table has it.
  const auto known = std::lower_bound(areaTags_.begin(), areaTags_.end(), token,
                                      [](std::string_view tag, std::string_view t) {
                                        return compareIgnoringAsciiCase(tag, t) < 0;
                                      });
  if (known != areaTags_.end() && compareIgnoringAsciiCase(*known, token) == 0) {
    return std::string(*known);
  }
  std::string upper = platform::toAsciiUpper(token);
  // A repeat of an unknown tag already kept returns it even when the list is full; the list is at
  // most 128 long, so the linear search stays small.
  if (std::find(unknown_.begin(), unknown_.end(), upper) != unknown_.end()) return upper;
  if (unknown_.size() >= kMaxUnknownAreaTags) return std::string(kUnknownAreaTag);
  unknown_.push_back(upper);
  return upper;
}

AreaMgrRequest readAreaMgrRequest(std::string_view subject, std::string_view text,
                                  const AreaMgrReadContext& context) {
  AreaMgrRequest request;
  request.switches = readSubjectSwitches(subject);
  AreaTagInterner interner(context.areaTags);
  bool reading = true;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = pos;
    while (end < text.size() && !isLineEnd(text[end])) ++end;
    const std::string_view line = skipBlanks(text.substr(pos, end - pos));
    pos = end + 1;
    // Checked before the reading flag, so "%NOTE" is still found after an end line; it also ends
    // all reading.
    if (startsWithIgnoringAsciiCase(line, "%NOTE")) {
      request.noteLine = true;
      break;
    }
    // After the end of the request only a "%NOTE" line still counts.
    if (!reading) continue;
    if (line.starts_with("---") || line.starts_with("...")) {
      reading = false;
      continue;
    }
    if (line.empty() || line[0] == '\x01' || line[0] == ';' || line[0] == '>') continue;
    if (line[0] != '%') {
      readAreaLine(line, interner, request);
      continue;
    }
    AreaMgrCommand command;
    // readCommand runs before the room check, so a "%FROM" line still fills request.from when the
    // command list is full.
    if (!readCommand(line, context.mgrOptions, command, request.from)) {
      command = AreaMgrCommand{AreaMgrCommandKind::kBad, 0, false, badCommandText(line)};
    }
    // Bad commands take room in the list just as valid ones do; any line beyond
    // kMaxRequestCommands is only counted.
    if (request.commands.size() >= kMaxRequestCommands) {
      ++request.droppedCommands;
      continue;
    }
    // rescanAsked is set only for commands that were kept, so a dropped "%RESCAN" does not set it.
    if (command.kind == AreaMgrCommandKind::kRescan ||
        (command.kind == AreaMgrCommandKind::kConnectAll && command.rescan)) {
      request.rescanAsked = true;
    }
    request.commands.push_back(std::move(command));
  }
  return request;
}

}  // namespace norva
