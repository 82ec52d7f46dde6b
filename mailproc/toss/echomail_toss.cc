/*
 * Tosses a single echomail. tossEchomail prints the area tag, sends a sender failing the write
 * check to the bad board and a duplicate to the duplicate board, and hands the rest to
 * forwardAndStoreEchomail, which counts, forwards and stores the message. Received, duplicate and
 * violation counts go to the sender's export entry, or to the run's unlisted counters when the
 * origin has no linked entry. Failures set the run's fatal error state; forwardAndStoreEchomail
 * reports it through its return value.
 */
#include "mailproc/toss/echomail_toss.h"

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/area_record.h"
#include "common/config.h"
#include "common/console.h"
#include "common/fatal_states.h"
#include "common/log.h"
#include "common/run.h"
#include "common/seenby_path.h"
#include "common/text_lines.h"
#include "mailproc/stores/area_stores.h"
#include "mailproc/dupes/dupes.h"
#include "mailproc/forward/forward_echomail.h"
#include "mailproc/journal/work_commit.h"
#include "mailproc/packet/packet_report.h"
#include "mailproc/session/mail_session.h"
#include "mailproc/tables/mail_tables.h"
#include "mailproc/toss/echomail_links.h"
#include "msgbase/hudson_base.h"
#include "msgbase/jam_base.h"

namespace norva {

namespace {

// The unit of work of the toss: a JAM base is recorded before its first
// append, and each append is counted.
class TossEnlistment final : public StoreEnlistment {
 public:
  explicit TossEnlistment(WorkCommit& commit) : commit_(commit) {}
  // The JAM base path is recorded with the work commit before each append; a false return from the
  // commit is returned to the store.
  bool beforeAppend(std::string_view basePath) override { return commit_.beforeJamWrite(basePath); }
  void appended(std::string_view basePath) override {
    // After an append the commit is told, and the run's JAM counter is raised.
    commit_.afterJamWrite(basePath);
    ++run().stats.jamStored;
  }

 private:
  WorkCommit& commit_;
};

void storeEchomail(MailSession& session, MessageRecord& message, const AreaEntry& area) {
  // The area index comes from pointer difference, so area must be an element of
  // session.tables.areas.
  AreaStoreOf store(session, static_cast<size_t>(&area - session.tables.areas.data()));
  if (!store) return;  // pass-through
  // Importing SEEN-BY lines follows the area option, and removing "Re:" follows the global
  // message-base option.
  const EchomailForm form{(area.options & kAreaImpSeenBy) != 0,
                          (run().config.mbOptions & kMbRemoveRe) != 0};
  TossEnlistment enlistment(session.commit);
  const FatalState failure = store->append(message, form, enlistment);
  if (failure != kFatalNone) setFatalError(failure);
}

}  // namespace

void tossBadMessage(MailSession& session, MessageRecord& message, const TossPacket& packet,
                    bool printBad) {
  // tossEchomail passes false because it has already printed its own " Bad message" line.
  if (printBad) {
    writeText(kReportArrow);
    writeTextAndClearLine(" Bad message");
  }
  insertBadMessageKludges(message, packet.origin, packet.destination);
  // A nonzero return from writeHudsonMessage is a failure; the pending bad count rises only after
  // a successful write.
  if (writeHudsonMessage(session.hudson, message, run().config.badBoard, true) != 0) {
    setFatalError(kFatalHudsonBadWrite);
    return;
  }
  ++session.hudson.pending.badMessages;
}

void tossEchomail(MailSession& session, MessageRecord& message, int area,
                  const TossPacket& packet) {
  MailTables& tables = session.tables;
  AreaEntry& entry = tables.areas[static_cast<size_t>(area)];
  RunStatistics& stats = run().stats;
  writeText(entry.tag);

  // Packets from the local directory skip the write check entirely.
  if (!packet.fromLocalDirectory) {
    const SenderCheck check = checkSender(session, area, packet.origin);
    if (check.kind != SenderCheck::kAllowed) {
      (void)insertAfterLines(std::span<char>(message.text),
                             securityViolationKludge(session, check, packet.origin), 1);
      // The violation is charged through findSenderEntry, which also matches a read-only link.
      // Otherwise it goes to the unlisted count.
      const int sender = findSenderEntry(session, area, packet.origin);
      if (sender >= 0) {
        ++tables.exportEntries[static_cast<size_t>(sender)].securityViolations;
      } else {
        ++stats.unlistedViolations;
      }
      writeText(" Security violation ");
      writeText(kReportArrow);
      writeTextAndClearLine(" Bad message");
      tossBadMessage(session, message, packet, false);
      return;
    }
  }

  // The sender is looked up once, before the duplicate check, and serves both the duplicate count
  // and the received count.
  const int sender = findSenderEntry(session, area, packet.origin);
  if (isDuplicate(session.dupes, message, entry.tagCrc)) {
    if (sender >= 0) {
      ++tables.exportEntries[static_cast<size_t>(sender)].receivedDupes;
    } else {
      ++stats.unlistedDuplicates;
    }
    writeChar(' ');
    writeText(kReportArrow);
    writeTextAndClearLine(" Duplicate message");
    // The area's dupe count and the pending count rise only after the duplicate board has been
    // written.
    if (writeHudsonMessage(session.hudson, message, run().config.dupBoard, true) !=
        0) {
      setFatalError(kFatalHudsonDupWrite);
      return;
    }
    ++entry.dupes;
    ++session.hudson.pending.duplicates;
    return;
  }

  clearToEndOfLine();
  if (sender >= 0) {
    ++tables.exportEntries[static_cast<size_t>(sender)].received;
  } else {
    ++stats.unlistedReceived;
  }
  (void)forwardAndStoreEchomail(session, message, area, packet.origin);
}

bool forwardAndStoreEchomail(MailSession& session, MessageRecord& message, int area,
                             const NodeAddress& origin) {
  AreaEntry& entry = session.tables.areas[static_cast<size_t>(area)];
  // The message is counted as tossed before forwarding, so it stays counted even when forwarding
  // fails.
  ++entry.tossed;
  ++session.hudson.pending.echomailAccepted;
  // In a private area only the private bit of the attribute survives. Everywhere else the
  // attribute is cleared to 0.
  message.attribute = (entry.options & kAreaPrivate) != 0 ? (message.attribute & kAttrPrivate) : 0;

  // The message is forwarded before it is stored. A failed forward returns early, and the message
  // is not stored.
  if (forwardEchomail(session, message, area, origin, ForwardKind::kReceived) ==
      ForwardResult::kFailed) {
    setFatalError(kFatalForwardWrite);
    return false;
  }
  storeEchomail(session, message, entry);
  // A store failure only sets the fatal state, so the return value is read from it.
  return run().fatalError == 0;
}

}  // namespace norva
