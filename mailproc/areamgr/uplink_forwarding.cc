/*
 * Builds in memory what the AreaMgr needs to forward a request for an area to an uplink: the new
 * area record, its Hudson board or JAM base name, its place in the area file, and the request and
 * notice netmails. makeForwardedArea starts from the defaults record and calls
 * firstFreeHudsonBoard or newJamBaseName; the latter turns a foreign tag into a file-name part and
 * checks it against taken names ignoring ASCII case. Both netmails take their own address from
 * uplinkOriginAddress, so the notice shows the address the request leaves from.
 */
#include "mailproc/areamgr/uplink_forwarding.h"

#include <algorithm>
#include <bitset>

#include "common/config_file.h"
#include "common/le.h"
#include "common/message_record.h"
#include "mailproc/areamgr/answer_writer.h"
#include "platform/names.h"

namespace norva {

namespace {

constexpr size_t kShortTagPart = 8;  // tag part without long file names
constexpr size_t kClashTagPart = 6;  // tag part in front of "`n"
constexpr std::string_view kClashMark = "`";
// Clash suffixes run from `1 to `9, one digit each, so a suffix is always two characters.
constexpr int kClashDigits = 9;

bool hostileNameChar(unsigned char c) {
  // Every byte outside printable ASCII is hostile, as is each character of the list below.
  if (c < 0x20 || c > 0x7E) return true;
  return std::string_view("/\\\"*:<>?|").find(static_cast<char>(c)) != std::string_view::npos;
}

// The tag as a file name: nothing in it can name another directory.
std::string safeTagPart(std::string_view tag) {
  std::string part;
  part.reserve(tag.size());
  for (char c : tag) {
    // A dot is replaced when it comes first or right after a kept dot; since replaced dots become
    // '_', the tag "..x" gives "_.x".
    bool leadingOrDoubleDot = c == '.' && (part.empty() || part.back() == '.');
    part += hostileNameChar(static_cast<unsigned char>(c)) || leadingOrDoubleDot ? '_' : c;
  }
  return part;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    // Only ASCII letters are folded; every other byte must match exactly.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

bool isTaken(std::string_view path, std::span<const std::string> taken) {
  return std::ranges::any_of(taken,
                             [&](const std::string& t) { return equalsIgnoringCase(t, path); });
}

}  // namespace

std::string newJamBaseName(std::string_view jamPath, std::string_view tag, bool longFileNames,
                           std::span<const std::string> taken) {
  std::string dir = platform::hostPath(jamPath);
  // A directory that already fills the field leaves no room for any part.
  if (dir.size() >= kMaxMsgBasePath) return {};
  size_t room = kMaxMsgBasePath - dir.size();

  std::string part = safeTagPart(tag);
  if (!longFileNames) {
    part.resize(std::min(part.size(), kShortTagPart));
    // The cut to 8 comes before the dots go, so the tag AB.CDEFGHIJ becomes "AB.CDEFG" and then
    // ABCDEFG, seven characters.
    std::erase(part, '.');
  }
  // The part is also cut to the room the directory leaves in the field.
  part.resize(std::min(part.size(), room));
  if (part.empty()) return {};

  std::string path = dir + part;
  if (!isTaken(path, taken)) return path;

  size_t suffix = kClashMark.size() + 1;
  // The room must exceed the two suffix characters; the stem keeps at most 6 characters of the
  // part and leaves room for them, so a taken LONGTAGNAME is tried as LONGTA`1, LONGTA`2 and on.
  if (room <= suffix) return {};
  std::string stem = dir + part.substr(0, std::min({part.size(), kClashTagPart, room - suffix}));
  for (int digit = 1; digit <= kClashDigits; ++digit) {
    std::string candidate = stem + std::string(kClashMark) + static_cast<char>('0' + digit);
    if (!isTaken(candidate, taken)) return candidate;
  }
  return {};
}

uint16_t firstFreeHudsonBoard(std::span<const AreaRecord> areas) {
  // Bits are indexed by board number, so slot 0 is never set.
  std::bitset<kLastHudsonBoard + 1> used;
  for (const AreaRecord& area : areas) {
    if (area.board >= kFirstHudsonBoard && area.board <= kLastHudsonBoard) used.set(area.board);
  }
  for (int board = kFirstHudsonBoard; board <= kLastHudsonBoard; ++board) {
    if (!used.test(static_cast<size_t>(board))) return static_cast<uint16_t>(board);
  }
  // 0 means every board from 1 to 500 is in use.
  return 0;
}

ForwardedArea makeForwardedArea(const AreaRecord& defaults, std::string_view tag,
                                std::string_view description, const UplinkRecord& uplink,
                                const NodeRecord& node, std::span<const AreaRecord> areas,
                                std::span<const std::string> existingBaseNames,
                                bool longFileNames) {
  // The record starts as a full copy of defaults; only the fields set below differ from it.
  ForwardedArea result{defaults, {}};
  AreaRecord& area = result.record;
  setFieldText(area.areaName, tag);
  if (description.empty()) {
    setFieldText(area.comment, "Requested from " + formatAddress(uplink.address));
  } else {
    setFieldText(area.comment, description);
  }
  area.originAka = uplink.originAka;
  area.options |= kAreaActive | kAreaAreaFix;

  uint32_t shared = uplink.groups & node.groups & kGroupMask;
  // shared & (~shared + 1) keeps the lowest set bit: groups 0b0110 and 0b0011 share 0b0010, which
  // is kept; sharing none gives bit 1.
  area.group = shared == 0 ? 1u : shared & (~shared + 1);  // the lowest bit

  // The defaults' export links are cleared first, so only the node and the uplink end up linked.
  std::ranges::fill(area.exports, ExportLink{});
  insertExportLink(area, kMaxExports, node.node);
  insertExportLink(area, kMaxExports, uplink.address);

  // The tag is read back from the record, so the log lines and the base name use what the field
  // holds.
  std::string_view tagText = fieldText(area.areaName);
  setFieldText(area.msgBasePath, "");
  if (defaults.board == 1) {
    area.board = firstFreeHudsonBoard(areas);
    if (area.board == 0) {
      result.log.push_back("No free Hudson board for area " + std::string(tagText) +
                           ": created as pass-through");
    }
  } else if (defaults.board == 2) {
    area.board = 0;
    std::vector<std::string> taken(existingBaseNames.begin(), existingBaseNames.end());
    for (const AreaRecord& other : areas) {
      // Only areas with a stored path add to taken, each path passed through configPath.
      if (other.msgBasePath[0] != '\0') taken.push_back(configPath(other.msgBasePath));
    }
    std::string name =
        newJamBaseName(fieldText(defaults.msgBasePath), tagText, longFileNames, taken);
    if (name.empty()) {
      result.log.push_back("No free JAM base name for area " + std::string(tagText) +
                           ": created as pass-through");
    }
    // An empty name leaves the path empty, so with board 0 the area is pass-through.
    setFieldText(area.msgBasePath, name);
  } else {
    area.board = 0;
  }
  return result;
}

size_t forwardedAreaPosition(std::span<const AreaRecord> areas, std::string_view tag) {
  // Bytes compare as unsigned, so tags holding bytes above 127 sort after plain ASCII ones.
  auto below = [&](const AreaRecord& area) {
    std::string_view other = fieldText(area.areaName);
    return std::lexicographical_compare(
        other.begin(), other.end(), tag.begin(), tag.end(), [](char x, char y) {
          return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
        });
  };
  // The first tag not below gives the insertion point; for areas sorted by tag, inserting there
  // keeps the order.
  for (size_t i = 0; i < areas.size(); ++i) {
    if (!below(areas[i])) return i;
  }
  return areas.size();
}

NodeAddress uplinkOriginAddress(const Config& config, const UplinkRecord& uplink) {
  // An originAka past the end of akaList falls back to entry 0.
  size_t aka = uplink.originAka < std::size(config.akaList) ? uplink.originAka : 0;
  return config.akaList[aka].address;
}

RobotNetmail uplinkRequestNetmail(const Config& config, const UplinkRecord& uplink,
                                  std::span<const std::string> tags) {
  RobotNetmail mail;
  mail.fromName = std::string(fieldText(config.sysOpName));
  mail.toName = std::string(fieldText(uplink.areaFixProg));
  mail.subject = std::string(fieldText(uplink.areaFixPwd));
  mail.origin = uplinkOriginAddress(config, uplink);
  mail.destination = uplink.address;
  mail.attribute = kAttrPrivate | kAttrKillSent;
  std::string_view prefix = (uplink.options & kUplinkAddPlus) != 0 ? "+" : "";
  for (const std::string& tag : tags) {
    mail.text += prefix;
    mail.text += tag;
    mail.text += '\r';
  }
  // "---" closes the text after the last tag line, and it is still written when tags is empty.
  mail.text += "---\r";
  return mail;
}

RobotNetmail uplinkRequestNotice(const Config& config, const UplinkRecord& uplink,
                                 const NodeAddress& node, std::span<const std::string> tags) {
  RobotNetmail mail;
  mail.fromName = std::string(kAreaMgrFromName);
  mail.toName = std::string(fieldText(config.sysOpName));
  mail.subject = std::string(kForwardNoticeSubject);
  mail.origin = uplinkOriginAddress(config, uplink);
  // The notice goes to the same own address it comes from.
  mail.destination = mail.origin;
  mail.attribute = kAttrPrivate;
  mail.text = "The following area(s) have been requested from " + formatAddress(uplink.address) +
              " for " + formatAddress(node) + ":\r\r";
  for (const std::string& tag : tags) {
    mail.text += tag;
    mail.text += '\r';
  }
  return mail;
}

}  // namespace norva
