/*
 * Manages outbound packets between writing and bundling. Each OutboundPacketState pairs with the
 * export entry of the same index and holds the entry's current '.tmp' file plus the closed packets
 * that reached the size limit. measurePackets followed by commitMeasuredPackets (or commitPackets
 * for both) fixes committed lengths at a commit point. finishEchomailPackets and
 * finishNetmailPacket cut packets back to those lengths, end them with two zero bytes and hand
 * them to the bundler. syncPackets and outboundCommitStates serve a recovery journal, and the
 * writer's directoryUnsynced flag ties renames to the next directory sync.
 */
#include "mailproc/outbound/outbound_packets.h"

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "common/config.h"
#include "common/console.h"
#include "common/log.h"
#include "common/run.h"
#include "common/startup.h"
#include "mailproc/bundles/bundle_pack.h"
#include "mailproc/outbound/open_file.h"
#include "mailproc/outbound/packet_writer.h"
#include "platform/ascii_case.h"
#include "platform/names.h"

namespace norva {
namespace {

constexpr uint8_t kClosingBytes[2] = {0, 0};

std::string outboundDirectory() { return directorySetting(fieldText(run().config.outPath)); }

bool endsWithTmp(std::string_view path) {
  return platform::endsWithIgnoringAsciiCase(path, ".tmp");
}

// path with ".tmp" replaced by ".qqq" in the same case.
std::string waitingName(std::string_view path) {
  // Precondition: path ends with '.tmp' in some case. The last three characters are replaced, and
  // their case follows only the 'T': "a1b2.TMP" gives "a1b2.QQQ", "a1b2.Tmp" also gives
  // "a1b2.QQQ", and "a1b2.tmp" gives "a1b2.qqq".
  std::string result(path.substr(0, path.size() - 3));
  const bool upper = path[path.size() - 3] == 'T';
  result += upper ? "QQQ" : "qqq";
  return result;
}

const NodeRecord& nodeOf(const MailTables& tables, const ExportEntry& entry) {
  return entry.node != nullptr ? *entry.node : tables.defaultNode;
}

// Cuts a closed packet back to length, puts the two closing zero bytes
// after it and makes it durable: the form in which it goes to the bundler.
bool endPacket(OutboundWriterState& writer, const MailTables& tables, const std::string& path,
               uint32_t length) {
  // Opened exclusively and only if the file exists, so a packet removed in the meantime fails here
  // instead of being created empty.
  platform::File file =
      openFile(writer, tables, path,
               {platform::Access::Write, platform::Share::DenyAll, platform::Create::OpenExisting});
  if (!file.isOpen()) return false;
  // The order matters: the truncate drops bytes written after the commit point, the zero bytes
  // then land exactly at the committed end, and the sync happens before the close so the result is
  // durable before success is returned.
  if (!file.truncate(length) || !file.writeAllAt(length, kClosingBytes, sizeof kClosingBytes) ||
      !file.sync()) {
    return false;
  }
  return file.close();
}

void handToBundler(BundleTable& bundles, MailTables& tables, const ExportEntry& entry,
                   const std::string& path) {
  // A packet that cannot be compressed now keeps its ".qqq" name for the
  // next run; that is not a failure of this run.
  (void)packPacket(bundles, tables, path, entry.ownAddress, entry.packetAddress,
                   nodeOf(tables, entry));
}

void logFileError(const char* fmt, const std::string& path) {
  logWrite(format(fmt, path.c_str(), std::strerror(errno)), kLogAlways);
}

// Makes the data of the file at path durable.
bool syncClosed(OutboundWriterState& writer, const MailTables& tables, const std::string& path) {
  // Reopened only to get a handle to sync. Going through openFile lets a full handle table be
  // relieved by closing packets first.
  platform::File file = openFile(writer, tables, path, {});
  return file.isOpen() && file.sync();
}

}  // namespace

void closeAllPackets(OutboundWriterState& writer) {
  for (OutboundPacketState& state : writer.packets) closePacketFile(writer, state);
}

bool closeLeastUsedPacket(OutboundWriterState& writer, const MailTables& tables) {
  const std::vector<ExportEntry>& entries = tables.exportEntries;
  OutboundPacketState* least = nullptr;
  uint16_t leastSent = 0;
  for (size_t i = 0; i < writer.packets.size() && i < entries.size(); ++i) {
    if (!writer.packets[i].file.isOpen()) continue;
    // Because the comparison is <=, a later packet wins ties, so among equal sent counts the last
    // open packet in table order is closed. The loop stops at the shorter of the packet and entry
    // lists.
    if (least == nullptr || entries[i].sent <= leastSent) {
      least = &writer.packets[i];
      leastSent = entries[i].sent;
    }
  }
  if (least == nullptr) return false;
  closePacketFile(writer, *least);
  return true;
}

bool wholePacketsWaiting(const OutboundWriterState& writer) {
  for (const OutboundPacketState& state : writer.packets) {
    for (const ClosedPacket& closed : state.closedPackets) {
      if (closed.committed && endsWithTmp(closed.path)) return true;
    }
  }
  return false;
}

int renameWholePackets(OutboundWriterState& writer) {
  for (OutboundPacketState& state : writer.packets) {
    for (ClosedPacket& closed : state.closedPackets) {
      if (!closed.committed || !endsWithTmp(closed.path)) continue;
      const std::string waiting = waitingName(closed.path);
      // The rename fails rather than overwrite an existing name. On the first failure the loop
      // stops, and packets renamed before it keep their new paths.
      if (!platform::renameFileNoReplace(closed.path, waiting)) {
        logWrite(format("Cannot rename %s to %s: %s", closed.path.c_str(), waiting.c_str(),
                        std::strerror(errno)),
                 kLogAlways);
        return 1;
      }
      closed.path = waiting;
      // A rename changes the directory's entries, so the directory is marked for syncPackets.
      writer.directoryUnsynced = true;
    }
  }
  return 0;
}

int commitPackets(OutboundWriterState& writer, MailTables& tables, BundleTable& bundles,
                  bool renameWhole) {
  if (measurePackets(writer, tables) != 0) return 1;
  return commitMeasuredPackets(writer, tables, bundles, renameWhole);
}

int measurePackets(OutboundWriterState& writer, const MailTables& tables) {
  // A flush failure now and a write failure recorded earlier both count. writeFailed is reset so
  // the same failure is reported only once.
  const bool lost = !flushAllPackets(writer) || writer.writeFailed;
  writer.writeFailed = false;
  if (lost) return 1;
  for (OutboundPacketState& state : writer.packets) {
    if (state.tempName.empty()) continue;
    // Open packets stay open: their data is made durable by syncPackets,
    // not by closing them.
    int64_t length = -1;
    if (state.file.isOpen()) {
      length = state.file.size();
    } else {
      platform::File file = openFile(writer, tables, state.tempName, {});
      if (file.isOpen()) length = file.size();
    }
    // Stops at the first length that cannot be read. Packets measured earlier in the loop keep
    // their new length, but no committed length changes in this function.
    if (length < 0) {
      logWrite(kCannotDetermineLengthText, kLogAlways);
      return 1;
    }
    state.length = static_cast<uint32_t>(length);
  }
  return 0;
}

int commitMeasuredPackets(OutboundWriterState& writer, MailTables& tables, BundleTable& bundles,
                          bool renameWhole) {
  const std::vector<ExportEntry>& entries = tables.exportEntries;
  uint64_t total = 0;
  for (OutboundPacketState& state : writer.packets) {
    if (state.tempName.empty()) continue;
    // For each current packet the measured length becomes the committed one. total sums these
    // lengths for the free-space test below.
    state.committedLength = state.length;
    total += state.length;
  }

  for (OutboundPacketState& state : writer.packets) {
    for (ClosedPacket& closed : state.closedPackets) {
      // A closed '.tmp' packet that is not yet committed is taken whole at this commit point, so
      // its full length is committed.
      if (!endsWithTmp(closed.path) || closed.committed) continue;
      closed.committed = true;
      closed.committedLength = closed.length;
    }
  }
  if (renameWhole && renameWholePackets(writer) != 0) return 1;

  const Config& c = run().config;
  const std::string outbound = outboundDirectory();
  const std::string inbound = directorySetting(fieldText(c.inPath));
  // The free-space test runs only when outbound and inbound share a file system. For example,
  // 3,000,000 bytes of packets with 2,000,000 bytes free finishes the echomail packets now.
  if (!outbound.empty() && !inbound.empty() && platform::sameFileSystem(outbound, inbound)) {
    const std::optional<uint64_t> free = platform::freeSpace(outbound);
    if (free && *free < total) {
      writeText(kFreeingDiskSpaceText);
      return finishEchomailPackets(writer, tables, bundles);
    }
  }

  // Reached only when the packets were not finished above: each entry's sent count is recorded as
  // its committed count.
  for (size_t i = 0; i < entries.size(); ++i)
    entryPacket(writer, i).committedCount = entries[i].sent;
  return 0;
}

int finishEchomailPackets(OutboundWriterState& writer, MailTables& tables, BundleTable& bundles) {
  const std::vector<ExportEntry>& entries = tables.exportEntries;
  // Renaming first gives the committed whole packets their '.qqq' name before anything is handed
  // over. If it fails, no file has been cut yet.
  if (renameWholePackets(writer) != 0) return 1;
  for (OutboundPacketState& state : writer.packets) {
    // Gathered after the last commit point: dropped with the rest of it.
    dropPendingPacket(writer, state);
    if (state.file.isOpen() && !state.file.close()) {
      logWrite(kCannotCloseFileText, kLogAlways);
      return 1;
    }
    // A current packet with nothing committed is deleted and forgotten, so the cut and hand-over
    // below skip it.
    if (!state.tempName.empty() && state.committedLength == 0) {
      (void)platform::removeFile(state.tempName);
      state.tempName.clear();
    }
  }
  for (OutboundPacketState& state : writer.packets) {
    if (state.tempName.empty()) continue;
    // Drops what was written after the last commit point: the messages of
    // an inbound packet whose toss did not end, which is tossed again.
    if (!endPacket(writer, tables, state.tempName, state.committedLength)) {
      logWrite(kCannotAdjustLengthText, kLogAlways);
      return 1;
    }
  }

  for (size_t i = 0; i < writer.packets.size() && i < entries.size(); ++i) {
    const ExportEntry& entry = entries[i];
    OutboundPacketState& state = writer.packets[i];
    // Closed packets are handled from the front of the queue, all of them before the entry's
    // current packet.
    while (!state.closedPackets.empty()) {
      ClosedPacket& closed = state.closedPackets.front();
      if (closed.committed) {
        handToBundler(bundles, tables, entry, closed.path);
      } else if (closed.committedLength > 0) {
        // Reached the size limit after the last commit point: what was
        // committed before stays and goes out; only the rest is dropped.
        if (!endPacket(writer, tables, closed.path, closed.committedLength)) {
          logWrite(kCannotAdjustLengthText, kLogAlways);
          return 1;
        }
        handToBundler(bundles, tables, entry, closed.path);
      } else {
        (void)platform::removeFile(closed.path);
      }
      state.closedPackets.erase(state.closedPackets.begin());
    }
    if (!state.tempName.empty()) {
      handToBundler(bundles, tables, entry, state.tempName);
      state.tempName.clear();
    }
    state.committedLength = 0;
    state.length = 0;
    state.unsynced = false;
  }
  return 0;
}

int finishNetmailPacket(OutboundWriterState& writer, MailTables& tables, BundleTable& bundles,
                        ExportEntry& entry) {
  OutboundPacketState& state = entryPacket(writer, exportEntryIndex(tables, entry));
  dropPendingPacket(writer, state);
  if (state.file.isOpen()) (void)state.file.close();
  // All of the entry's closed packets are handed over as they are. The current packet is then cut
  // back to its committed length, or deleted when nothing of it is committed.
  while (!state.closedPackets.empty()) {
    handToBundler(bundles, tables, entry, state.closedPackets.front().path);
    state.closedPackets.erase(state.closedPackets.begin());
  }
  if (state.tempName.empty()) return 0;
  if (state.committedLength == 0) {
    (void)platform::removeFile(state.tempName);
  } else {
    if (!endPacket(writer, tables, state.tempName, state.committedLength)) {
      logWrite(kCannotAdjustLengthText, kLogAlways);
      return 1;
    }
    handToBundler(bundles, tables, entry, state.tempName);
  }
  state.tempName.clear();
  state.committedLength = 0;
  state.length = 0;
  state.unsynced = false;
  return 0;
}

std::vector<PacketCommitState> outboundCommitStates(const OutboundWriterState& writer) {
  std::vector<PacketCommitState> states;
  for (const OutboundPacketState& state : writer.packets) {
    for (const ClosedPacket& closed : state.closedPackets) {
      // Closed packets that already carry the '.qqq' name are skipped. A closed '.tmp' packet is
      // recorded as terminated exactly when it is committed whole; a current packet is never
      // recorded as terminated.
      if (!endsWithTmp(closed.path)) continue;
      states.push_back({closed.path, closed.committedLength, closed.committed});
    }
    if (!state.tempName.empty()) states.push_back({state.tempName, state.committedLength, false});
  }
  return states;
}

bool syncPackets(OutboundWriterState& writer, const MailTables& tables) {
  for (OutboundPacketState& state : writer.packets) {
    for (ClosedPacket& closed : state.closedPackets) {
      if (!closed.unsynced) continue;
      // Stops at the first sync that fails. Packets synced before it keep their cleared flag and
      // are not synced again.
      if (!syncClosed(writer, tables, closed.path)) {
        logFileError("Cannot sync %s: %s", closed.path);
        return false;
      }
      closed.unsynced = false;
    }
    if (state.tempName.empty() || !state.unsynced) continue;
    // A current packet is synced through its open handle when it has one, otherwise by opening it
    // again.
    const bool synced =
        state.file.isOpen() ? state.file.sync() : syncClosed(writer, tables, state.tempName);
    if (!synced) {
      logFileError("Cannot sync %s: %s", state.tempName);
      return false;
    }
    state.unsynced = false;
  }
  // The directory is synced last, after the files whose names it holds.
  if (writer.directoryUnsynced) {
    const std::string outbound = outboundDirectory();
    if (!platform::syncDirectory(outbound)) {
      logFileError("Cannot sync directory %s: %s", outbound);
      return false;
    }
    writer.directoryUnsynced = false;
  }
  return true;
}

}  // namespace norva
