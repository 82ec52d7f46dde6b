/*
 * Edits the kludge and control lines of a message text held in a fixed-size buffer, using the
 * text_lines helpers; any insertion can fail for lack of room. Zones come from MSGID and INTL, and
 * point kludges are rebuilt or dropped around fakenet conversion. INTL, MSGID, Via, tearline,
 * origin and AREA lines are added from the run state's configuration and the log's start time.
 */
#include "common/kludges.h"

#include <chrono>
#include <cstdio>
#include <string>

#include "common/address.h"
#include "common/config.h"
#include "common/le.h"
#include "common/run.h"
#include "common/text_lines.h"

namespace norva {

namespace {

bool isLineEnd(char c) { return c == kCr || c == kLf; }

// The rest of the line that begins at position, after prefix.
std::string_view lineValue(std::span<const char> text, size_t position, std::string_view prefix) {
  // position is the start of the kludge line as findLine returns it, and the value stops before
  // its CR or LF.
  std::string_view rest = textView(text).substr(position + prefix.size());
  return rest.substr(0, findLineEnd(rest));
}

// A decimal number after any blanks; 16 bits, wrapping; 0 when none.
uint16_t leadingNumber(std::string_view value) {
  size_t i = 0;
  while (i < value.size() && value[i] == ' ') ++i;
  uint16_t number = 0;
  for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
    // Example: " 70000" skips the blank and wraps to 70000 - 65536 = 4464, while "x" gives 0.
    number = static_cast<uint16_t>(number * 10 + (value[i] - '0'));
  }
  return number;
}

// Output longer than 159 characters is cut to fit the buffer, and an encoding error gives an empty
// string.
std::string formatText(const char* format, auto... args) {
  char buffer[160];
  int n = std::snprintf(buffer, sizeof buffer, format, args...);
  if (n < 0) return std::string();
  return std::string(buffer, static_cast<size_t>(n) < sizeof buffer ? n : sizeof buffer - 1);
}

// Takes the point from an existing kludge line and deletes that line, then converts the address
// with fromFakenetForm. A fresh line is written at the start only for a non-zero point, so point 0
// leaves no line.
void rebuildPoint(std::span<char> text, NodeAddress& address, std::string_view kludge) {
  size_t position = findLine(text, kludge);
  if (position != kNoLine) {
    address.point = leadingNumber(lineValue(text, position, kludge));
    deleteLine(text, position);
  }
  fromFakenetForm(address);
  if (address.point != 0) {
    insertAtStart(text, formatText("%.*s %u\r", static_cast<int>(kludge.size()), kludge.data(),
                                   static_cast<unsigned>(address.point)));
  }
}

// The point is read in place. The line is deleted only when it existed and toFakenetForm returned
// a non-negative result.
void applyFakenet(std::span<char> text, NodeAddress& address, std::string_view kludge) {
  size_t position = findLine(text, kludge);
  if (position != kNoLine) address.point = leadingNumber(lineValue(text, position, kludge));
  if (toFakenetForm(address) >= 0 && position != kNoLine) deleteLine(text, position);
}

// The tearline kind of the setting: 2 and 4 are read as 3 and 5, any
// unknown value as "Default".
uint8_t tearKind(uint8_t stored) {
  switch (stored) {
    case kTearCustomTid:
      return kTearCustomTid;
    case 2:
    case kTearEmptyTid:
      return kTearEmptyTid;
    case 4:
    case kTearAbsentTid:
      return kTearAbsentTid;
    default:
      return kTearDefault;
  }
}

std::string tearlineText(const Config& config) {
  switch (tearKind(config.tearType)) {
    case kTearCustomTid:
      return "--- " + std::string(fieldText(config.tearLine)) + "\r";
    case kTearEmptyTid:
      return "--- \r";
    case kTearAbsentTid:
      return std::string();
    default:
      return std::string(kDefaultTearline);
  }
}

}  // namespace

void resolveZones(MessageRecord& message) {
  const Config& config = run().config;
  std::span<char> text = message.text;
  // Both zones start as the first AKA's zone. A parsable MSGID address then sets both, and INTL
  // can change each one on its own.
  message.origin.zone = config.akaList[0].address.zone;
  message.destination.zone = config.akaList[0].address.zone;

  NodeAddress address;
  size_t position = findLine(text, kMsgIdKludge);
  if (position != kNoLine && parseAddress(lineValue(text, position, kMsgIdKludge), address)) {
    message.origin.zone = address.zone;
    message.destination.zone = address.zone;
  }

  position = findLine(text, kIntlKludge);
  std::string_view value =
      position != kNoLine ? lineValue(text, position, kIntlKludge) : std::string_view();
  if (position != kNoLine && parseAddress(value, address)) {
    // The INTL zone is taken only when it is non-zero and its net/node match the destination
    // already in the message.
    if (address.zone != 0 && address.net == message.destination.net &&
        address.node == message.destination.node) {
      message.destination.zone = address.zone;
    }
    // The origin is the address after the destination.
    size_t start = value.find_first_not_of(' ');
    // The origin part is parsed from the first blank after the leading destination; a value with
    // no such blank leaves the origin zone alone.
    size_t blank = value.find(' ', start);
    if (blank != std::string_view::npos && parseAddress(value.substr(blank), address) &&
        address.zone != 0 && address.net == message.origin.net &&
        address.node == message.origin.node) {
      message.origin.zone = address.zone;
    }
  }
  // Runs last, so fromFakenetForm sees the zones chosen above.
  rebuildPointKludges(message);
}

void rebuildPointKludges(MessageRecord& message) {
  rebuildPoint(message.text, message.origin, kFmptKludge);
  rebuildPoint(message.text, message.destination, kToptKludge);
}

void applyFakenetToPointKludges(MessageRecord& message) {
  applyFakenet(message.text, message.origin, kFmptKludge);
  applyFakenet(message.text, message.destination, kToptKludge);
}

void addIntl(MessageRecord& message) {
  // An existing INTL line is kept unchanged. A new one lists the destination first, then the
  // origin.
  if (findLine(message.text, kIntlKludge) != kNoLine) return;
  const NodeAddress& to = message.destination;
  const NodeAddress& from = message.origin;
  insertAtStart(message.text, formatText("\x01INTL %u:%u/%u %u:%u/%u\r", unsigned{to.zone},
                                         unsigned{to.net}, unsigned{to.node}, unsigned{from.zone},
                                         unsigned{from.net}, unsigned{from.node}));
}

void removeNetmailKludges(std::span<char> text) {
  for (std::string_view kludge : {kIntlKludge, kFmptKludge, kToptKludge}) {
    size_t position = findLine(text, kludge);
    if (position != kNoLine) deleteLine(text, position);
  }
}

uint32_t nextSerial() {
  Run& state = run();
  uint32_t serial;
  if (!state.serialStarted) {
    // Sixteen serials per second of the start time; a stored serial a little
    // ahead of that (an earlier run of the same seconds) is continued, and
    // never handed out a second time.
    uint32_t base = state.log.startTime * 16u;
    // Unsigned subtraction: with startTime 100 the base is 1600. A stored 1605 gives ahead 5 and
    // serial 1606, while a stored 1500 wraps to a huge ahead and restarts at 1600.
    uint32_t ahead = state.config.msgIdSerial - base;
    serial = ahead < (uint32_t{1} << 24) ? state.config.msgIdSerial + 1 : base;
    state.serialStarted = true;
  } else {
    serial = state.config.msgIdSerial + 1;
  }
  state.config.msgIdSerial = serial;
  return serial;
}

void addMsgId(MessageRecord& message) {
  // A serial is used up only when a MSGID line is actually added.
  if (findLine(message.text, kMsgIdKludge) != kNoLine) return;
  std::string line = "\x01MSGID: " + formatAddress(message.origin) +
                     formatText(" %08lx\r", static_cast<unsigned long>(nextSerial()));
  insertAtStart(message.text, line);
}

void appendVia(std::span<char> text, int aka) {
  std::string_view view = textView(text);
  // The Via line must start a line of its own; if even the CR does not fit, no Via line is added.
  if (!view.ends_with('\r') && !view.ends_with("\r\n")) {
    if (!appendText(text, "\r")) return;
  }
  using namespace std::chrono;
  sys_seconds start{seconds{run().log.startTime}};
  sys_days day = floor<days>(start);
  year_month_day date{day};
  hh_mm_ss time{start - day};
  int year = static_cast<int>(date.year());
  // A start year before 1980 is written with 100 added, so 1975 becomes 2075.
  if (year < 1980) year += 100;
  const NodeAddress& address = run().config.akaList[static_cast<size_t>(aka) % kAkaCount].address;
  std::string line =
      "\x01Via " + formatAddress(address) +
      formatText(" @%04u%02u%02u.%02u%02u%02u ", static_cast<unsigned>(year),
                 static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                 static_cast<unsigned>(time.hours().count()),
                 static_cast<unsigned>(time.minutes().count()),
                 static_cast<unsigned>(time.seconds().count())) +
      std::string(kViaProgram) + "\r";
  (void)appendText(text, line);  // a Via line that does not fit is left out
}

// Returns false when any insertion did not fit. Every later step still runs, because each
// insertion is evaluated before "&& fitted".
bool addTearlineAndOrigin(MessageRecord& message, const OriginArea& area) {
  const Config& config = run().config;
  std::span<char> text = message.text;
  std::string tearline = tearlineText(config);
  bool fitted = true;

  // The message's own origin line is the last one; one quoted in the body
  // comes before it.
  size_t origin = findLastLine(textView(text), kOriginSearch);
  // When an origin line exists, it is changed only under kMbReTear; otherwise only the TID and
  // AREA lines below are added.
  if (origin != kNoLine) {
    if (config.mbOptions & kMbReTear) {
      std::string_view view = textView(text);
      size_t end = origin;
      while (end > 0 && isLineEnd(view[end - 1])) --end;
      size_t start = end;
      while (start > 0 && !isLineEnd(view[start - 1])) --start;
      size_t at = origin;
      // The line just before the origin counts as a tearline only when it begins with exactly
      // three dashes, so "----" separators stay. Such a line is replaced in place; otherwise the
      // tearline goes just before the origin.
      if (end < origin && view.substr(start).starts_with("---") && view[start + 3] != '-') {
        deleteLine(text, start);
        at = start;
      }
      fitted = insertText(text, at, tearline);
    }
  } else {
    std::string_view view = textView(text);
    std::string line;
    // The origin line must begin a line of its own.
    if (!view.empty() && !isLineEnd(view.back())) line += '\r';
    // A missing origin line is appended using the area's origin text and the address of its
    // originAka.
    const NodeAddress& aka =
        config.akaList[static_cast<size_t>(area.originAka) % kAkaCount].address;
    line +=
        tearline + " * Origin: " + std::string(area.originLine) + " (" + formatAddress(aka) + ")\r";
    fitted = appendText(text, line);
  }

  // Any tearline kind but Default replaces an existing TID line with kTidLine at the start of the
  // text.
  if (tearKind(config.tearType) != kTearDefault) {
    size_t tid = findLine(text, kTidKludge);
    if (tid != kNoLine) deleteLine(text, tid);
    fitted = insertAtStart(text, kTidLine) != 0 && fitted;
  }
  std::string areaLine = std::string(kAreaLinePrefix) + std::string(area.tag) + "\r";
  // Inserted last, so the AREA line ends up first, ahead of the TID line.
  fitted = insertAtStart(text, areaLine) != 0 && fitted;
  return fitted;
}

}  // namespace norva
