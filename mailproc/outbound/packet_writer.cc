/*
 * Builds outbound packets: each export entry gets a ".tmp" file with a packet header, and each
 * message is laid out whole in the writer's single assembly buffer, then appended to that entry's
 * pending bytes. Echomail stays pending until flushPacket writes it with one positioned write,
 * while netmail is flushed and committed at once. When "Max PKT size" is reached the packet gets
 * its two closing zero bytes and is moved to closedPackets, and the next message creates a new
 * file. writeEchomail, writeEchomailTo and writeNetmail all go through openEntryPacket, which
 * reuses the open file, reopens the ".tmp" file or calls createPacket.
 */
#include "mailproc/outbound/packet_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "common/config.h"
#include "common/console.h"
#include "common/kludges.h"
#include "common/log.h"
#include "common/node_record.h"
#include "common/run.h"
#include "common/startup.h"
#include "common/text_lines.h"
#include "mailproc/outbound/open_file.h"
#include "mailproc/packet/packet_reader.h"
#include "mailproc/tables/node_table.h"
#include "platform/ascii_case.h"
#include "platform/names.h"

namespace norva {
namespace {

// Indexed by month minus one in packetDateText, so index 0 is month 1.
constexpr const char* kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The assembly buffer: room for the packed-message header and the four
// strings in front of the text, and for the control lines after it.
constexpr size_t kPrefixRoom =
    kPackedMessageHeaderSize + kDateTextSize + 2 * kUserNameSize + kSubjectSize;
constexpr size_t kAkaPathRoom = 32;  // "\x01PATH: 65535/65535\r"
// One buffer holds a whole packed message: the prefix room in front, then the text, the larger
// SEEN-BY block, the PATH lines, one AKA PATH line and a final NUL.
constexpr size_t kBufferSize =
    kPrefixRoom + kMessageTextSize + kSeenByLinesSize + kPathLinesSize + kAkaPathRoom + 1;
// writeEchomailEntry may copy either SEEN-BY set into the same space, so that space is sized by
// the full set.
static_assert(kSeenByLinesSize >= kTinySeenByLinesSize);

// Attempts at a free packet name before creation gives up.
constexpr int kNameAttempts = 64;

constexpr uint8_t kClosingBytes[2] = {0, 0};

// The buffer only grows, and only to kBufferSize. After the first call the pointer stays valid for
// the run, which the writers rely on because they keep pointers into it across calls.
char* writerBuffer(OutboundWriterState& writer) {
  std::vector<char>& buffer = writer.buffer;
  if (buffer.size() < kBufferSize) buffer.resize(kBufferSize);
  return buffer.data();
}

// An entry without its own node record is handled with the tables' default node.
const NodeRecord& nodeOf(const MailTables& tables, const ExportEntry& entry) {
  return entry.node != nullptr ? *entry.node : tables.defaultNode;
}

// The text of the message with its trailing CR and LF bytes replaced by one
// CR; returns its length (the CR included).
size_t endTextWithOneCr(MessageRecord& message) {
  // Stripping runs backwards over trailing CR and LF bytes. For example "Hi\r\n\r\n" becomes
  // length 2, then "Hi\r" with its NUL, and 3 is returned. An empty text comes out as the single
  // byte "\r".
  size_t length = strnlen(message.text, kMessageTextSize - 1);
  while (length > 0 && (message.text[length - 1] == kCr || message.text[length - 1] == kLf)) {
    --length;
  }
  // Keeps two bytes free so that the CR and the NUL always fit inside the field.
  if (length > kMessageTextSize - 2) length = kMessageTextSize - 2;
  message.text[length] = kCr;
  message.text[length + 1] = '\0';
  return length + 1;
}

// Appends text and its NUL at out.
char* putString(char* out, std::string_view text) {
  std::memcpy(out, text.data(), text.size());
  out[text.size()] = '\0';
  return out + text.size() + 1;
}

struct PackedAddresses {
  uint16_t origNode, destNode, origNet, destNet;
};

// Lays out the packed-message header, the date, the names and the subject
// so that they end right at textStart; returns where they begin.
char* putPrefix(char* textStart, const MessageRecord& message, const PackedAddresses& a,
                std::string_view date) {
  // The four strings are measured first because the prefix is built backwards from textStart, so
  // the text already in the buffer never moves.
  const std::string_view to = fieldText(message.toUserName);
  const std::string_view from = fieldText(message.fromUserName);
  const std::string_view subject = fieldText(message.subject);
  // The 4 counts the NUL after each of the date, the to name, the from name and the subject.
  const size_t size =
      kPackedMessageHeaderSize + date.size() + to.size() + from.size() + subject.size() + 4;
  char* start = textStart - size;
  PackedMessageHead head;
  head.origNode = a.origNode;
  head.destNode = a.destNode;
  head.origNet = a.origNet;
  head.destNet = a.destNet;
  head.attribute = message.attribute;
  head.cost = message.cost;
  encodePackedMessageHead(head, std::span<uint8_t, kPackedMessageHeaderSize>(
                                    reinterpret_cast<uint8_t*>(start), kPackedMessageHeaderSize));
  char* out = start + kPackedMessageHeaderSize;
  out = putString(out, date);
  out = putString(out, to);
  out = putString(out, from);
  (void)putString(out, subject);
  return start;
}

// The date string for node: written anew with "Reformat date" or when the
// message has none, else the date as received.
std::string_view dateFor(const MessageRecord& message, const NodeRecord& node,
                         std::string& reformatted) {
  const std::string_view received = fieldText(message.dateText);
  if ((node.options & kNodeReformatDate) == 0 && !received.empty()) {
    // A received date is passed on as it came, shortened to kPacketDateLimit - 1 characters.
    return received.substr(0, kPacketDateLimit - 1);
  }
  // The new text is stored in the caller's string so the returned view stays valid while putPrefix
  // copies it.
  reformatted = packetDateText(message);
  return reformatted;
}

// Adds bytes at the end of the entry's open packet: gathered in its
// pending buffer, written by flushPacket.
void appendToPacket(OutboundWriterState& writer, OutboundPacketState& state, const char* bytes,
                    size_t size) {
  // Nothing touches the file here. length counts the pending bytes already, so flushPacket finds
  // their file offset as length minus pending size.
  state.pending.insert(state.pending.end(), bytes, bytes + size);
  writer.pendingBytes += size;
  state.length += static_cast<uint32_t>(size);
  state.unsynced = true;
}

// A packet that reached the size limit: its closing bytes, then closed and
// listed. committed: every message in it is committed already (netmail).
bool closeAtSizeLimit(OutboundWriterState& writer, OutboundPacketState& state, bool committed) {
  // The closing bytes are appended and flushed before the close, so the listed length includes
  // them.
  appendToPacket(writer, state, reinterpret_cast<const char*>(kClosingBytes), sizeof kClosingBytes);
  if (!flushPacket(writer, state)) {
    (void)state.file.close();
    return false;
  }
  (void)state.file.close();
  ClosedPacket closed;
  closed.path = std::move(state.tempName);
  closed.length = state.length;
  // Netmail passes committed = true, so the whole packet counts as committed; echomail keeps the
  // last commit point, which a roll-back cuts back to.
  closed.committedLength = committed ? state.length : state.committedLength;
  closed.committed = committed;
  state.closedPackets.push_back(std::move(closed));
  state.tempName.clear();
  state.length = 0;
  state.committedLength = 0;
  state.unsynced = false;
  return true;
}

bool atSizeLimit(const OutboundPacketState& state) {
  const uint16_t maxKb = run().config.maxPktSize;
  // A limit of 0 means no limit. Kilobytes count as 1000 bytes, so 250 gives 250000. The check
  // runs after a message is appended, so a packet can end up larger than the limit.
  return maxKb != 0 && state.length >= uint32_t{maxKb} * 1000;
}

// Writes the prepared echomail text (length bytes at kPrefixRoom of the
// buffer) to the entry at index.
int writeEchomailEntry(OutboundWriterState& writer, MailTables& tables, MessageRecord& message,
                       size_t index, size_t length, const EchomailWrite& how) {
  ExportEntry& entry = tables.exportEntries[index];
  const NodeRecord& node = nodeOf(tables, entry);
  // A packet that cannot be opened or created fails this destination with 1 and no screen text.
  if (openEntryPacket(writer, tables, entry) != kPacketReady) return 1;

  char* buffer = writerBuffer(writer);
  char* text = buffer + kPrefixRoom;
  std::string reformatted;
  const std::string_view date = dateFor(message, node, reformatted);
  // Echomail headers carry the entry's own AKA and its packet address. writeNetmail uses the
  // message's own origin and destination instead.
  char* start = putPrefix(text, message,
                          {entry.ownAddress.node, entry.packetAddress.node, entry.ownAddress.net,
                           entry.packetAddress.net},
                          date);

  // The text already sits at kPrefixRoom. Each destination overwrites only what follows it, so a
  // shorter SEEN-BY set from an earlier entry leaves nothing behind.
  char* out = text + length;
  const bool tiny = how.tinySeenBy || (node.options & kNodeTinySeenBys) != 0;
  const std::string_view seenBy =
      tiny ? textView(message.tinySeenByLines) : textView(message.seenByLines);
  std::memcpy(out, seenBy.data(), seenBy.size());
  out += seenBy.size();
  const std::string_view path = textView(message.pathLines);
  std::memcpy(out, path.data(), path.size());
  out += path.size();
  const AkaEntry* akas = run().config.akaList;
  // The extra PATH line needs a configured AKA with a nonzero zone that differs from the area's
  // origin AKA.
  if (how.akaPathLine && entry.aka < kAkaCount && akas[entry.aka].address.zone != 0 &&
      entry.aka != entry.areaOriginAka) {
    out += std::snprintf(out, kAkaPathRoom, "\x01PATH: %u/%u\r", akas[entry.aka].address.net,
                         akas[entry.aka].address.node);
  }
  *out++ = '\0';

  OutboundPacketState& state = entryPacket(writer, index);
  appendToPacket(writer, state, start, static_cast<size_t>(out - start));
  // sent is counted once the bytes are pending, before any write to the file.
  ++entry.sent;
  // The value false leaves the closed packet uncommitted, so a later commit point decides how much
  // of it is kept.
  if (atSizeLimit(state) && !closeAtSizeLimit(writer, state, false)) {
    writeText(kCannotWritePktScreenText);
    return 1;
  }
  return 0;
}

// Steps before the first destination: the netmail kludges removed when
// asked, the text ended with one CR and put into the buffer once.
size_t prepareEchomail(OutboundWriterState& writer, MessageRecord& message) {
  if ((run().config.mailOptions & kMailRemoveNetKludges) != 0) {
    removeNetmailKludges(message.text);
  }
  const size_t length = endTextWithOneCr(message);
  // The text is copied into the buffer once per message; writeEchomailEntry then adds only the
  // prefix and the control lines for each destination.
  std::memcpy(writerBuffer(writer) + kPrefixRoom, message.text, length);
  return length;
}

}  // namespace

bool flushPacket(OutboundWriterState& writer, OutboundPacketState& state) {
  if (state.pending.empty()) return true;
  const size_t size = state.pending.size();
  // Example: length 5000 with 1200 pending bytes writes them at offset 3800.
  const uint32_t at = state.length - static_cast<uint32_t>(size);
  const bool written = state.file.writeAllAt(at, state.pending.data(), size);
  // The gathered count goes down even when the write fails, because the bytes are discarded either
  // way.
  writer.pendingBytes -= size;
  // The room goes back: fifty downlinks must not each keep a packet's worth.
  std::vector<char>().swap(state.pending);
  if (written) return true;
  // A failed write is cut off again, so that the packet holds whole
  // messages.
  const int err = errno;
  (void)state.file.truncate(at);
  // errno is restored after the truncate so that callers reporting the failure see the write's
  // error.
  errno = err;
  // The state falls back to the offset before the pending bytes, the end of the last whole
  // message.
  state.length = at;
  writer.writeFailed = true;
  return false;
}

bool flushAllPackets(OutboundWriterState& writer) {
  bool ok = true;
  // Every packet is tried even after one fails, so each one's pending bytes are written or
  // dropped.
  for (OutboundPacketState& state : writer.packets) {
    if (!flushPacket(writer, state)) ok = false;
  }
  if (!ok) logWrite(kCannotWritePktText, kLogAlways);
  return ok;
}

void closePacketFile(OutboundWriterState& writer, OutboundPacketState& state) {
  if (!flushPacket(writer, state)) logWrite(kCannotWritePktText, kLogAlways);
  if (state.file.isOpen()) (void)state.file.close();
}

void dropPendingPacket(OutboundWriterState& writer, OutboundPacketState& state) {
  writer.pendingBytes -= state.pending.size();
  // length goes back to what the file holds, which keeps the offset rule of flushPacket true.
  state.length -= static_cast<uint32_t>(state.pending.size());
  std::vector<char>().swap(state.pending);
}

PacketHeader outboundPacketHeader(const MailTables& tables, const ExportEntry& entry,
                                  const platform::LocalTime& now, bool dorar) {
  const NodeRecord& node = nodeOf(tables, entry);
  const NodeAddress& own = entry.ownAddress;
  const NodeAddress& destination = entry.packetAddress;
  const bool type2Plus = node.capability == kCapabilityType2Plus;
  PacketHeader h;
  h.origNode = own.node;
  h.destNode = destination.node;
  h.year = static_cast<uint16_t>(now.year);
  // The header stores months counted from zero, so March (3) is written as 2.
  h.month = static_cast<uint16_t>(now.month - 1);
  h.day = static_cast<uint16_t>(now.day);
  h.hour = static_cast<uint16_t>(now.hour);
  h.minute = static_cast<uint16_t>(now.minute);
  h.second = static_cast<uint16_t>(now.second);
  h.baud = 0;
  h.packetType = kPacketType;
  h.origNet = own.net;
  h.destNet = destination.net;
  h.productCodeLow = dorar ? kDorarProductCode : kOwnProductCode;
  h.revisionMajor = kOwnRevisionMajor;
  const std::string_view password = fieldText(node.packetPwd);
  // The password is cut to the header field's size, and no terminator is added when it fills the
  // field.
  std::memcpy(h.password, password.data(), std::min(password.size(), sizeof h.password));
  h.origZone = own.zone;
  h.destZone = destination.zone;
  h.auxNet = 0;
  // For Type 2+ nodes the capability word is 1, and its copy holds the same value with its two
  // bytes swapped.
  h.capabilityCopy = type2Plus ? 0x0100 : 0;
  h.productCodeHigh = 0;
  h.revisionMinor = kOwnRevisionMinor;
  h.capability = type2Plus ? 1 : 0;
  h.origZone2 = own.zone;
  h.destZone2 = destination.zone;
  h.origPoint = own.point;
  h.destPoint = destination.point;
  return h;
}

std::string packetDateText(const MessageRecord& message) {
  const char* month =
      message.month >= 1 && message.month <= 12 ? kMonthNames[message.month - 1] : "Jan";
  char text[kDateTextSize];
  // Each number is taken modulo 100, keeping it to two digits. Day 5, month 3, year 2024, time
  // 14:07:09 gives "05 Mar 24  14:07:09".
  std::snprintf(text, sizeof text, "%02d %.3s %02d  %02d:%02d:%02d", message.day % 100, month,
                message.year % 100, message.hour % 100, message.minute % 100, message.second % 100);
  return text;
}

int createPacket(OutboundWriterState& writer, MailTables& tables, ExportEntry& entry) {
  OutboundPacketState& state = entryPacket(writer, exportEntryIndex(tables, entry));
  // The packet the entry has may hold committed mail: never dropped here.
  if (!state.tempName.empty()) return -1;
  // The reset of committedLength only happens once it is known that the entry has no packet.
  state.committedLength = 0;
  const std::string dir = directorySetting(fieldText(run().config.outPath));

  platform::File file;
  std::string path;
  platform::FileError error = platform::FileError::None;
  // At most kNameAttempts serials are tried. The loop ends as soon as a file opens, or on any
  // error other than an existing name.
  for (int attempt = 0; attempt < kNameAttempts && !file.isOpen(); ++attempt) {
    char name[16];
    // Each try takes a fresh serial, so a name found taken is never tried again.
    std::snprintf(name, sizeof name, "%08x.tmp", nextSerial());
    path = dir + name;
    // A name left by an earlier run (its serials can come again after a
    // crash) may hold committed mail: it is never truncated.
    if (platform::findExisting(path)) continue;
    // Recorded before it exists: a recovery deletes it unless a commit
    // takes what it holds.
    OutboundJournal* journal = writer.journal;
    if (journal != nullptr && !journal->packetCreated(path)) return -1;
    file = openFile(
        writer, tables, path,
        {platform::Access::Write, platform::Share::DenyAll, platform::Create::Exclusive}, &error);
    // Exists means another creator took the name between the check and the create, so the next
    // serial is tried.
    if (!file.isOpen() && error != platform::FileError::Exists) break;
  }
  if (!file.isOpen()) {
    // path is the last name tried. When every name was skipped as existing, error is still None.
    logWrite(format("Cannot create %s: %s", path.c_str(), platform::fileErrorText(error)),
             kLogAlways);
    return -1;
  }
  writer.directoryUnsynced = true;

  std::array<uint8_t, kPacketHeaderSize> header;
  encodePacketHeader(outboundPacketHeader(tables, entry, platform::localNow(), writer.dorarSet), header);
  if (!file.writeAll(header.data(), header.size())) {
    // The reason is saved before the close and removal, because those calls can change errno.
    const std::string reason = std::strerror(errno);
    (void)file.close();
    (void)platform::removeFile(path);
    logWrite(format("Cannot write %s: %s", path.c_str(), reason.c_str()), kLogAlways);
    return -1;
  }
  state.file = std::move(file);
  state.tempName = std::move(path);
  // The new packet's length counts only its header, and that header is already written, not
  // pending.
  state.length = kPacketHeaderSize;
  state.unsynced = true;
  // This changes the node's record in the tables, not the entry, so it is found by address.
  findNodeForUpdate(tables, entry.address).lastMsgSentDate = run().log.startTime;
  return 0;
}

int openEntryPacket(OutboundWriterState& writer, MailTables& tables, ExportEntry& entry) {
  OutboundPacketState& state = entryPacket(writer, exportEntryIndex(tables, entry));
  // An open file means its length and pending bytes are current, so nothing needs to be measured.
  if (state.file.isOpen()) return kPacketReady;
  if (state.tempName.empty()) {
    return createPacket(writer, tables, entry) == 0 ? kPacketReady : kPacketNotCreated;
  }
  state.file =
      openFile(writer, tables, state.tempName,
               {platform::Access::Write, platform::Share::DenyAll, platform::Create::OpenExisting});
  if (!state.file.isOpen()) return kPacketNotReopened;
  const int64_t size = state.file.size();
  // A size that cannot be read closes the reopened file again.
  if (size < 0) {
    state.file = platform::File();
    return kPacketNotReopened;
  }
  // A closed file has no pending bytes because closePacketFile flushes first, so the file size is
  // the packet's length.
  state.length = static_cast<uint32_t>(size);
  return kPacketReady;
}

int writeEchomail(OutboundWriterState& writer, MailTables& tables, MessageRecord& message,
                  bool areaTiny, std::span<const uint8_t> exportMap) {
  const size_t length = prepareEchomail(writer, message);
  const std::vector<ExportEntry>& entries = tables.exportEntries;
  const std::string_view toName = fieldText(message.toUserName);
  // Entries beyond the map's bytes are not visited. Each byte holds four entries of two bits:
  // entry 6 is bits 4 and 5 of byte 1.
  for (size_t i = 0; i < entries.size() && i / 4 < exportMap.size(); ++i) {
    const uint8_t value = (exportMap[i / 4] >> (i % 4 * 2)) & 3;
    if ((value & 1) == 0) continue;
    const NodeRecord& node = nodeOf(tables, entries[i]);
    // A node without the active flag only gets messages whose to name matches its SysOp name,
    // ignoring ASCII case.
    if ((node.options & kNodeActive) == 0 &&
        !platform::equalsIgnoringAsciiCase(toName, fieldText(node.sysOpName))) {
      continue;
    }
    // The first failing destination stops the loop; entries before it already have the message
    // pending.
    if (writeEchomailEntry(writer, tables, message, i, length, {areaTiny, true}) != 0) return 1;
  }
  return 0;
}

int writeEchomailTo(OutboundWriterState& writer, MailTables& tables, MessageRecord& message,
                    size_t index, const EchomailWrite& how) {
  // An index outside the export entries fails before the message text is changed.
  if (index >= tables.exportEntries.size()) return 1;
  const size_t length = prepareEchomail(writer, message);
  return writeEchomailEntry(writer, tables, message, index, length, how);
}

int writeNetmail(OutboundWriterState& writer, MailTables& tables, MessageRecord& message,
                 ExportEntry& entry, NetmailPacketFile after) {
  switch (openEntryPacket(writer, tables, entry)) {
    case kPacketReady:
      break;
    case kPacketNotReopened:
      logWrite(kCannotOpenNetmailPktText, kLogAlways);
      return 1;
    default:
      logWrite(kCannotCreateNetmailPktText, kLogAlways);
      return 1;
  }
  // The state is looked up after openEntryPacket, which may have created it.
  OutboundPacketState& state = entryPacket(writer, exportEntryIndex(tables, entry));
  char* buffer = writerBuffer(writer);
  char* text = buffer + kPrefixRoom;
  // Unlike echomail, netmail text is copied as it stands, with no removal of trailing CR or LF
  // bytes.
  const size_t length = strnlen(message.text, kMessageTextSize - 1);
  std::memcpy(text, message.text, length);
  text[length] = '\0';
  std::string reformatted;
  const std::string_view date = dateFor(message, nodeOf(tables, entry), reformatted);
  char* start = putPrefix(
      text, message,
      {message.origin.node, message.destination.node, message.origin.net, message.destination.net},
      date);
  // The message runs from start to its text's NUL, which is why the length ends at text + length +
  // 1.
  appendToPacket(writer, state, start, static_cast<size_t>(text + length + 1 - start));
  // Netmail is written at once, unlike echomail, so the commit point just after it covers bytes
  // already in the file.
  if (!flushPacket(writer, state)) {
    (void)state.file.close();
    logWrite(kCannotWritePktText, kLogAlways);
    return 1;
  }
  // Every netmail message is committed at once.
  state.committedLength = state.length;
  if (atSizeLimit(state)) {
    if (!closeAtSizeLimit(writer, state, true)) {
      writeText(kCannotWritePktScreenText);
      return 1;
    }
    return 0;
  }
  // A packet closed at the size limit returns before this point, so the file is only closed here
  // when it is still the entry's open packet.
  if (after == NetmailPacketFile::Close) (void)state.file.close();
  return 0;
}

}  // namespace norva
