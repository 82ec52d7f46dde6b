// The listings the AreaMgr robot sends on request: the help text, the
// areas available to a node (LIST) with the areas its uplinks offer, the
// areas it is connected to (QUERY) and those it is not (UNLINKED). Each
// listing is built from the area records and the node record alone (the
// build* functions) and then sent as answer pages (the send* functions).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/area_record.h"
#include "common/config.h"
#include "common/node_record.h"
#include "mailproc/areamgr/answer_writer.h"

namespace norva {

inline constexpr std::string_view kAreaMgrHelpFile = "AREAMGR.HLP";
inline constexpr std::string_view kHelpSubject = "Norva AreaMgr information";
inline constexpr size_t kMaxHelpFileBytes = 32767;
// Two-line form of an entry: the comment on the second line after this many blanks.
inline constexpr size_t kListCommentIndent = 28;   // LIST and the uplink list
inline constexpr size_t kQueryCommentIndent = 26;  // QUERY and UNLINKED

// An area an uplink offers (an entry of its BCL file).
struct UplinkOfferedArea {
  std::string tag;
  std::string description;
};

// The areas of one uplink's readable BCL file.
struct UplinkOffer {
  int uplink = 0;  // index into Config::uplinks
  std::vector<UplinkOfferedArea> areas;
};

// LIST: every "Active", not "Local" area that shares a group with the node
// or lists it, by group (the lowest group letter) and then in area file
// order, with a mark for the node's link, the explanations of the marks
// used and the count of connected areas.
std::vector<AnswerPage> buildAreaList(const NodeRecord& node, const Config& config,
                                      std::span<const AreaRecord> areas);

// The areas that the uplinks sharing a group with the node offer and that
// are not in the area file (tags compared ignoring ASCII case). Tags that
// no area could have (over 50 characters, control characters) are left
// out; descriptions are cut to 50 characters, control characters made
// blanks. Empty when no such area is offered: then nothing is sent.
std::vector<AnswerPage> buildUplinkAreaList(const NodeRecord& node, const Config& config,
                                            std::span<const AreaRecord> areas,
                                            std::span<const UplinkOffer> offers);

// QUERY: the "Active", not "Local" areas, in area file order, that list the
// node in an entry that is not locked.
std::vector<AnswerPage> buildConnectedList(const NodeRecord& node,
                                           std::span<const AreaRecord> areas);

// UNLINKED: the "Active", not "Local", "AreaFix" areas that share a group
// with the node and do not list it, in area file order.
std::vector<AnswerPage> buildUnlinkedList(const NodeRecord& node,
                                          std::span<const AreaRecord> areas);

// The help answer from AREAMGR.HLP of the system directory (at most 32767
// bytes, up to a NUL byte); nothing when the file does not exist. A file
// that exists but cannot be read is logged and nothing is sent.
std::vector<uint32_t> sendHelp(const NodeRecord& node, const AreaMgrAnswerContext& context);

// LIST, then the uplink list when "Uplink Areas List" is set and an uplink
// offers an area. The numbers of the files written.
std::vector<uint32_t> sendAreaList(const NodeRecord& node, const Config& config,
                                   std::span<const AreaRecord> areas,
                                   std::span<const UplinkOffer> offers,
                                   const AreaMgrAnswerContext& context);
std::vector<uint32_t> sendUplinkAreaList(const NodeRecord& node, const Config& config,
                                         std::span<const AreaRecord> areas,
                                         std::span<const UplinkOffer> offers,
                                         const AreaMgrAnswerContext& context);
std::vector<uint32_t> sendConnectedList(const NodeRecord& node, std::span<const AreaRecord> areas,
                                        const AreaMgrAnswerContext& context);
std::vector<uint32_t> sendUnlinkedList(const NodeRecord& node, std::span<const AreaRecord> areas,
                                       const AreaMgrAnswerContext& context);

}  // namespace norva
