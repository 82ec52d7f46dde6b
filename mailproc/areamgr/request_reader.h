// The AreaMgr robot's reading of a request: the robot names, the password
// in the subject, the subject switches, the "%FROM" line, the commands and
// the area lines of the text. Reading touches no file and no run state; it
// turns the message into an AreaMgrRequest that the processing acts on.
//
// The text comes from another system and is read as hostile: every list
// the reading fills has a fixed upper bound, a line of any length costs
// time in proportion to its length and nothing more, and a tag that could
// not name an area (control characters, path separators, a leading
// command character) never becomes an entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/address.h"
#include "common/node_record.h"

namespace norva {

inline constexpr size_t kMaxAreaRequests = 5124;    // entries of the request list
inline constexpr size_t kMaxUnknownAreaTags = 128;  // distinct tags not in the area table
inline constexpr size_t kMaxRequestCommands = 256;  // '%' lines kept, bad ones included
inline constexpr size_t kMaxAreaTagLength = 50;
inline constexpr size_t kMaxAreaMgrPasswordLength = 16;
inline constexpr size_t kMinAreaMgrPasswordLength = 5;  // a shorter new password is ignored
inline constexpr size_t kMaxPacketPasswordLength = 8;
inline constexpr size_t kBadCommandTextLength = 10;
inline constexpr std::string_view kUnknownAreaTag = "[unknown area]";
// A rescan count that was not given: the "RESCAN" count, the configuration's
// defaultRescan or all messages, in that order, stand in for it.
inline constexpr int32_t kRescanCountNone = -1;
// Numbers in a request (counts, days) saturate here.
inline constexpr int32_t kMaxRequestNumber = 65535;
// The compression method of a request that names no known method.
inline constexpr int kUnknownMethod = -1;

// After leading blanks the to-name begins with "AREAFIX", "AREAMGR",
// "AREALINK", "ECHOMGR" or "NORVA", ASCII case ignored.
bool isRobotName(std::string_view toName);

// The first word of the subject (up to the first blank) equals the node's
// AreaMgr password, ASCII case ignored. An empty password never matches.
bool areaMgrPasswordMatches(std::string_view subject, const NodeRecord& node);

// The method code (kArcARC .. kArcJAR) of a three-letter method name ("ARC",
// "ZIP", "LZH", "PAK", "ZOO", "ARJ", "SQZ", "CUS", "UC2", "RAR", "JAR"),
// ASCII case ignored, or kUnknownMethod.
int archiveMethodByName(std::string_view name);

// The tag token of an area line: the text up to the first blank or comma,
// cut at kMaxAreaTagLength characters. A "/R" that no letter or digit
// follows also ends it, so "ECHO/R" names ECHO with a rescan mark.
std::string_view cutAreaTagToken(std::string_view text);

enum class AreaTagVerdict : uint8_t {
  kTag,
  kEmpty,     // nothing to name
  kWildcard,  // holds '?' or '*': ignored without a report line
  // A control character (below 0x20 or 0x7F), a path separator ('/', '\'),
  // only dots, or a first character that another robot would read as a
  // command or a request prefix ('%', '+', '-', '=', ';', '>'). Such a tag
  // can be no area here, could not be a JAM base name inside the message
  // base directory, and forwarded to an uplink it would be a command there;
  // it is ignored and counted, never echoed into an answer or the log.
  kUnsafe,
};
AreaTagVerdict classifyAreaTag(std::string_view token);

// The tags named in one request: an area of the area table keeps its own
// tag; other tags are kept upper-cased, at most kMaxUnknownAreaTags distinct
// ones, and every later one becomes kUnknownAreaTag.
class AreaTagInterner {
 public:
  // areaTags: the area table's tags in its order (sorted by tag, ASCII case
  // ignored); the interner keeps the span, not a copy.
  explicit AreaTagInterner(std::span<const std::string_view> areaTags);

  // The tag of a token already cut by cutAreaTagToken; empty when the token
  // yields no tag (classifyAreaTag is not kTag).
  std::string intern(std::string_view token);

  size_t unknownCount() const { return unknown_.size(); }

 private:
  std::span<const std::string_view> areaTags_;
  std::vector<std::string> unknown_;
};

enum class AreaRequestKind : uint8_t { kConnect, kDisconnect, kRescanOnly };

// The result of an entry after processing; kPending until then.
enum class AreaRequestStatus : uint8_t {
  kPending,
  kAdded,
  kAlreadyActive,
  kRemoved,
  kNotActive,
  kNotFound,
  kNotAllowed,
  kRescanRequested,
  kRescanNotAllowed,
  kForwarded,           // " requested"
  kNotAvailableUplink,  // " not available from uplink"
  kExportListFull,      // a connect refused: the area's export list is full
};

struct AreaRequestEntry {
  std::string tag;  // the area's own tag, an upper-cased unknown one, or kUnknownAreaTag
  AreaRequestKind kind = AreaRequestKind::kConnect;
  AreaRequestStatus status = AreaRequestStatus::kPending;
  bool rescan = false;                     // a connect with "/R" or ",R"
  int32_t rescanCount = kRescanCountNone;  // its "=n" or ":n"
  int8_t uplink = -1;                      // 0..31 once forwarded
};

enum class AreaMgrCommandKind : uint8_t {
  kCompress,        // number: method code or kUnknownMethod
  kPassword,        // text: the new AreaMgr password, cut and upper-cased
  kPacketPassword,  // text: the new packet password, cut and upper-cased
  kAutoBcl,         // number: days, 0 = off
  kHelp,
  kList,
  kBlist,  // also "%LIST,B"
  kQuery,
  kUnlinked,
  kRescan,  // number: count or kRescanCountNone
  kActive,
  kPassive,
  kNotify,      // number: 1 on, 0 off
  kConnectAll,  // rescan and number: "/R" and its count
  kDisconnectAll,
  kFrom,  // see AreaMgrRequest::from
  kBad,   // text: the line's first ten characters, upper-cased, controls as '?'
};

struct AreaMgrCommand {
  AreaMgrCommandKind kind = AreaMgrCommandKind::kBad;
  int32_t number = 0;
  bool rescan = false;
  std::string text;
  friend bool operator==(const AreaMgrCommand&, const AreaMgrCommand&) = default;
};

// The first "%FROM" line above the end of the request; it counts also when
// the command list has no room left.
struct AreaMgrFromLine {
  bool present = false;
  bool valid = false;   // it holds at least zone, net and node
  NodeAddress address;  // all zeros unless valid
};

// The second word of the subject, when it begins with '-' or '/'.
struct AreaMgrSubjectSwitches {
  int compression = kUnknownMethod;  // a method named whole: "-ZIP"
  char answer = 0;                   // 'H', 'L', 'Q' or 'U': "-L"
};

struct AreaMgrRequest {
  std::vector<AreaMgrCommand> commands;   // in the order of the text
  std::vector<AreaRequestEntry> entries;  // sorted by tag, ASCII case ignored
  AreaMgrFromLine from;
  AreaMgrSubjectSwitches switches;
  bool rescanAsked = false;  // "%RESCAN", a "/R", "%+ALL/R" or a "=" line
  bool noteLine = false;     // a line anywhere begins "%NOTE": the request is kept
  // What the bounds dropped and the tags that cannot be area tags; the
  // processing logs them so that nothing is dropped unseen.
  uint32_t unsafeTags = 0;
  uint32_t droppedEntries = 0;   // new tags beyond kMaxAreaRequests
  uint32_t droppedCommands = 0;  // '%' lines beyond kMaxRequestCommands
};

struct AreaMgrReadContext {
  uint16_t mgrOptions = 0;                     // Config::mgrOptions: the "Allow %..." switches
  std::span<const std::string_view> areaTags;  // the area table's tags, in its order
};

// Reads the subject's switches and the text's lines. Lines end at CR, LF
// or soft CR (0x8D); leading blanks are skipped; reading stops at a line
// that begins "---", "..." or "%NOTE"; empty lines and lines beginning with
// the byte 1, ';' or '>' are skipped. A '%' line that names no command,
// one whose keyword is followed by a letter or digit, or one whose
// "Allow %..." switch is off, is a bad command (kBad).
AreaMgrRequest readAreaMgrRequest(std::string_view subject, std::string_view text,
                                  const AreaMgrReadContext& context);

}  // namespace norva
