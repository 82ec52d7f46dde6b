/*
 * Reads an uplink's areas file in its three forms, either to search it for one tag or to list
 * every area it names. Both entry points share the token and named-line scanners for the two text
 * forms and use BclReader for the BCL form; each scanner walks the bytes once and stops as soon as
 * its visitor returns false. listUplinkAreas filters each tag through usableTag and the area cap
 * and counts what it rejects, while findUplinkArea compares tags without that filter.
 * findBclUplink matches a BCL header's origin against the uplinks, and uplinkAreaFilePath builds
 * the areas file's path.
 */
#include "mailproc/areamgr/uplink_area_list.h"

#include <algorithm>

#include "common/le.h"
#include "mailproc/areamgr/request_reader.h"
#include "platform/ascii_case.h"

namespace norva {
namespace {

bool isLineEnd(char c) { return c == '\r' || c == '\n'; }
bool isBlank(char c) { return c == ' ' || c == '\t'; }
// Whitespace as the C library knows it: blanks and the line and page ends.
bool isWhite(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
// Control bytes are those below space plus DEL; bytes above 0x7F count as text, so descriptions
// may hold them.
bool isControl(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u < 0x20 || u == 0x7F;
}

bool usableTag(std::string_view tag) {
  // A tag longer than kMaxAreaTagLength, or one that classifyAreaTag does not rate as kTag, is
  // refused.
  return tag.size() <= kMaxAreaTagLength && classifyAreaTag(tag) == AreaTagVerdict::kTag;
}

std::string_view asText(std::span<const uint8_t> file) {
  return std::string_view(reinterpret_cast<const char*>(file.data()), file.size());
}

// Calls visit(token) for each whitespace-separated token of text until it
// returns false.
template <class Visit>
void forEachToken(std::string_view text, Visit visit) {
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && isWhite(text[i])) ++i;
    const size_t start = i;
    while (i < text.size() && !isWhite(text[i])) ++i;
    // A pass that reaches the end while skipping whitespace gives an empty run, which is not
    // visited.
    if (i > start && !visit(text.substr(start, i - start))) return;
  }
}

// Calls visit(tag, description) for each line whose first token is followed
// by whitespace, a line end or the end of the file, until it returns false.
template <class Visit>
void forEachNamedLine(std::string_view text, Visit visit) {
  size_t i = 0;
  while (i < text.size()) {
    size_t end = i;
    while (end < text.size() && !isLineEnd(text[end])) ++end;
    const std::string_view line = text.substr(i, end - i);
    // Stepping one byte past the line end makes a CR LF pair yield an empty line between them,
    // which the t == 0 check then skips.
    i = end + 1;
    size_t t = 0;
    while (t < line.size() && !isWhite(line[t])) ++t;
    if (t == 0) continue;  // a line that begins with whitespace names no area
    // Only spaces and tabs are skipped before the description; any other whitespace, such as a
    // form feed, is a control character and ends the description at once.
    size_t d = t;
    while (d < line.size() && isBlank(line[d])) ++d;
    size_t e = d;
    while (e < line.size() && !isControl(line[e]) && e - d < kMaxBclDescriptionLength) ++e;
    // The description stops at the first control character or after kMaxBclDescriptionLength
    // bytes: the line "ECHO  Talk\tabout" gives the tag ECHO and the description Talk, because the
    // tab ends it.
    if (!visit(line.substr(0, t), line.substr(d, e - d))) return;
  }
}

}  // namespace

bool findUplinkArea(std::span<const uint8_t> file, uint8_t fileType, std::string_view tag,
                    std::string& description) {
  description.clear();
  bool found = false;
  switch (fileType) {
    case kUplinkFileRandom:
      forEachToken(asText(file), [&](std::string_view token) {
        // found holds the result for the last token visited, which is the match when the scan
        // stopped early.
        found = platform::equalsIgnoringAsciiCase(token, tag);
        return !found;
      });
      return found;
    case kUplinkFileNameDescription:
      forEachNamedLine(asText(file), [&](std::string_view name, std::string_view text) {
        // Unlike the random form, the name must match the tag exactly, case included.
        found = name == tag;
        if (found) description.assign(text);
        return !found;
      });
      return found;
    case kUplinkFileBcl: {
      BclReader reader;
      // A refused header ends the search with no match.
      if (!reader.open(file)) return false;
      BclArea area;
      while (reader.next(area)) {
        if (area.tag == tag) {
          description = std::move(area.description);
          return true;
        }
      }
      return false;
    }
    default:
      return false;
  }
}

UplinkAreaList listUplinkAreas(std::span<const uint8_t> file, uint8_t fileType) {
  UplinkAreaList list;
  const auto take = [&list](std::string_view tag, std::string_view description, uint32_t flags) {
    // Unusable tags are counted before the cap is checked, so they never take up room in the list.
    if (!usableTag(tag)) {
      ++list.unsafeTags;
      return;
    }
    // Once kMaxUplinkListAreas areas are held, each further usable tag is only counted in
    // droppedAreas.
    if (list.areas.size() >= kMaxUplinkListAreas) {
      ++list.droppedAreas;
      return;
    }
    list.areas.push_back(BclArea{std::string(tag), std::string(description), flags});
  };
  switch (fileType) {
    case kUplinkFileRandom:
      forEachToken(asText(file), [&](std::string_view token) {
        take(token, {}, 0);
        return true;
      });
      break;
    case kUplinkFileNameDescription:
      forEachNamedLine(asText(file), [&](std::string_view name, std::string_view text) {
        take(name, text, 0);
        return true;
      });
      break;
    case kUplinkFileBcl: {
      BclReader reader;
      if (!reader.open(file)) {
        list.error = reader.error();
        break;
      }
      BclArea area;
      while (reader.next(area)) take(area.tag, area.description, area.flags);
      // Tags the BCL reader skipped itself are added to the same count as those take refused.
      list.unsafeTags += reader.skippedTags();
      // The reader's error is copied whether or not reading stopped early.
      list.error = reader.error();
      break;
    }
    default:
      list.error = "unknown areas file type " + std::to_string(fileType);
      break;
  }
  return list;
}

platform::Expected<int> findBclUplink(std::span<const uint8_t> file,
                                      std::span<const UplinkRecord> uplinks) {
  BclReader reader;
  // Only the header is handed to the reader, at most kBclHeaderSize bytes, so the entries are not
  // parsed here.
  if (!reader.open(file.first(std::min(file.size(), kBclHeaderSize)))) {
    return platform::Error{.reason = reader.error()};
  }
  const NodeAddress& origin = reader.origin();
  for (size_t i = 0; i < uplinks.size(); ++i) {
    const UplinkRecord& uplink = uplinks[i];
    // Uplinks of other file types and those with zone 0 are never matched; the first matching
    // uplink in order wins.
    if (uplink.fileType != kUplinkFileBcl || uplink.address.zone == 0) continue;
    if (uplink.address.zone == origin.zone && uplink.address.net == origin.net &&
        uplink.address.node == origin.node && uplink.address.point == origin.point) {
      return static_cast<int>(i);
    }
  }
  return platform::Error{.reason = "origin " + formatAddress(origin) +
                                   " is no uplink with a BCL areas file"};
}

std::string uplinkAreaFilePath(const std::string& systemDir, const UplinkRecord& uplink) {
  const std::string_view name = fieldText(uplink.fileName);
  // Names that are empty, "." or "..", or that hold '/', '\' or ':', are refused, so any returned
  // path lies directly in systemDir.
  if (name.empty() || name == "." || name == ".." ||
      name.find_first_of("/\\:") != std::string_view::npos) {
    return {};
  }
  return systemDir + std::string(name);
}

}  // namespace norva
