/*
 * Turns a Post or Export area tag into a PostArea. Netmail board names and the bad, duplicate and
 * recovery board names map to board numbers from the configuration. Any other tag is looked up
 * without regard to case in the area file. There, a message base path makes a JAM area and a board
 * of 1 to 500 makes a Hudson one. Every failure ends the program with errorlevel 4, so
 * resolvePostArea returns only a found area.
 */
#include "tools/post_area.h"

#include <charconv>

#include "common/config.h"
#include "common/log.h"
#include "common/run.h"
#include "common/system_file.h"
#include "platform/ascii_case.h"

namespace norva {
namespace {

// "#netm" is AKA 0, "#net1".."#net31" the others; -1 for anything else.
int netmailAkaOf(std::string_view tag) {
  // Numbers must not start with 0, and the whole rest must parse. "#net7" gives 7, while "#net0",
  // "#net07", "#net32" and "#net7x" give -1.
  if (!platform::startsWithIgnoringAsciiCase(tag, "#net")) return -1;
  const std::string_view rest = tag.substr(4);
  if (rest.size() == 1 && platform::asciiUpper(rest[0]) == 'M') return 0;
  if (rest.empty() || rest.size() > 2 || rest[0] == '0') return -1;
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
  if (ec != std::errc() || end != rest.data() + rest.size() || value < 1 || value > 31) return -1;
  return static_cast<int>(value);
}

PostArea boardArea(std::string_view tag, uint16_t board, int aka, bool netmail) {
  // A board name whose board is not configured names no board at all.
  if (board == 0 || board > 500) logWriteAndEnd(kBadAreaTagText, kLogAlways, 4);
  // The tag is stored as the user typed it, case included.
  PostArea area;
  area.kind = PostAreaKind::Hudson;
  area.board = board;
  area.aka = aka;
  area.netmail = netmail;
  area.tag = std::string(tag);
  return area;
}

}  // namespace

bool isNetmailTag(std::string_view tag) {
  return platform::startsWithIgnoringAsciiCase(tag, "#net");
}

PostArea resolvePostArea(std::string_view tag) {
  const Config& config = run().config;
  if (const int aka = netmailAkaOf(tag); aka >= 0) {
    return boardArea(tag, config.netmailBoard[aka], aka, true);
  }
  const struct {
    std::string_view name;
    uint16_t board;
  } special[] = {{"#bad", config.badBoard}, {"#dup", config.dupBoard}, {"#rec", config.recBoard}};
  // The special boards always post with AKA 0.
  for (const auto& s : special) {
    if (platform::equalsIgnoringAsciiCase(tag, s.name)) return boardArea(tag, s.board, 0, false);
  }
  // Other names beginning with "#net" are no area tags either.
  if (isNetmailTag(tag)) logWriteAndEnd(kBadAreaTagText, kLogAlways, 4);

  SystemFile file;
  if (!file.open(kAreaFile, run().systemDir, config.maxExports, false)) {
    if (!file.failureText().empty()) logWrite(file.failureText(), kLogAlways);
    logWriteAndEnd(kCantOpenAreasText, kLogAlways, 4);
  }
  // The first record whose tag matches wins, and a record that cannot be read ends the search,
  // which then reports a bad tag. The message base path is checked before the board, so an area
  // with both is JAM.
  for (uint16_t n = 0; n < file.recordCount(); ++n) {
    if (!file.read(n)) break;
    const AreaRecord record = decodeAreaRecord(file.record(), config.maxExports);
    if (!platform::equalsIgnoringAsciiCase(fieldText(record.areaName), tag)) continue;
    PostArea area;
    area.tag = std::string(fieldText(record.areaName));
    area.aka = record.originAka;
    if (!fieldText(record.msgBasePath).empty()) {
      area.kind = PostAreaKind::Jam;
      area.jamPath = std::string(fieldText(record.msgBasePath));
      return area;
    }
    if (record.board != 0 && record.board <= 500) {
      area.kind = PostAreaKind::Hudson;
      area.board = record.board;
      return area;
    }
    // A matching area with neither a path nor a valid board only passes mail through and cannot be
    // posted to.
    logWriteAndEnd(kPassThroughText, kLogAlways, 4);
  }
  logWriteAndEnd(kBadAreaTagText, kLogAlways, 4);
}

}  // namespace norva
