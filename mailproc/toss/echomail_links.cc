#include "mailproc/toss/echomail_links.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "common/address.h"
#include "common/run.h"
#include "common/seenby_path.h"
#include "common/text_lines.h"
#include "mailproc/session/mail_session.h"
#include "mailproc/tables/seenby_links.h"

namespace norva {

namespace {

size_t entryCount(const MailTables& tables) {
  return std::min(tables.exportEntries.size(), static_cast<size_t>(kExportEntryLimit));
}

}  // namespace

bool sameSender(const NodeAddress& a, const NodeAddress& b) {
  return a.net == b.net && a.node == b.node && a.point == b.point;
}

SenderCheck checkSender(MailSession& session, int area, const NodeAddress& origin) {
  const MailTables& tables = session.tables;
  const AreaEntry& entry = tables.areas[static_cast<size_t>(area)];
  SenderCheck check;
  for (size_t e = 0; e < entryCount(tables); ++e) {
    const uint8_t value = exportMapValue(tables, static_cast<size_t>(area), e);
    if ((value == kLinkedBoth || value == kLinkedWriteOnly) &&
        sameSender(tables.exportEntries[e].address, origin)) {
      check.sendEntry = static_cast<int>(e);
      break;
    }
  }
  if (check.sendEntry < 0) {
    if ((entry.options & kAreaSecurity) != 0) check.kind = SenderCheck::kNotConnected;
    return check;
  }
  const NodeRecord* node = tables.exportEntries[static_cast<size_t>(check.sendEntry)].node;
  const uint16_t writeLevel = node != nullptr ? node->writeLevel : tables.defaultNode.writeLevel;
  if (writeLevel < entry.writeLevel) check.kind = SenderCheck::kNoWriteAccess;
  return check;
}

int findSenderEntry(MailSession& session, int area, const NodeAddress& origin) {
  const MailTables& tables = session.tables;
  for (size_t e = 0; e < entryCount(tables); ++e) {
    if (exportMapValue(tables, static_cast<size_t>(area), e) != kNotLinked &&
        sameSender(tables.exportEntries[e].address, origin)) {
      return static_cast<int>(e);
    }
  }
  return -1;
}

std::string securityViolationKludge(MailSession& session, const SenderCheck& check,
                                    const NodeAddress& origin) {
  if (check.kind == SenderCheck::kNoWriteAccess) {
    const NodeAddress& address =
        session.tables.exportEntries[static_cast<size_t>(check.sendEntry)].address;
    return "\x01NORVA BAD: " + formatAddress(address) + " has no write access to area\r";
  }
  return "\x01NORVA BAD: " + formatAddress(origin) + " is not connected to this area\r";
}

ForwardSet forwardSet(MailSession& session, int area, const NodeAddress& origin) {
  const MailTables& tables = session.tables;
  ForwardSet set;
  const uint8_t* map = exportMap(tables, static_cast<size_t>(area));
  std::copy(map, map + kExportMapSize, set.map.begin());
  set.receivers = tables.areas[static_cast<size_t>(area)].exportCount;
  for (size_t e = 0; e < entryCount(tables); ++e) {
    if (!sameSender(tables.exportEntries[e].address, origin)) continue;
    uint8_t& byte = set.map[e / 4];
    const int shift = static_cast<int>(e % 4 * 2);
    if (((byte >> shift) & 3) != 0) {
      byte = static_cast<uint8_t>(byte & ~(3 << shift));
      --set.receivers;
    }
  }
  return set;
}

// Rebuilds SEEN-BY and PATH for the systems of the forward set; a system
// already in SEEN-BY ("Use SeenBy") leaves the set.
void rebuildControlLines(MailSession& session, MessageRecord& message, int area, ForwardSet& set) {
  ForwardLists& work = session.forward;
  std::vector<SeenByLink>& links = work.links;
  std::vector<uint16_t>& entries = work.entries;
  collectSeenByLinks(session.tables, area, -1, links, entries);
  std::vector<SeenByLink>& forwarded = work.forwarded;
  std::vector<uint16_t>& forwardedEntries = work.forwardedEntries;
  forwarded.clear();
  forwardedEntries.clear();
  for (size_t i = 0; i < links.size(); ++i) {
    const uint16_t e = entries[i];
    if (((set.map[e / 4] >> (e % 4 * 2)) & 3) == 0) continue;
    forwarded.push_back(links[i]);
    forwardedEntries.push_back(e);
  }
  std::unique_ptr<ControlLists> local;
  ControlLists* lists = run().controlLists.get();
  if (lists == nullptr) {
    local = std::make_unique<ControlLists>();
    lists = local.get();
  }
  buildSeenByPath(message, *lists, seenByArea(session.tables, area), forwarded);
  for (size_t i = 0; i < forwarded.size(); ++i) {
    if (!forwarded[i].alreadySeen) continue;
    const uint16_t e = forwardedEntries[i];
    set.map[e / 4] = static_cast<uint8_t>(set.map[e / 4] & ~(3 << (e % 4 * 2)));
    --set.receivers;
  }
}

void insertBadMessageKludges(MessageRecord& message, const NodeAddress& packetOrigin,
                             const NodeAddress& packetDestination) {
  std::span<char> text(message.text);
  insertAfterLines(text, "\x01NORVA DEST: " + formatAddress(packetDestination) + "\r", 1);
  insertAfterLines(text, "\x01NORVA SRC: " + formatAddress(packetOrigin) + "\r", 1);
}

void settleUnforwardedSeenBy(MessageRecord& message, const AreaEntry& area) {
  std::span<char> text(message.text);
  const bool keep = (area.options & kAreaImpSeenBy) != 0;
  const bool asKludge = keep && area.jamPath[0] == '\0';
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

void prepareJamText(MessageRecord& message, const AreaEntry& area, bool removeReplyPrefix) {
  std::span<char> text(message.text);
  if ((area.options & kAreaImpSeenBy) != 0) {
    (void)appendText(text, textView(message.seenByLines));
  }
  (void)appendText(text, textView(message.pathLines));
  if (textStartsWith(text, "AREA:")) deleteLine(text, 0);
  if (removeReplyPrefix) {
    const size_t skip = stripReplyPrefix(textView(message.subject));
    if (skip > 0) eraseText(std::span<char>(message.subject), 0, skip);
  }
}

}  // namespace norva
