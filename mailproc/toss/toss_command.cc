#include "mailproc/toss/toss_command.h"

#include <algorithm>
#include <string_view>

#include "common/bad_echo_file.h"
#include "common/console.h"
#include "common/fatal_states.h"
#include "common/le.h"
#include "common/log.h"
#include "common/run.h"
#include "common/startup.h"
#include "common/stored_message.h"
#include "common/switches.h"
#include "mailproc/areamgr/auto_passive_check.h"
#include "mailproc/areamgr/bcl_services.h"
#include "mailproc/bundles/bundle_unpack.h"
#include "mailproc/dupes/dupes.h"
#include "mailproc/journal/work_commit.h"
#include "mailproc/outbound/outbound_packets.h"
#include "mailproc/packet/packet_reader.h"
#include "mailproc/session/mail_session.h"
#include "mailproc/tables/area_base.h"
#include "mailproc/tables/area_statistics.h"
#include "mailproc/tables/mail_tables.h"
#include "mailproc/toss/bad_board_toss.h"
#include "mailproc/toss/new_mail_warning.h"
#include "mailproc/toss/packet_toss.h"
#include "mailproc/toss/reply_chains_update.h"
#include "mailproc/toss/toss_summary.h"
#include "msgbase/hudson_base.h"
#include "msgbase/jam_base.h"
#include "platform/process.h"

namespace norva {
namespace {

// The writer keeps every JAM base of the areas open when the handle table
// allows it (three handles each, some kept for everything else), so that
// no message has to open a base again.
void sizeJamWriters(MailSession& session) {
  constexpr unsigned kOtherHandles = 256;
  size_t bases = 0;
  for (const AreaEntry& area : session.tables.areas) {
    if (areaBase(area) == AreaBase::Jam) ++bases;
  }
  const size_t wanted = std::max(bases, kJamWritersOpen);
  (void)platform::raiseHandleLimit(
      static_cast<unsigned>(std::min<size_t>(wanted * 3 + kOtherHandles, 1u << 20)));
  const unsigned limit = platform::handleLimit();
  const size_t room =
      limit > kOtherHandles + 3 * kJamWritersOpen ? (limit - kOtherHandles) / 3 : kJamWritersOpen;
  session.jam.writersOpen = std::min(wanted, room);
  // The gathering buffers are filled and emptied for every packet.
  platform::keepFreedMemory();
}

}  // namespace
namespace {

constexpr std::string_view kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

// DOS keeps a file's time to two seconds.
time_t dosStamp(const platform::DirEntry& entry) { return entry.mtime / 2; }

}  // namespace

std::vector<InboundBundle> collectInboundBundles(const std::string& inboundDir) {
  std::vector<InboundBundle> bundles;
  for (std::string_view day : kWeekdays) {
    if (stopRequested()) break;
    const std::string pattern = "*." + std::string(day.substr(0, 2)) + "?";
    for (const platform::DirEntry& entry : platform::findFiles(inboundDir, pattern)) {
      if (stopRequested()) break;
      if (!entry.regular || entry.readOnly) continue;
      auto at = bundles.begin();
      while (at != bundles.end() && dosStamp(at->entry) < dosStamp(entry)) ++at;
      bundles.insert(at, InboundBundle{inboundDir + entry.name, entry});
    }
  }
  return bundles;
}

void tossCommand(MailSession& session) {
  Run& r = run();
  const bool noAreaMgr = (r.switches & switchBit('A')) != 0;
  readHudsonBaseSizes(session.hudson);
  loadDupeBase(session.dupes);

  std::vector<BadEchoRecord> newAreas;
  (void)readBadEchoFile(BadEchoCount::WholeRecords, newAreas);

  if ((r.switches & switchBit('B')) != 0) {
    writeText("Tossing messages from bad message board...\n\n");
    openHudsonBase(session.hudson, true);
    retossBadMessages(session, newAreas);
    closeHudsonBase(session.hudson, true);
    commitDupes(session.dupes);
  }

  openHudsonBase(session.hudson, false);
  // What a run that died left in the netmail directories was never
  // committed; its packets are tossed again.
  (void)rollBackTemporaryMessages();
  if (!stopRequested() && !session.commit.begin()) setFatalError(kFatalFileValidate);

  sizeJamWriters(session);

  if (!stopRequested()) {
    // Bundles whose unpack a crash cut short: finished or undone before
    // any packet is tossed.
    if (!finishStagedBundles()) session.commit.noteFailure();
    writeText("Tossing messages...\n");
    tossDirectories(session, true, noAreaMgr, newAreas);
    const std::string inbound = directorySetting(fieldText(r.config.inPath));
    std::vector<InboundBundle> bundles = collectInboundBundles(inbound);
    for (const InboundBundle& bundle : bundles) {
      if (stopRequested()) break;
      newLine();
      if (!unpackBundle(bundle.path, bundle.entry)) session.commit.noteFailure();
      (void)receiveBcls(session);
      tossDirectories(session, false, noAreaMgr, newAreas);
    }
    if (bundles.empty()) newLine();
    session.commit.commitAndFinishPackets();
  }

  if (!newAreas.empty() && !writeBadEchoFile(newAreas)) {
    logWrite(format("Cannot write %s", kBadEchoFileName), kLogAlways);
  }
  sendNewMailWarning();
  closeHudsonBase(session.hudson, false);
  (void)autoPassiveCheck(session);
  freePacketBuffer(session.packets);
  // Everything is final and NORVA.DUP saved: the journal has done its work.
  // A run that stopped keeps it for the recovery of the next run.
  (void)session.commit.saveDupesAndEnd();

  const RunStatistics& stats = r.stats;
  if (stats.echomailStored != 0 || stats.duplicates != 0 || stats.badMessages != 0) {
    writeTossReports(session);
  }
  // A rebuild rewrites JAM bases whole; a kept journal's lengths must not
  // meet them.
  if (!stopRequested() && !session.commit.active()) updateTossedReplyChains(session);
  saveAreaStatistics(session.tables, kCommandToss);
  // When the journal stays, the twins may hold messages of packets that
  // were not made durable and are tossed again: they wait for the next run.
  session.msgbaseUpdatePending = session.commit.mergeHudsonUpdatesUnlessJournaled();
}

}  // namespace norva
