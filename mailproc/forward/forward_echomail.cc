/*
 * Forwards one echomail message. forwardSet takes the sender out of the area's export map, and
 * rebuildControlLines lists the entries still in it. buildSeenByPath writes SEEN-BY and PATH for
 * those entries, and the entries it marks as already seen are dropped. writeEchomail then writes
 * the packets for what is left. A received message with nobody to forward to only has its SEEN-BY
 * lines settled.
 */
#include "mailproc/forward/forward_echomail.h"

#include <span>
#include <string_view>
#include <vector>

#include "common/area_record.h"
#include "common/text_lines.h"
#include "mailproc/dupes/dupes.h"
#include "mailproc/forward/forward_set.h"
#include "mailproc/forward/seenby_links.h"
#include "mailproc/tables/area_base.h"
#include "mailproc/outbound/packet_writer.h"
#include "mailproc/session/mail_session.h"
#include "mailproc/tables/mail_tables.h"

namespace norva {

namespace {

// Rebuilds SEEN-BY and PATH for the systems of the forward set; a system
// already in SEEN-BY ("Use SeenBy") leaves the set.
void rebuildControlLines(ForwardLists& work, const MailTables& tables, MessageRecord& message,
                         int area, ForwardSet& set) {
  // All linked entries are listed with no skip; the map test below leaves out the sender, whose
  // bits forwardSet cleared.
  collectSeenByLinks(tables, area, -1, work.links, work.entries);
  work.forwarded.clear();
  work.forwardedEntries.clear();
  for (size_t i = 0; i < work.links.size(); ++i) {
    const uint16_t e = work.entries[i];
    // Two bits per entry, four entries per byte: entry 6 is bits 4-5 of byte 1, and zero means it
    // does not get the message.
    if (((set.map[e / 4] >> (e % 4 * 2)) & 3) == 0) continue;
    work.forwarded.push_back(work.links[i]);
    work.forwardedEntries.push_back(e);
  }
  buildSeenByPath(message, work.lines, seenByArea(tables, area), work.forwarded);
  for (size_t i = 0; i < work.forwarded.size(); ++i) {
    // Entries that buildSeenByPath marked as already seen have their bits cleared, so
    // writeEchomail skips them and the receiver count drops.
    if (!work.forwarded[i].alreadySeen) continue;
    const uint16_t e = work.forwardedEntries[i];
    set.map[e / 4] = static_cast<uint8_t>(set.map[e / 4] & ~(3 << (e % 4 * 2)));
    --set.receivers;
  }
}

}  // namespace

ForwardResult forwardEchomail(MailSession& session, MessageRecord& message, int area,
                              const NodeAddress& origin, ForwardKind kind) {
  MailTables& tables = session.tables;
  const AreaEntry& entry = tables.areas[static_cast<size_t>(area)];
  ForwardSet set = forwardSet(tables, area, origin);
  // Only a received message stops here; a local one gets its lines and is written even with no
  // receiver.
  if (set.receivers <= 0 && kind == ForwardKind::kReceived) {
    settleUnforwardedSeenBy(message, entry);
    return ForwardResult::kNobody;
  }
  rebuildControlLines(session.forward, tables, message, area, set);
  if (writeEchomail(session.outbound, tables, message, (entry.options & kAreaTinySeenBy) != 0,
                    set.map) != 0) {
    return ForwardResult::kFailed;
  }
  // The signature is recorded only after the packets were written, so a failed write leaves none.
  if (kind == ForwardKind::kLocal) recordSignature(session.dupes, message, entry.tagCrc);
  return set.receivers > 0 ? ForwardResult::kWritten : ForwardResult::kNobody;
}

void settleUnforwardedSeenBy(MessageRecord& message, const AreaEntry& area) {
  std::span<char> text(message.text);
  const bool keep = (area.options & kAreaImpSeenBy) != 0;
  const bool asKludge = keep && areaBase(area) != AreaBase::Jam;
  // Without "Imp. SeenBy" each line is deleted and the search resumes at the same offset, where
  // the next line now starts. With it, the search goes on past the line's end so the same line is
  // not found again. A failed insert or a line with no end stops the loop and leaves later lines
  // as they are.
  size_t at = findLine(text, "SEEN-BY: ");
  while (at != kNoLine) {
    if (!keep) {
      deleteLine(text, at);
    } else {
      if (asKludge && !insertText(text, at, "\x01")) return;
      const size_t end = findLineEnd(textView(text), at);
      if (end == std::string_view::npos) return;
      at = end + 1;
    }
    at = findLine(text, "SEEN-BY: ", at);
  }
}

void appendControlLinesFor(ControlLists& lists, const MailTables& tables, MessageRecord& message,
                           int area, const NodeAddress& node) {
  // A single link, not fakenet and not yet seen.
  SeenByLink link{node, false, false};
  buildSeenByPath(message, lists, seenByArea(tables, area), std::span<SeenByLink>(&link, 1));
  (void)appendText(message.text, textView(message.seenByLines));
  (void)appendText(message.text, textView(message.pathLines));
  // Zeroing the first byte empties each buffer, so the next rebuild starts from nothing.
  message.seenByLines[0] = '\0';
  message.tinySeenByLines[0] = '\0';
  message.pathLines[0] = '\0';
}

}  // namespace norva
