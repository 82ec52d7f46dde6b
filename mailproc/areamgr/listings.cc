/*
 * Builds the AreaMgr listings and sends them as answer pages. Each build function filters the area
 * records by their Active and Local options, their group bits and whether their export list holds
 * the node, and formats each entry through entryLines into one or two lines. The entries are fed
 * to an AnswerPager, which collects the text into pages. When nothing is listed, a fixed sentence
 * takes the entries' place, except in the uplink list, which then yields no pages at all. The send
 * functions pass the pages to sendAreaMgrPages and return the numbers it gives back.
 */
#include "mailproc/areamgr/listings.h"

#include <algorithm>
#include <bit>
#include <string_view>
#include <unordered_set>

#include "common/le.h"
#include "common/log.h"
#include "common/run.h"
#include "platform/ascii_case.h"
#include "platform/file.h"

namespace norva {
namespace {

// The tag is padded to this width before the two blanks that start the comment; a longer tag that
// has a comment moves the comment to its own line.
constexpr size_t kTagColumn = 24;

// An area appears in any listing only when it is Active and not Local; each caller applies its
// other rules on top of this.
bool listedArea(const AreaRecord& area) {
  return (area.options & kAreaActive) != 0 && (area.options & kAreaLocal) == 0;
}

// True when the area and the node have at least one group bit in common inside kGroupMask; bits
// outside the mask never count.
bool sharesGroup(const AreaRecord& area, const NodeRecord& node) {
  return (area.group & node.groups & kGroupMask) != 0;
}

// The lowest group letter of the area's set as 0..25; an empty set is group A.
int lowestGroup(const AreaRecord& area) {
  uint32_t set = area.group & kGroupMask;
  // Example: a set with the bits for C and E (0b10100) gives countr_zero 2, so the area is listed
  // under group C.
  return set == 0 ? 0 : std::countr_zero(set);
}

// "%-24s  %s\r", or the tag and the comment on two lines when the tag is
// longer than 24 characters and there is a comment.
std::string entryLines(std::string_view prefix, std::string_view tag, std::string_view comment,
                       size_t indent) {
  // Example: tag "ABC" with comment "Chat" gives "ABC", 21 blanks to reach column 24, two blanks,
  // then "Chat\r". A 30-character tag with a comment gives the tag and "\r", then indent blanks
  // and the comment.
  std::string text(prefix);
  text += tag;
  if (tag.size() > kTagColumn && !comment.empty()) {
    text += '\r';
    text.append(indent, ' ');
  } else {
    // The min keeps the subtraction from wrapping when a long tag has no comment; such a tag is
    // then followed only by the two blanks.
    text.append(kTagColumn - std::min(tag.size(), kTagColumn), ' ');
    text += "  ";
  }
  text += comment;
  text += '\r';
  return text;
}

// Bytes below 0x20 and DEL count as control characters; bytes of 0x80 and up are kept.
bool isControl(char c) {
  auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7F;
}

// An uplink's list comes from another system: a tag that no area here
// could have (longer than an area tag, or with a control character) is
// left out, a description is cut to the length of an area comment and its
// control characters become blanks, so that every entry keeps its one or
// two lines of the listing's width.
bool offeredTagUsable(std::string_view tag) {
  // An empty tag is refused, and so is one as long as the areaName field or longer.
  return !tag.empty() && tag.size() < sizeof(AreaRecord::areaName) &&
         std::none_of(tag.begin(), tag.end(), isControl);
}

std::string offeredDescription(std::string_view description) {
  // The text is cut to one less than the comment field's size before control characters are
  // replaced, so the length is fixed before any replacement.
  std::string text(description.substr(0, sizeof(AreaRecord::comment) - 1));
  std::replace_if(text.begin(), text.end(), isControl, ' ');
  return text;
}

std::string addressText(const NodeRecord& node) { return formatAddress(node.node); }

// The listing of QUERY and UNLINKED: both have the same line forms.
std::vector<AnswerPage> buildAreaLines(const std::string& subject, std::string_view intro,
                                       std::string_view none, const NodeRecord& node,
                                       std::span<const AreaRecord> areas, bool connected) {
  AnswerPager pager(subject, subject + std::string(kContinuedSuffix));
  pager.addText(intro);
  size_t shown = 0;
  // With connected set (QUERY), an area is kept when its export list holds the node in an unlocked
  // entry, and that entry's flags add a ReadOnly or WriteOnly note. Otherwise (UNLINKED), an area
  // is kept when it is an AreaFix area sharing a group with the node and not listing it, so flags
  // stay 0 and no note is added.
  for (const AreaRecord& area : areas) {
    if (!listedArea(area)) continue;
    int link = findExportLink(area, node.node);
    uint8_t flags = 0;
    if (connected) {
      if (link < 0) continue;
      flags = area.exports[link].flags;
      if ((flags & kExportLocked) != 0) continue;
    } else if (link >= 0 || (area.options & kAreaAreaFix) == 0 || !sharesGroup(area, node)) {
      continue;
    }
    std::string text =
        entryLines("", fieldText(area.areaName), fieldText(area.comment), kQueryCommentIndent);
    // WriteOnly is tested only when ReadOnly is not set, so an entry with both flags gets the
    // ReadOnly note.
    if ((flags & kExportReadOnly) != 0) {
      text += "                          The area is ReadOnly\r";
    } else if ((flags & kExportWriteOnly) != 0) {
      text += "                          The area is WriteOnly\r";
    }
    pager.addEntry(text);
    ++shown;
  }
  // The none sentence is added only when no area passed the filter; the intro is still sent before
  // it.
  if (shown == 0) pager.addText(none);
  return std::move(pager).finish();
}

}  // namespace

std::vector<AnswerPage> buildAreaList(const NodeRecord& node, const Config& config,
                                      std::span<const AreaRecord> areas) {
  // An area is included either through the node's groups or through an export entry (locked
  // entries too), so an area outside the node's groups can still appear with its mark.
  std::vector<const AreaRecord*> listed;
  for (const AreaRecord& area : areas) {
    if (listedArea(area) && (sharesGroup(area, node) || findExportLink(area, node.node) >= 0)) {
      listed.push_back(&area);
    }
  }
  // stable_sort keeps area file order among areas with the same lowest group, so each group
  // heading is printed once in the loop below.
  std::stable_sort(listed.begin(), listed.end(), [](const AreaRecord* a, const AreaRecord* b) {
    return lowestGroup(*a) < lowestGroup(*b);
  });

  AnswerPager pager("Available areas", "Available areas" + std::string(kContinuedSuffix));
  pager.addText(format("Available areas for %s:\r", addressText(node).c_str()));
  // With nothing listed, the answer ends here, without group headings, explanations or the
  // connection count.
  if (listed.empty()) {
    pager.addText("\r=== There are no areas available to you ===\r");
    return std::move(pager).finish();
  }

  // The marks in the order their explanations are given.
  constexpr std::string_view kMarks = "*+-RW";
  constexpr std::string_view kExplanations[] = {
      "* indicates that you are connected to this area.\r",
      "+ indicates that you are connected, but cannot disconnect this area yourself.\r",
      "- indicates that you are not connected and cannot connect this area yourself.\r",
      "R indicates that you are read-only connected and cannot disconnect this area yourself.\r",
      "W indicates that you are write-only connected and cannot connect this area yourself.\r",
  };
  // used[i] records which marks of kMarks occur, so only their explanations are added at the end.
  // The blank mark is not in kMarks and gets no explanation.
  bool used[5] = {};
  unsigned connected = 0;
  // -1 matches no group, so the first area always opens a heading.
  int previousGroup = -1;
  for (const AreaRecord* area : listed) {
    int group = lowestGroup(*area);
    if (group != previousGroup) {
      // A group that has no description in the configuration is headed by its letter; for example,
      // group 2 gives "Group C".
      std::string_view name = fieldText(config.groupDescr[group]);
      pager.addText(name.empty() ? format("\rGroup %c\r\r", 'A' + group)
                                 : "\r" + std::string(name) + "\r\r");
      previousGroup = group;
    }
    bool areaFix = (area->options & kAreaAreaFix) != 0;
    int link = findExportLink(*area, node.node);
    char mark;
    // An area counts for the closing line as soon as its export list holds the node, before the
    // locked test below decides the mark.
    if (link >= 0) ++connected;
    // A missing or locked entry gives a blank when AreaFix lets the node connect, otherwise '-'.
    // An open entry gives 'W' for WriteOnly, then 'R' for ReadOnly, else '*' when AreaFix is set
    // and '+' when it is not; with both flags set, 'W' wins.
    if (link < 0 || (area->exports[link].flags & kExportLocked) != 0) {
      mark = areaFix ? ' ' : '-';
    } else if ((area->exports[link].flags & kExportWriteOnly) != 0) {
      mark = 'W';
    } else if ((area->exports[link].flags & kExportReadOnly) != 0) {
      mark = 'R';
    } else {
      mark = areaFix ? '*' : '+';
    }
    size_t index = kMarks.find(mark);
    if (index != std::string_view::npos) used[index] = true;
    // The mark and a blank form a two-character prefix before every tag.
    pager.addEntry(entryLines(std::string{mark, ' '}, fieldText(area->areaName),
                              fieldText(area->comment), kListCommentIndent));
  }
  std::string closing = "\r";
  for (size_t i = 0; i < kMarks.size(); ++i) {
    if (used[i]) closing += kExplanations[i];
  }
  // Example: 2 connected of 5 listed gives "You are connected to 2 of 5 available areas."; with
  // one listed area the plural s is dropped.
  closing += format("You are connected to %u of %u available area%s.\r", connected,
                    static_cast<unsigned>(listed.size()), listed.size() == 1 ? "" : "s");
  pager.addText(closing);
  return std::move(pager).finish();
}

std::vector<AnswerPage> buildUplinkAreaList(const NodeRecord& node, const Config& config,
                                            std::span<const AreaRecord> areas,
                                            std::span<const UplinkOffer> offers) {
  // Holds the upper-cased tags of every area record, whatever its options, so an offered tag is
  // hidden when any area here has it, Local or inactive ones included.
  std::unordered_set<std::string> known;
  known.reserve(areas.size());
  for (const AreaRecord& area : areas)
    known.insert(platform::toAsciiUpper(fieldText(area.areaName)));

  AnswerPager pager("Areas available from uplinks",
                    "Available areas from uplinks" + std::string(kContinuedSuffix),
                    kUplinkContinuedTail);
  pager.addText(format("Available areas from uplinks for %s:\r\r", addressText(node).c_str()));
  size_t shown = 0;
  for (const UplinkOffer& offer : offers) {
    // An offer whose uplink index falls outside Config::uplinks is skipped.
    if (offer.uplink < 0 || offer.uplink >= static_cast<int>(std::size(config.uplinks))) continue;
    const UplinkRecord& uplink = config.uplinks[offer.uplink];
    // The uplink must share a masked group bit with the node, the same test sharesGroup makes for
    // areas.
    if ((uplink.groups & node.groups & kGroupMask) == 0) continue;
    for (const UplinkOfferedArea& area : offer.areas) {
      if (!offeredTagUsable(area.tag) || known.contains(platform::toAsciiUpper(area.tag))) {
        continue;
      }
      pager.addEntry(
          entryLines("  ", area.tag, offeredDescription(area.description), kListCommentIndent));
      ++shown;
    }
  }
  // Without a single usable entry, no pages are returned and the header text added above is
  // dropped.
  if (shown == 0) return {};
  return std::move(pager).finish();
}

std::vector<AnswerPage> buildConnectedList(const NodeRecord& node,
                                           std::span<const AreaRecord> areas) {
  return buildAreaLines(format("Active areas for %s", addressText(node).c_str()),
                        "You are active for the following areas:\r\r",
                        "\r--- You are not active for any areas ---\r", node, areas, true);
}

std::vector<AnswerPage> buildUnlinkedList(const NodeRecord& node,
                                          std::span<const AreaRecord> areas) {
  return buildAreaLines(format("Unlinked areas for %s", addressText(node).c_str()),
                        "You are not active for the following areas:\r\r",
                        "\r--- You are active for all areas ---\r", node, areas, false);
}

std::vector<uint32_t> sendHelp(const NodeRecord& node, const AreaMgrAnswerContext& context) {
  // The help file is read again from the run's system directory on each call.
  std::string path = run().systemDir + std::string(kAreaMgrHelpFile);
  platform::FileError error = platform::FileError::None;
  platform::File file = platform::File::open(path, {}, &error);
  if (!file.isOpen()) {
    // A missing file gives no answer and no log line; any other open error is logged before giving
    // up.
    if (error != platform::FileError::NotFound) {
      logWrite(format("Can't open file %s: %s", path.c_str(), platform::fileErrorText(error)),
               kLogAlways);
    }
    return {};
  }
  // The buffer is sized to the limit and then shrunk to what was read, so a longer file is cut at
  // kMaxHelpFileBytes.
  std::string text(kMaxHelpFileBytes, '\0');
  platform::File::ReadResult read = file.readUpTo(text.data(), text.size());
  if (read.failed) {
    logWrite(format("Can't read file %s", path.c_str()), kLogAlways);
    return {};
  }
  text.resize(read.count);
  // When there is no NUL, find returns npos and min keeps the whole text; otherwise the text ends
  // before the first NUL.
  text.resize(std::min(text.find('\0'), text.size()));
  // The whole help text goes out as one page under the help subject.
  std::vector<AnswerPage> pages{{std::string(kHelpSubject), text}};
  return sendAreaMgrPages(pages, node, context);
}

std::vector<uint32_t> sendAreaList(const NodeRecord& node, const Config& config,
                                   std::span<const AreaRecord> areas,
                                   std::span<const UplinkOffer> offers,
                                   const AreaMgrAnswerContext& context) {
  // The numbers of the LIST pages come first, followed by those of the uplink list.
  std::vector<uint32_t> numbers =
      sendAreaMgrPages(buildAreaList(node, config, areas), node, context);
  if ((config.mgrOptions & kMgrUplinkAreasList) != 0) {
    std::vector<uint32_t> more = sendUplinkAreaList(node, config, areas, offers, context);
    numbers.insert(numbers.end(), more.begin(), more.end());
  }
  return numbers;
}

std::vector<uint32_t> sendUplinkAreaList(const NodeRecord& node, const Config& config,
                                         std::span<const AreaRecord> areas,
                                         std::span<const UplinkOffer> offers,
                                         const AreaMgrAnswerContext& context) {
  return sendAreaMgrPages(buildUplinkAreaList(node, config, areas, offers), node, context);
}

std::vector<uint32_t> sendConnectedList(const NodeRecord& node, std::span<const AreaRecord> areas,
                                        const AreaMgrAnswerContext& context) {
  return sendAreaMgrPages(buildConnectedList(node, areas), node, context);
}

std::vector<uint32_t> sendUnlinkedList(const NodeRecord& node, std::span<const AreaRecord> areas,
                                       const AreaMgrAnswerContext& context) {
  return sendAreaMgrPages(buildUnlinkedList(node, areas), node, context);
}

}  // namespace norva
