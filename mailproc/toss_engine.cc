/*
 * Tosses inbound packets into the message bases. tossDirectories searches each packet directory
 * for *.PKT files and opens each one; tossPacket reads its messages one by one, and tossMessage
 * sends each to netmail, the bad board or an echomail area. After the read, the packet's output is
 * committed, or rolled back so the packet is tossed again, or the packet is renamed when it is a
 * mail bomb. The steps share run() state: the count of netmail messages written, the mail-bomb,
 * break and fatal-error flags. A group commit after each directory deletes the packets made
 * durable.
 */
#include "mailproc/toss_engine.h"

#include <memory>
#include <string>

#include "common/config.h"
#include "common/console.h"
#include "common/le.h"
#include "common/log.h"
#include "common/run.h"
#include "common/stored_message.h"
#include "mailproc/dupes.h"
#include "mailproc/find_area.h"
#include "mailproc/mail_tables.h"
#include "mailproc/outbound_packets.h"
#include "mailproc/packet_reader.h"
#include "mailproc/packet_report.h"
#include "mailproc/toss_commit.h"
#include "mailproc/toss_netmail.h"
#include "mailproc/toss_personal.h"
#include "msgbase/hudson_base.h"
#include "msgbase/jam_base.h"
#include "platform/names.h"

namespace norva {

namespace {

constexpr int16_t kFatalFileValidate = 2;  // "File validate error"

// The mail-bomb check sets breakFlag, so this also ends the toss of the rest of the run.
bool stopRequested() { return run().fatalError != 0 || run().breakFlag != 0; }

// Everything the packet produced becomes part of the bases; the packet is
// deleted by the group commit that makes it durable. false when a step
// failed.
bool commitPacket(std::string_view path, uint64_t packetBytes) {
  // Read before the commit steps; netmailWritten is reset at the start of each packet.
  const bool tempMessages =
      run().storedMessages.netmailWritten > 0 || run().storedMessages.personalWritten > 0;
  // The order matters: Hudson buffers are flushed before the packets are committed, then the
  // Hudson base and the duplicates follow; each failure returns false before the committed counts
  // change.
  if (flushHudsonBuffers() != 0 || commitPackets(!tossCommitActive()) != 0) return false;
  if (commitHudsonBase(false) != 0) return false;
  commitDupes();
  // The committed counts, which the reports use, are copied only after every step above succeeded.
  for (AreaEntry& area : mailTables().areas) {
    area.tossedCommitted = area.tossed;
    area.dupesCommitted = area.dupes;
  }
  // Netmail files are counted per packet: they are made final with it.
  return packetCommitted(path, packetBytes, tempMessages);
}

void renameToMailBomb(std::string_view path, const NodeAddress& origin) {
  // The first '.' of the file name: a directory name may hold dots.
  std::string target(path);
  const size_t slash = target.find_last_of('/');
  // With no slash the search starts at 0; "/in/a.b/0001.PKT" becomes "/in/a.b/0001.MLB", and a
  // name without a dot gets ".MLB" appended.
  const size_t dot = target.find('.', slash == std::string::npos ? 0 : slash + 1);
  if (dot != std::string::npos) target.resize(dot);
  target += ".MLB";
  (void)platform::renameFile(path, target);
  (void)platform::removeFile(path);
  newLine();
  logWrite(
      format("Max # net msgs per packet exceeded in packet from %s", formatAddress(origin).c_str()),
      kLogAlways);
  const std::string name(path.substr(slash == std::string::npos ? 0 : slash + 1));
  logWrite(format("Packet %s has been renamed to .MLB", name.c_str()), kLogAlways);
}

}  // namespace

void tossMessage(MessageRecord& message, const TossPacket& packet,
                 std::vector<BadEchoRecord>& newAreas) {
  // Gives an area index, or kAreaNetmail or kAreaBad; only netmail tells the personal copy whether
  // it is addressed to this system (own >= 0).
  const int area = findMessageArea(message, packet.origin, packet.aka, newAreas);
  if (area == kAreaNetmail) {
    const int own = resolveNetmail(message);
    writePersonalCopy(message, PersonalKind::kNetmail, own >= 0);
    tossNetmail(message, packet, own);
  } else if (area == kAreaBad) {
    writePersonalCopy(message, PersonalKind::kBad, false);
    tossBadMessage(message, packet, true);
  } else {
    writePersonalCopy(message, PersonalKind::kEchomail, false);
    tossEchomail(message, area, packet);
  }
}

void tossPacket(std::string_view path, bool fromLocalDirectory, bool noAreaMgr,
                std::vector<BadEchoRecord>& newAreas) {
  Run& r = run();
  const PacketInfo& info = packetInfo();
  TossPacket packet{info.origin, info.destination, info.aka, fromLocalDirectory, noAreaMgr, {}};
  // Reset so that the "Max # net msgs" limit counts per packet.
  r.storedMessages.netmailWritten = 0;
  // One record is reused for every message and cleared before each read.
  auto message = std::make_unique<MessageRecord>();
  unsigned number = 0;
  while (!stopRequested()) {
    clearMessage(*message);
    // A nonzero result ends the loop, at the packet's end or on a read error; packetReadFailed
    // below tells the two apart.
    if (readPacketMessage(*message) != 0) break;
    setColumn(0);
    writeText("Pkt message ");
    writeNumber(++number);
    writeChar(' ');
    writeText(kReportArrow);
    writeChar(' ');
    tossMessage(*message, packet, newAreas);
    const uint16_t maxNetMsgs = r.config.maxNetMsgs;
    // 0 turns the limit off; with 50, the 50th netmail message sets the flags and stopRequested
    // ends the loop.
    if (maxNetMsgs != 0 && r.storedMessages.netmailWritten >= maxNetMsgs) {
      r.mailBombFlag = 1;
      r.breakFlag = 1;
    }
  }
  // A packet that could not be read to its end must not be deleted.
  const bool readFailed = packetReadFailed();
  closePacket();
  closeAllPackets();

  // A mail bomb is neither committed nor tossed again: its duplicates are rolled back and the file
  // is renamed.
  if (r.mailBombFlag != 0) {
    rollBackDupes();
    packetRolledBack();
    renameToMailBomb(path, packet.origin);
    return;
  }
  // The packet size is kept in KB, so it is multiplied by 1024 to give bytes.
  if (!stopRequested() && !readFailed && commitPacket(path, uint64_t{info.sizeKb} * 1024)) {
    newLine();
    return;
  }
  // What the packet produced is taken back; it is tossed again whole.
  rollBackDupes();
  packetRolledBack();
  // A stop leaves fatalError alone; the rolled-back packet stays in place for the next run.
  if (!stopRequested()) r.fatalError = kFatalFileValidate;
  newLine();
}

int tossDirectories(bool startWithLocal, bool noAreaMgr, std::vector<BadEchoRecord>& newAreas) {
  Run& r = run();
  struct Directory {
    std::string path;
    bool local;
  };
  std::vector<Directory> directories;
  const std::string_view localPkts = fieldText(r.config.localPktPath);
  // Local packets come first and are only searched when startWithLocal is set and the path is
  // configured.
  if (startWithLocal && !localPkts.empty()) {
    directories.push_back({messageDirectory(localPkts), true});
  }
  directories.push_back({messageDirectory(fieldText(r.config.inPath)), false});
  // With an empty path, the search uses the bare pattern and the packet paths are bare file names.
  directories.push_back({std::string(), false});

  for (const Directory& directory : directories) {
    if (stopRequested()) break;
    for (const platform::DirEntry& entry : platform::findFiles(directory.path, "*.PKT")) {
      if (stopRequested()) break;
      if (!entry.regular || entry.readOnly) continue;
      const std::string path = directory.path + entry.name;
      newLine();
      const int result = openPacket(path, directory.local);
      reportPacket(entry.name, result);
      // A packet that did not open is reported but not tossed.
      if (result == kPacketOpened) tossPacket(path, directory.local, noAreaMgr, newAreas);
    }
    // After a mail bomb, renameToMailBomb has already ended the line.
    if (r.mailBombFlag == 0) newLine();
    // The packets tossed from this directory are deleted before the next
    // directory (which may be the same one) is searched.
    (void)groupCommit();
  }
  // The JAM base is closed once, after every directory was searched.
  closeJamBase();
  return r.fatalError;
}

}  // namespace norva
