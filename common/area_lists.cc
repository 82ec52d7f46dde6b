/*
 * Builds two area lists as text from the configuration and the area records. The first is
 * AREAS.BBS, with one line per active area and its shortened export list. The second is an editor
 * list of AREADEF lines for the netmail directories, the special boards, each own address's
 * netmail board and then the areas. printed supplies every fixed-width column through printf
 * widths, and goldEdLine aligns the group character after the quoted description. Each text is
 * returned as a string; nothing is written to disk here.
 */
#include "common/area_lists.h"

#include <cstdio>
#include <string_view>

namespace norva {
namespace {

constexpr std::string_view kLineEnd = "\r\n";

// printf into a string, with the C library's own treatment of widths
// ("%*c" with a negative width writes the character left-aligned).
template <typename... Args>
std::string printed(const char* format, Args... args) {
  // Measures first with a null buffer, then writes into a string of that length. The size + 1 lets
  // snprintf put its terminator on the string's own final null. A negative size gives an empty
  // string.
  const int size = std::snprintf(nullptr, 0, format, args...);
  std::string out(size > 0 ? static_cast<size_t>(size) : 0, '\0');
  std::snprintf(out.data(), out.size() + 1, format, args...);
  return out;
}

std::string addressOfAka(const Config& config, unsigned aka) {
  // An index of 32 or more, such as the origin value 32 meaning none, falls back to the main
  // address akaList[0].
  return formatAddress(config.akaList[aka < 32 ? aka : 0].address);
}

bool isActive(const AreaRecord& area) { return (area.options & kAreaActive) != 0; }
bool isLocal(const AreaRecord& area) { return (area.options & kAreaLocal) != 0; }

// A GoldED line whose group character follows the quoted description.
std::string goldEdLine(std::string_view name, std::string_view description, char group,
                       std::string_view rest) {
  const std::string head = printed("AREADEF %-20s \"", std::string(name).c_str());
  // The description and the group field together take 44 characters: a 12-character description
  // gives width 32, which is 31 blanks and then the character. A description longer than 44 gives
  // a negative width, so the character follows the quote at once, padded on its right.
  const int width = 44 - static_cast<int>(description.size());
  return head + std::string(description) + "\"" + printed("%*c", width, group) + " " +
         std::string(rest) + std::string(kLineEnd);
}

}  // namespace

char areaGroupLetter(uint32_t group) {
  for (int bit = 0; bit < 32; ++bit) {
    // Scans from bit 0, so the lowest set bit wins: group 0b0110 gives 'B'.
    if ((group & (uint32_t{1} << bit)) != 0) return static_cast<char>('A' + bit);
  }
  return 'A';
}

std::string shortenedExportList(std::span<const ExportLink> exports) {
  std::string out;
  // Starts as all zero, and the loop stops at zone 0, so the first address always differs in zone
  // and prints in full.
  NodeAddress before{};
  for (const ExportLink& link : exports) {
    const NodeAddress& a = link.address;
    if (a.zone == 0) break;
    const std::string text = formatAddress(a);
    std::string_view shown = text;
    if (a.zone == before.zone) {
      if (a.net != before.net) {
        // After 2:5020/100, the address 2:5030/1 prints 5030/1, 2:5020/200 prints 200 and
        // 2:5020/100.7 prints .7; an address in another zone prints whole.
        shown = shown.substr(shown.find(':') + 1);
      } else if (a.node != before.node) {
        shown = shown.substr(shown.find('/') + 1);
      } else {
        const size_t dot = shown.find('.');
        // When the text of the same node has no dot, .0 is shown.
        shown = dot == std::string_view::npos ? std::string_view(".0") : shown.substr(dot);
      }
    }
    out += ' ';
    out += shown;
    before = a;
  }
  return out;
}

std::string areasBbsDate(const platform::LocalTime& now) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // The modulo steps keep both indexes in range: weekday -1 maps to Sat, month 1 to Jan and month
  // 12 to Dec.
  return printed("%s %s %02d %02d:%02d:%02d %d", kDays[(now.weekday % 7 + 7) % 7],
                 kMonths[(now.month + 11) % 12], now.day, now.hour, now.minute, now.second,
                 now.year);
}

std::string areasBbsText(const Config& config, std::span<const AreaRecord> areas,
                         const platform::LocalTime& now) {
  std::string out;
  const NodeAddress& main = config.akaList[0].address;
  // The address and " ! " are written only when the main address has a nonzero zone; the SysOp
  // name is written either way.
  if (main.zone != 0) out += formatAddress(main) + " ! ";
  out += std::string(fieldText(config.sysOpName)) + std::string(kLineEnd);
  out += "; Created by NorvaXG 1.60 - " + areasBbsDate(now) + std::string(kLineEnd);
  const bool includePassThrough = (config.genOptions & kGenIncludePt) != 0;
  for (const AreaRecord& area : areas) {
    if (!isActive(area)) continue;
    const std::string tag(fieldText(area.areaName));
    const std::string_view base = fieldText(area.msgBasePath);
    // The first match decides the line form. A JAM path wins over a Hudson board, pass-through
    // lines need the include option, and any other active area is left out.
    if (!base.empty()) {
      out += printed("!%-29s %-19s ", std::string(base).c_str(), tag.c_str());
    } else if (area.board != 0) {
      out += printed("%03u %-19s ", unsigned{area.board}, tag.c_str());
    } else if (includePassThrough) {
      out += printed("P   %-19s ", tag.c_str());
    } else {
      continue;
    }
    // Local areas get only the path or board and the tag.
    if (!isLocal(area)) out += shortenedExportList(area.exports);
    out += kLineEnd;
  }
  return out;
}

bool netmailBoardWrittenFor(const Config& config, int aka) {
  const uint16_t board = config.netmailBoard[aka];
  if (board == 0) return false;
  // With boards 5, 0, 5 for addresses 0 to 2, the results are true, false, false: address 2 shares
  // board 5 with address 0.
  for (int earlier = 0; earlier < aka; ++earlier) {
    if (config.netmailBoard[earlier] == board) return false;
  }
  return true;
}

std::string goldEdAreasText(const Config& config, std::span<const AreaRecord> areas) {
  std::string out;
  auto line = [&out](const std::string& text) { out += text + std::string(kLineEnd); };
  const std::string net(fieldText(config.netPath));
  const std::string sent(fieldText(config.sentPath));
  const std::string rcvd(fieldText(config.rcvdPath));
  const std::string pmail(fieldText(config.pmailPath));
  const std::string sentEcho(fieldText(config.sentEchoPath));
  if (!net.empty()) {
    line(printed("AREADEF NETMAIL              \"Netmail area\"          0 Net FIDO %s .    (Loc)",
                 net.c_str()));
  }
  // Used both after a separate sent directory and when only the received directory is set.
  const char* kRcvd =
      "AREADEF RCVD_NETMAIL         \"Received netmail\"      0 Net FIDO %s . (R/O Loc)";
  if (!sent.empty()) {
    // Equal sent and received directories share one combined line instead of two.
    if (sent == rcvd) {
      line(printed(
          "AREADEF SENT_RCVD            \"Sent/Received netmail\" 0 Net FIDO %s . (R/O Loc)",
          sent.c_str()));
    } else {
      line(printed(
          "AREADEF SENT_NETMAIL         \"Sent netmail\"          0 Net FIDO %s . (R/O Loc)",
          sent.c_str()));
      if (!rcvd.empty()) line(printed(kRcvd, rcvd.c_str()));
    }
  } else if (!rcvd.empty()) {
    line(printed(kRcvd, rcvd.c_str()));
  }
  if (!pmail.empty()) {
    line(printed(
        "AREADEF PERSONAL_MAIL        \"Personal mail\"         0 Local FIDO %s . (R/O Loc)",
        pmail.c_str()));
  }
  if (!sentEcho.empty()) {
    line(printed(
        "AREADEF SENT_ECHOMAIL        \"Sent echomail\"         0 Local FIDO %s . (R/O Loc)",
        sentEcho.c_str()));
  }
  if (config.dupBoard != 0) {
    line(printed(
        "AREADEF DUP_MSGS             \"Duplicate messages\"    0 Local Hudson %u . (R/O Loc)",
        unsigned{config.dupBoard}));
  }
  if (config.badBoard != 0) {
    line(printed(
        "AREADEF BAD_MSGS             \"Bad messages\"          0 Local Hudson %u . (R/O Loc)",
        unsigned{config.badBoard}));
  }
  if (config.recBoard != 0) {
    line(printed(
        "AREADEF RECOVERY_BOARD       \"Recovery board\"        0 Local Hudson %u . (R/O Loc)",
        unsigned{config.recBoard}));
  }
  for (int aka = 0; aka < 32; ++aka) {
    if (!netmailBoardWrittenFor(config, aka)) continue;
    std::string comment(fieldText(config.netComment[aka]));
    std::string name;
    if (aka == 0) {
      if (comment.empty()) comment = "Netmail Main";
      name = "NETMAIL_MAIN";
    } else {
      if (comment.empty()) comment = "Netmail AKA (use comment)";
      // The AKA number is left-aligned in eight columns, so the names line up before goldEdLine
      // pads them to 20.
      name = printed("NETMAIL_AKA_%-8u", static_cast<unsigned>(aka));
    }
    out += goldEdLine(name, comment, '0',
                      printed("Net Hudson %u %s (Loc)", unsigned{config.netmailBoard[aka]},
                              addressOfAka(config, static_cast<unsigned>(aka)).c_str()));
  }
  // Two passes put every Hudson area before every JAM area, each pass in record order.
  for (bool jam : {false, true}) {
    for (const AreaRecord& area : areas) {
      const std::string_view base = fieldText(area.msgBasePath);
      // The first pass takes areas with no JAM path and a nonzero board; the second takes those
      // with a path. An area that has both appears only as JAM.
      if (!isActive(area) || base.empty() != !jam || (!jam && area.board == 0)) continue;
      const std::string where =
          jam ? "JAM " + std::string(base) : printed("Hudson %u", unsigned{area.board});
      // Local areas read Local and others Echo; read-only status adds R/O before Loc.
      const std::string rest = printed("%s %s %s (%sLoc)", isLocal(area) ? "Local" : "Echo",
                                       where.c_str(), addressOfAka(config, area.originAka).c_str(),
                                       area.msgKinds == kMsgKindsReadOnly ? "R/O " : "");
      out += goldEdLine(fieldText(area.areaName), fieldText(area.comment),
                        areaGroupLetter(area.group), rest);
    }
  }
  return out;
}

}  // namespace norva
