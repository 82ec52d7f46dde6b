// The life of the outbound packets after they are written: closing them
// to give back handles, commit points that make a toss restartable, the
// roll-back to the last commit point and the hand-over of every finished
// packet to the bundler. Also what a recovery journal records: the
// committed length of every ".tmp" packet, and a sync of what was written.
//
// One verb for each step of a packet's life, here and in packet_writer.h:
//   open     create the ".tmp" file (or open it again) for an entry;
//   write    add a message to the packet's buffer;
//   flush    write the buffer to the file;
//   close    give the file handle back (the packet stays, and opens again);
//   measure  read the length the file has now;
//   commit   make the measured length the committed one (a commit point);
//   rename   give a packet taken whole its ".qqq" name;
//   sync     make what was written durable;
//   finish   cut back to the committed length, end with the two zero bytes
//            and hand over to the bundler;
//   drop     forget a packet that a failed unit of work created.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mailproc/bundles/bundle_table.h"
#include "mailproc/outbound/outbound_state.h"
#include "mailproc/tables/mail_tables.h"

namespace norva {

inline constexpr char kCannotCloseFileText[] = "ERROR: Cannot close file";
inline constexpr char kCannotAdjustLengthText[] = "ERROR: Cannot adjust length of file";
inline constexpr char kFreeingDiskSpaceText[] = "\nFreeing up diskspace...\n";

// Closes every open packet file; names and state stay, and the next
// message for a node opens its packet again.
void closeAllPackets(OutboundWriterState& writer);

// Closes the open packet with the fewest messages written in this run
// (among equal counts the one latest in the export table). False when no
// packet is open.
bool closeLeastUsedPacket(OutboundWriterState& writer, const MailTables& tables);

// A commit point: every packet's length becomes its committed length, and
// packets that reached the size limit get their ".qqq" name. When the
// outbound and inbound directories share a file system whose free space is
// below the packets' total length, "\nFreeing up diskspace...\n" is shown
// and finishEchomailPackets runs now; its result is returned. Returns 0, or
// 1 when a length cannot be read or a name cannot be changed (logged).
// renameWhole false: the packets taken whole keep their ".tmp" name until
// renameWholePackets, so that a recovery journal can record the commit
// before any of them can be sent.
[[nodiscard]] int commitPackets(OutboundWriterState& writer, MailTables& tables,
                                BundleTable& bundles, bool renameWhole = true);

// commitPackets in two halves, for a unit of work whose outputs commit
// together: measurePackets reads every packet's length and changes nothing
// else (0, or 1 when a length cannot be read: logged); once the other
// outputs are committed too, commitMeasuredPackets makes the measured
// lengths the committed ones - that cannot fail - and then renames and
// hands over as commitPackets does (0, or 1 when that failed: the lengths
// are committed all the same).
[[nodiscard]] int measurePackets(OutboundWriterState& writer, const MailTables& tables);
[[nodiscard]] int commitMeasuredPackets(OutboundWriterState& writer, MailTables& tables,
                                        BundleTable& bundles, bool renameWhole);

// Gives the packets that commit points took whole their ".qqq" name.
// Returns 0, or 1 when a name cannot be changed (logged).
[[nodiscard]] int renameWholePackets(OutboundWriterState& writer);
// True when renameWholePackets has a packet to rename.
bool wholePacketsWaiting(const OutboundWriterState& writer);

// The end of the echomail packets of a run: every packet is cut back to
// its committed length (dropping what was written after the last commit
// point), ended with its two zero bytes and handed to the bundler; a
// packet with nothing committed is deleted. Returns 0, or 1 on a failure
// to close or cut a file (logged; the packet keeps its ".tmp" name).
[[nodiscard]] int finishEchomailPackets(OutboundWriterState& writer, MailTables& tables,
                                        BundleTable& bundles);

// The same for the one netmail destination entry of the pack.
[[nodiscard]] int finishNetmailPacket(OutboundWriterState& writer, MailTables& tables,
                                      BundleTable& bundles, ExportEntry& entry);

// One ".tmp" packet as a recovery journal records it: after a crash the
// file is cut back to committedLength (0: deleted) and, when anything is
// left, closed with its zero bytes (unless terminated) and given its ".qqq" name.
struct PacketCommitState {
  std::string path;
  uint32_t committedLength = 0;
  // The committed bytes end with the closing zero bytes already (a packet
  // that reached the size limit whole).
  bool terminated = false;
};

// Every ".tmp" packet the writer holds, in entry order: each entry's
// current packet and those of its packets that reached the size limit but
// no commit point yet. Packets already named ".qqq" are not listed: they
// are complete and a retry bundles them.
std::vector<PacketCommitState> outboundCommitStates(const OutboundWriterState& writer);

// Makes every packet written since the last sync durable (fdatasync), and
// the names made or changed in the outbound directory (fsync of the
// directory). False when a sync fails (logged).
[[nodiscard]] bool syncPackets(OutboundWriterState& writer, const MailTables& tables);

}  // namespace norva
