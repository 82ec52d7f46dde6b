/*
 * Reads a message's area line and maps its tag to an area index. It returns kAreaNetmail when the
 * text has no area line, and kAreaBad, after a console note, when the tag is empty, unknown, local
 * or inactive. A leading byte 1 before "AREA:" is removed from the text. A tag found only as an
 * alias has its area line rewritten with the current tag. Unknown tags are added to newAreas.
 */
#include "mailproc/toss/find_area.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "common/area_record.h"
#include "common/console.h"
#include "common/text_lines.h"
#include "mailproc/session/mail_session.h"
#include "mailproc/tables/area_lookup.h"
#include "mailproc/tables/mail_tables.h"

namespace norva {

namespace {

constexpr std::string_view kAreaPrefix = "AREA:";
constexpr size_t kMaxTagLength = 50;
// The first bytes of a text that hold its area line: the prefix, a few
// blanks and the longest tag. A text is measured whole only when its area
// line has more blanks than that.
constexpr size_t kAreaLineWindow = 1 + kAreaPrefix.size() + 9 + kMaxTagLength;

}  // namespace

int findMessageArea(MailSession& session, MessageRecord& record, const NodeAddress& origin, int aka,
                    std::vector<BadEchoRecord>& newAreas) {
  std::span<char> text(record.text);
  // The window is cut to the text's size for short texts.
  const std::span<const char> window = text.first(std::min(kAreaLineWindow, text.size()));
  std::string_view view = textView(window);
  if (view.starts_with("\x01"
                       "AREA:")) {
    // The byte 1 is removed from the message text itself, and the view is taken again over the
    // shifted bytes.
    eraseText(text, 0, 1);
    view = textView(window);
  } else if (!view.starts_with(kAreaPrefix)) {
    return kAreaNetmail;
  }

  size_t pos = kAreaPrefix.size();
  while (pos < view.size() && view[pos] == ' ') ++pos;
  // The whole text is measured when the view fills the window and fewer than 50 bytes follow the
  // blanks. For example, the window is 65 bytes; with 12 blanks the tag starts at 17, and 17 + 50
  // exceeds 65.
  if (view.size() == window.size() && pos + kMaxTagLength > view.size()) {
    view = textView(text);  // the tag may reach beyond the window
    while (pos < view.size() && view[pos] == ' ') ++pos;
  }
  // The tag is at most 50 bytes, cut at the first CR and then at the first blank. For example,
  // "AREA: FOO BAR\r" gives "FOO".
  std::string tag(view.substr(pos, kMaxTagLength));
  if (const size_t cr = tag.find(kCr); cr != std::string::npos) tag.resize(cr);
  if (const size_t blank = tag.find(' '); blank != std::string::npos) tag.resize(blank);
  if (tag.empty()) {
    writeText("Message has no valid area tag ");
    return kAreaBad;
  }

  MailTables& tables = session.tables;
  int index = findAreaByTag(tables, tag);
  if (index == kAreaNotFound) {
    index = findAreaByAlias(tables, tag);
    if (index != kAreaNotFound) {
      tag = tables.areas[index].tag;
      // The first line is replaced, so the message text now names the area by its current tag.
      deleteLine(text, 0);
      insertAtStart(text, "AREA:" + tag + "\r");
    }
  }

  if (index == kAreaNotFound) {
    writeText("Unknown area: ");
    writeText(tag);
    writeChar(' ');
    // The unknown tag is recorded together with the sender and the AKA.
    addBadEcho(newAreas, tag, origin, static_cast<uint16_t>(aka));
    return kAreaBad;
  }
  const AreaEntry& area = tables.areas[index];
  // A local area refuses the message before the active flag is checked.
  if ((area.options & kAreaLocal) != 0) {
    writeText("Area is local: ");
    writeText(tag);
    writeChar(' ');
    return kAreaBad;
  }
  if ((area.options & kAreaActive) == 0) {
    writeText("Area is not active: ");
    writeText(tag);
    writeChar(' ');
    return kAreaBad;
  }
  return index;
}

}  // namespace norva
