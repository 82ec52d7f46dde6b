#include "mailproc/toss/packet_toss.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "common/config.h"
#include "common/console.h"
#include "common/fatal_states.h"
#include "common/le.h"
#include "common/log.h"
#include "common/run.h"
#include "common/stored_message.h"
#include "mailproc/areamgr/request_handler.h"
#include "mailproc/dupes/dupes.h"
#include "mailproc/journal/work_commit.h"
#include "mailproc/outbound/outbound_packets.h"
#include "mailproc/packet/packet_reader.h"
#include "mailproc/packet/packet_report.h"
#include "mailproc/personal/personal_copy.h"
#include "mailproc/session/mail_session.h"
#include "mailproc/tables/mail_tables.h"
#include "mailproc/toss/find_area.h"
#include "mailproc/toss/netmail_toss.h"
#include "msgbase/hudson_base.h"
#include "msgbase/jam_base.h"
#include "platform/names.h"

namespace norva {

namespace {

// Everything the packet produced becomes part of the bases; the packet is
// deleted by the group commit that makes it durable. false when a step
// failed.
bool commitPacket(MailSession& session, std::string_view path, uint64_t packetBytes) {
  WorkCommit& commit = session.commit;
  const bool tempMessages =
      run().storedMessages.netmailWritten > 0 || run().storedMessages.personalWritten > 0;
  // The outputs commit together or not at all: everything that can fail
  // comes before the first output is committed, and the outbound packets,
  // whose commit cannot fail, go last.
  // The JAM bases' gathered appends stay in memory until the group commit
  // (or until the buffers are full); a packet that fails later drops its
  // own from them.
  if (flushHudsonBuffers(session.hudson) != 0 || measurePackets(session.outbound, session.tables) != 0)
    return false;
  if (commitHudsonBase(session.hudson, false) != 0) return false;
  // Renaming full packets or handing them over to free disk space can fail
  // after their lengths are committed: the packet is committed all the
  // same, and the run stops after it.
  if (commitMeasuredPackets(session.outbound, session.tables, session.bundles, !commit.active()) !=
      0) {
    setFatalError(kFatalClosePacket);
  }
  for (AreaEntry& area : session.tables.areas) {
    area.tossedCommitted = area.tossed;
    area.dupesCommitted = area.dupes;
  }
  // Netmail files are counted per packet: they are made final with it; the
  // packet's signatures are committed with it.
  return commit.packetCommitted(path, packetBytes, tempMessages);
}

// The packet becomes "<name>.MLB"; when an earlier mail bomb of the same
// name holds that, the next free name of ".ML0" to ".ML9" and ".M00" to
// ".M99". Nothing is ever replaced, and a packet that cannot be renamed
// stays where it is (logged).
void renameToMailBomb(std::string_view path, const NodeAddress& origin) {
  // The first '.' of the file name: a directory name may hold dots.
  std::string base(path);
  const size_t slash = base.find_last_of('/');
  const size_t dot = base.find('.', slash == std::string::npos ? 0 : slash + 1);
  if (dot != std::string::npos) base.resize(dot);
  const std::vector<std::string> targets = packetAsideNames(base + ".", "MLB");
  newLine();
  logWrite(
      format("Max # net msgs per packet exceeded in packet from %s", formatAddress(origin).c_str()),
      kLogAlways);
  const std::string taken = setPacketAside(path, targets);
  if (taken.empty()) return;
  const std::string name(path.substr(slash == std::string::npos ? 0 : slash + 1));
  const std::string extension = taken.substr(taken.size() - 4);
  logWrite(format("Packet %s has been renamed to %s", shownText(name).c_str(), extension.c_str()),
           kLogAlways);
}

}  // namespace

void tossMessage(MailSession& session, MessageRecord& message, const TossPacket& packet,
                 std::vector<BadEchoRecord>& newAreas) {
  const int area = findMessageArea(session, message, packet.origin, packet.aka, newAreas);
  if (area == kAreaNetmail) {
    const int own = resolveNetmail(message);
    writePersonalCopy(message, PersonalKind::kNetmail, own >= 0);
    tossNetmail(session, message, packet, own);
  } else if (area == kAreaBad) {
    writePersonalCopy(message, PersonalKind::kBad, false);
    tossBadMessage(session, message, packet, true);
  } else {
    writePersonalCopy(message, PersonalKind::kEchomail, false);
    tossEchomail(session, message, area, packet);
  }
}

void tossPacket(MailSession& session, std::string_view path, bool fromLocalDirectory,
                bool noAreaMgr, std::vector<BadEchoRecord>& newAreas) {
  Run& r = run();
  WorkCommit& commit = session.commit;
  const PacketInfo& info = packetInfo(session.packets);
  TossPacket packet{info.origin, info.destination, info.aka, fromLocalDirectory, noAreaMgr, {}};
  // The robot's answers are netmail files too, but no part of the packet:
  // the mail-bomb guard counts only what the packet brought.
  uint16_t answers = 0;
  packet.areaMgr = [&session, &packet, &answers, &r, &commit](MessageRecord& request) {
    // A rescan reads the bases: what the packet gathered so far is written.
    if (!commit.flushTossWrites()) {
      logWrite(kCantWriteJamText, kLogAlways);
      setFatalError(kFatalJamWrite);
      return false;
    }
    const uint16_t before = r.storedMessages.netmailWritten;
    const bool handled = processAreaMgrRequest(session, request, {&packet.origin}) == 0;
    answers = static_cast<uint16_t>(answers + (r.storedMessages.netmailWritten - before));
    // A request the robot could not answer in full stops the run: the
    // packet is taken back whole and tossed again by the next run, so the
    // request is not stored as netmail meanwhile.
    return handled || stopRequested();
  };
  r.storedMessages.netmailWritten = 0;
  auto message = std::make_unique<MessageRecord>();
  unsigned number = 0;
  while (!stopRequested()) {
    clearMessage(*message);
    if (readPacketMessage(session.packets, *message) != 0) break;
    setColumn(0);
    writeText("Pkt message ");
    writeNumber(++number);
    writeChar(' ');
    writeText(kReportArrow);
    writeChar(' ');
    tossMessage(session, *message, packet, newAreas);
    if (commit.tossWritesBuffered() > kTossBufferLimit && !commit.flushTossWrites()) {
      newLine();
      logWrite(kCantWriteJamText, kLogAlways);
      setFatalError(kFatalJamWrite);
    }
    const uint16_t maxNetMsgs = r.config.maxNetMsgs;
    if (maxNetMsgs != 0 && r.storedMessages.netmailWritten - answers >= maxNetMsgs) {
      session.mailBomb = true;
      r.breakFlag = 1;
    }
  }
  // A packet that could not be read to its end must not be deleted.
  const bool readFailed = packetReadFailed(session.packets);
  closePacket(session.packets);
  closeAllPackets(session.outbound);

  if (session.mailBomb) {
    commit.rollBackPacket();
    renameToMailBomb(path, packet.origin);
    return;
  }
  if (!stopRequested() && !readFailed &&
      commitPacket(session, path, uint64_t{info.sizeKb} * 1024)) {
    newLine();
    return;
  }
  // What the packet produced is taken back; it is tossed again whole.
  commit.rollBackPacket();
  setFatalError(kFatalFileValidate);
  newLine();
}

int tossDirectories(MailSession& session, bool startWithLocal, bool noAreaMgr,
                    std::vector<BadEchoRecord>& newAreas) {
  Run& r = run();
  struct Directory {
    std::string path;
    bool local;
  };
  std::vector<Directory> directories;
  const std::string_view localPkts = fieldText(r.config.localPktPath);
  if (startWithLocal && !localPkts.empty()) {
    directories.push_back({messageDirectory(localPkts), true});
  }
  directories.push_back({messageDirectory(fieldText(r.config.inPath)), false});
  directories.push_back({std::string(), false});

  for (const Directory& directory : directories) {
    if (stopRequested()) break;
    // Oldest first (then by name), so that a reply never comes before what
    // it answers, whatever order the directory keeps.
    std::vector<platform::DirEntry> packets = platform::findFiles(directory.path, "*.PKT");
    std::stable_sort(packets.begin(), packets.end(),
                     [](const platform::DirEntry& a, const platform::DirEntry& b) {
                       return a.mtime != b.mtime ? a.mtime < b.mtime : a.name < b.name;
                     });
    for (const platform::DirEntry& entry : packets) {
      if (stopRequested()) break;
      if (!entry.regular || entry.readOnly) continue;
      const std::string path = directory.path + entry.name;
      newLine();
      const int result = openPacket(session.packets, path, directory.local);
      reportPacket(session.packets, entry.name, result);
      if (result == kPacketOpened) tossPacket(session, path, directory.local, noAreaMgr, newAreas);
    }
    if (!session.mailBomb) newLine();
    // The packets tossed from this directory are deleted before the next
    // directory (which may be the same one) is searched.
    (void)session.commit.commit();
  }
  closeJamBase(session.jam);
  return r.fatalError;
}

}  // namespace norva
