/*
 * Answers, from an area's export map, who may write into it and which entry a message is charged
 * to. checkSender finds the first entry of the origin that may send, and findSenderEntry finds the
 * first one linked at all. Both scan entries in index order. The kludge helpers build the control
 * lines that a bad message carries.
 */
#include "mailproc/toss/echomail_links.h"

#include <algorithm>
#include <span>

#include "common/address.h"
#include "common/text_lines.h"
#include "mailproc/session/mail_session.h"

namespace norva {

namespace {

size_t entryCount(const MailTables& tables) {
  // Capping the scan at kExportEntryLimit keeps the reads inside the area's kExportMapSize bytes
  // of map.
  return std::min(tables.exportEntries.size(), static_cast<size_t>(kExportEntryLimit));
}

}  // namespace

SenderCheck checkSender(MailSession& session, int area, const NodeAddress& origin) {
  const MailTables& tables = session.tables;
  const AreaEntry& entry = tables.areas[static_cast<size_t>(area)];
  SenderCheck check;
  for (size_t e = 0; e < entryCount(tables); ++e) {
    const uint8_t value = exportMapValue(tables, static_cast<size_t>(area), e);
    // Only values 1 and 2 may send. A read-only link (3) is skipped, so such a sender is treated
    // like an unconnected one.
    if ((value == kLinkedBoth || value == kLinkedWriteOnly) &&
        sameSender(tables.exportEntries[e].address, origin)) {
      check.sendEntry = static_cast<int>(e);
      break;
    }
  }
  // With no sending entry, only an area with kAreaSecurity refuses. Without that option the sender
  // passes with sendEntry -1.
  if (check.sendEntry < 0) {
    if ((entry.options & kAreaSecurity) != 0) check.kind = SenderCheck::kNotConnected;
    return check;
  }
  const NodeRecord* node = tables.exportEntries[static_cast<size_t>(check.sendEntry)].node;
  // A null node falls back to the default record's write level. For example, node level 10 against
  // area level 20 gives kNoWriteAccess, while equal levels pass.
  const uint16_t writeLevel = node != nullptr ? node->writeLevel : tables.defaultNode.writeLevel;
  if (writeLevel < entry.writeLevel) check.kind = SenderCheck::kNoWriteAccess;
  return check;
}

int findSenderEntry(MailSession& session, int area, const NodeAddress& origin) {
  const MailTables& tables = session.tables;
  for (size_t e = 0; e < entryCount(tables); ++e) {
    // Unlike checkSender, any nonzero value matches, so a read-only link is found here.
    if (exportMapValue(tables, static_cast<size_t>(area), e) != kNotLinked &&
        sameSender(tables.exportEntries[e].address, origin)) {
      return static_cast<int>(e);
    }
  }
  return -1;
}

std::string securityViolationKludge(MailSession& session, const SenderCheck& check,
                                    const NodeAddress& origin) {
  // sendEntry is valid only for kNoWriteAccess, so only that text names the entry's address. Every
  // other kind names the origin.
  if (check.kind == SenderCheck::kNoWriteAccess) {
    const NodeAddress& address =
        session.tables.exportEntries[static_cast<size_t>(check.sendEntry)].address;
    return "\x01NORVA BAD: " + formatAddress(address) + " has no write access to area\r";
  }
  return "\x01NORVA BAD: " + formatAddress(origin) + " is not connected to this area\r";
}

void insertBadMessageKludges(MessageRecord& message, const NodeAddress& packetOrigin,
                             const NodeAddress& packetDestination) {
  std::span<char> text(message.text);
  insertAfterLines(text, "\x01NORVA DEST: " + formatAddress(packetDestination) + "\r", 1);
  insertAfterLines(text, "\x01NORVA SRC: " + formatAddress(packetOrigin) + "\r", 1);
}

}  // namespace norva
