/*
 * Adds the kludge lines of a message the tools program writes, and writes netmail records as
 * final, local *.MSG files. Before writing, writeToolsNetmail picks the origin AKA, applies
 * fakenet form and sets the attach attributes. It calls addPostKludges only after origin and
 * destination are set, because the MSGID and point lines read them.
 */
#include "tools/tools_netmail.h"

#include "common/config.h"
#include "common/kludges.h"
#include "common/log.h"
#include "common/node_record.h"
#include "common/run.h"
#include "common/stored_message.h"
#include "common/text_lines.h"
#include "platform/clock.h"

namespace norva {

void addPostKludges(MessageRecord& record, bool netmail) {
  std::span<char> text(record.text);
  // Each line is put at the front, so later insertions come first: among these, FMPT precedes
  // TOPT, then MSGID, with PID last.
  insertAtStart(text, "\x01PID: TolvikX 1.60\r");
  insertAtStart(text, "\x01MSGID: " + formatAddress(record.origin) +
                          format(" %08lx\r", static_cast<unsigned long>(nextSerial())));
  if (!netmail) return;
  if (record.destination.point != 0) {
    insertAtStart(text, format("\x01TOPT %u\r", unsigned(record.destination.point)));
  }
  if (record.origin.point != 0) {
    insertAtStart(text, format("\001FMPT %u\r", unsigned(record.origin.point)));
  }
  addIntl(record);
}

int64_t writeToolsNetmail(MessageRecord& record, int aka, const NodeAddress& destination,
                          uint8_t capability, int attachStatus) {
  const Config& config = run().config;
  // aka is shifted by one for selectAka, so the automatic choice -1 is passed as 0.
  record.origin = config.akaList[selectAka(destination, aka + 1)].address;
  record.destination = destination;
  // Only bit 0 of capability is compared.
  if ((capability & 1) == kCapabilityStoneAge && isPointOfOwnNode(destination)) {
    toFakenetForm(record.origin);
    toFakenetForm(record.destination);
  }
  addPostKludges(record, true);
  if (attachStatus != kNoAttachStatus) {
    // An attach status replaces the caller's attribute; for example kOutStatusCrashDirect adds
    // Crash and a FLAGS DIR line.
    record.attribute = kAttrPrivate | kAttrKillSent | kAttrLocal;
    if (attachStatus == kOutStatusHold || attachStatus == kOutStatusHoldDirect) {
      record.attribute |= kAttrHold;
    }
    if (attachStatus == kOutStatusCrash || attachStatus == kOutStatusCrashDirect) {
      record.attribute |= kAttrCrash;
    }
    if (attachStatus == kOutStatusHoldDirect || attachStatus == kOutStatusCrashDirect ||
        attachStatus == kOutStatusDirect) {
      insertAtStart(std::span<char>(record.text),
                    "\x01"
                    "FLAGS DIR\r");
    }
  }
  setDateNow(record);
  return writeStoredMessage(record, StoredTarget::Netmail, kStoredFinal, MessageSource::Local);
}

}  // namespace norva
