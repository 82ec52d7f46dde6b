#include "mailproc/pack/pack_command.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "common/config.h"
#include "common/console.h"
#include "common/fatal_states.h"
#include "common/kludges.h"
#include "common/le.h"
#include "common/log.h"
#include "common/message_record.h"
#include "common/msg_format.h"
#include "common/node_record.h"
#include "common/pack_manager_file.h"
#include "common/run.h"
#include "common/stored_message.h"
#include "common/text_lines.h"
#include "mailproc/exit_codes.h"
#include "mailproc/journal/work_commit.h"
#include "mailproc/outbound/outbound_packets.h"
#include "mailproc/outbound/packet_writer.h"
#include "mailproc/personal/personal_copy.h"
#include "mailproc/session/mail_session.h"
#include "mailproc/tables/area_lookup.h"
#include "mailproc/tables/export_entries.h"
#include "mailproc/tables/mail_tables.h"
#include "platform/ascii_case.h"
#include "platform/file.h"
#include "platform/names.h"
#include "platform/remove_many.h"

namespace norva {
namespace {

// Attribute bits a packed netmail keeps: private, file attached, 0x0400,
// return receipt requested, is a return receipt, audit requested.
constexpr uint16_t kPackedAttributeMask = 0x7411;

// A group commit makes a batch of packed netmails durable: at most this
// many, and at most so many bytes of their files (commitBytes).
constexpr size_t kPackCommitBatch = 1000;

// The packets of so many next systems stay open between their messages;
// the one used longest ago is closed for another.
constexpr size_t kOpenPacketLimit = 16;

const char kPersonalLine[] = "AREA: Netmail  SOURCE: Local\r";

// The file number of a "<number>.MSG" name; 0 for any other name.
uint32_t messageNumber(std::string_view name) {
  uint64_t number = 0;
  size_t i = 0;
  while (i < name.size() && name[i] >= '0' && name[i] <= '9') {
    number = number * 10 + static_cast<uint64_t>(name[i] - '0');
    if (number > 0xFFFFFFFFu) return 0;
    ++i;
  }
  if (i == 0 || i >= name.size() || name[i] != '.') return 0;
  return static_cast<uint32_t>(number);
}

// Why a netmail file that read is still no message to send: its text has
// no NUL at the end (fileSize counts header and text), or its INTL line does
// not name the header's destination and origin with their zones. Empty when
// it is fine.
std::string_view netmailFault(const MessageRecord& m, uint64_t fileSize) {
  const size_t length = strnlen(m.text, kMessageTextSize);
  if (fileSize > kStoredHeaderSize && length >= fileSize - kStoredHeaderSize) {
    return "its text has no NUL at the end";
  }
  const std::string_view text(m.text, length);
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\r', at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(at, end - at);
    at = end + 1;
    if (!line.starts_with(kIntlKludge)) continue;
    const std::vector<std::string_view> parts = [&] {
      std::vector<std::string_view> words;
      std::string_view rest = line.substr(kIntlKludge.size());
      while (!rest.empty()) {
        const size_t start = rest.find_first_not_of(' ');
        if (start == std::string_view::npos) break;
        rest.remove_prefix(start);
        const size_t blank = rest.find(' ');
        words.push_back(rest.substr(0, blank));
        if (blank == std::string_view::npos) break;
        rest.remove_prefix(blank);
      }
      return words;
    }();
    NodeAddress to;
    NodeAddress from;
    if (parts.size() != 2 || !parseAddress(parts[0], to) || !parseAddress(parts[1], from) ||
        to.zone == 0 || from.zone == 0 || to.net != m.destination.net ||
        to.node != m.destination.node || from.net != m.origin.net || from.node != m.origin.node) {
      return "its INTL line is wrong";
    }
    return {};
  }
  return {};
}

// The sent mark or the deletion of a packed *.MSG, done once the commit
// that made its packet durable returned.
struct SourceWork {
  std::string path;
  uint16_t attribute = 0;  // as listed
  bool kill = false;       // delete it, else mark it sent
};

class Packer {
 public:
  // rules: the routing rules in the order in which they are tried.
  Packer(MailSession& session, std::vector<RouteRule> rules)
      : session_(session),
        commit_(session.commit),
        rules_(std::move(rules)),
        record_(*session.message),
        batchBytes_(groupCommitBytes()) {}

  // Lists the netmail directory and packs each qualifying file right after
  // it is read, in the order of the file numbers; false once the run must
  // stop.
  bool packDirectory(const std::string& netDir);
  // The last commit, the packets handed to the bundler and the sent moves;
  // false when it failed.
  bool finish();

  int result = 0;
  int warnings = 0;
  size_t packed = 0;

 private:
  // Reads the file into record_; false when it is no netmail to pack.
  bool read(const platform::DirEntry& file, uint32_t number, const std::string& netDir,
            PackEntry& entry);
  void route(PackEntry& entry) const;
  bool packOne(PackEntry& entry, size_t exportIndex, uint64_t bytes);
  void keepPacketOpen(size_t exportIndex);
  void writePersonalCopy(MessageRecord& message);
  bool commitBatch();
  // Waits for the deletions of the last committed batch; those that failed
  // are marked sent. False once the run must stop.
  bool settleDeletions();
  bool finishPackets();
  void markSent(const std::string& path, uint16_t attribute);

  MailSession& session_;
  WorkCommit& commit_;
  const std::vector<RouteRule> rules_;
  // The session's message buffer: the one being packed.
  MessageRecord& record_;
  const uint64_t batchBytes_;
  uint64_t pendingBytes_ = 0;        // file bytes of the messages in pending_
  std::vector<SourceWork> pending_;  // covered by the next group commit
  std::vector<std::string> toMove_;  // marked sent, moved after the commit that syncs them
  std::vector<size_t> used_;         // export entries packed to, in the order of first use
  std::vector<size_t> open_;         // those whose packet is open, least recently used first
  // The kill-sent files of the last committed batch, deleted on a thread
  // of their own while the next batch is packed.
  struct Deletions {
    std::vector<std::string> paths;
    std::vector<uint16_t> attributes;  // as listed
    std::vector<int> errors;           // per path: 0 or the errno value
    std::thread thread;
    ~Deletions() {
      if (thread.joinable()) thread.join();
    }
  } deleting_;
};

bool Packer::read(const platform::DirEntry& file, uint32_t number, const std::string& netDir,
                  PackEntry& entry) {
  if (readStoredMessage(number, record_, session_.tables.nodes) != 0) {
    logWrite(format("Netmail %s%s cannot be read (torn or too long): passed over", netDir.c_str(),
                    file.name.c_str()),
             kLogAlways);
    return false;
  }
  const MessageRecord& m = record_;
  if ((m.attribute & (kAttrInTransit | kAttrLocal)) == 0) return false;
  if ((m.attribute & kAttrFileAttached) != 0) return false;
  if (findAka(m.destination) >= 0) return false;
  if (const std::string_view fault = netmailFault(m, file.size); !fault.empty()) {
    logWrite(format("Netmail %s%s passed over: %.*s", netDir.c_str(), file.name.c_str(),
                    static_cast<int>(fault.size()), fault.data()),
             kLogAlways);
    return false;
  }
  entry = PackEntry{};
  entry.number = number;
  entry.destination = m.destination;
  entry.attribute = m.attribute;
  entry.flags = readFlagsKludge(fieldText(m.text));
  return true;
}

void Packer::route(PackEntry& entry) const {
  for (const RouteRule& rule : rules_) {
    applyRoute(std::span<PackEntry>(&entry, 1), rule);
    if (entry.routed) return;
  }
}

bool Packer::packDirectory(const std::string& netDir) {
  // The directory is read once; its files are packed by their numbers.
  struct Listed {
    uint32_t number;
    size_t index;
  };
  const std::vector<platform::DirEntry> files = platform::findFiles(netDir, "*.MSG");
  std::vector<Listed> listed;
  for (size_t i = 0; i < files.size(); ++i) {
    const platform::DirEntry& file = files[i];
    if (!file.regular || file.readOnly || file.hidden || file.directory) continue;
    const uint32_t number = messageNumber(file.name);
    if (number != 0) listed.push_back({number, i});
  }
  std::stable_sort(listed.begin(), listed.end(),
                   [](const Listed& a, const Listed& b) { return a.number < b.number; });

  for (const Listed& item : listed) {
    if (stopRequested()) return false;
    const platform::DirEntry& file = files[item.index];
    PackEntry entry;
    if (!read(file, item.number, netDir, entry)) continue;
    route(entry);
    if (!entry.routed) continue;
    int index = findExportEntry(session_.tables, entry.target, kOriginAkaNone);
    if (index < 0) index = addExportEntry(session_.tables, entry.target, kOriginAkaNone, warnings);
    if (index < 0) {
      logWrite(kTooManyExportEntriesText, kLogAlways);
      return false;
    }
    const size_t exportIndex = static_cast<size_t>(index);
    if (std::find(used_.begin(), used_.end(), exportIndex) == used_.end()) {
      used_.push_back(exportIndex);
    }
    if (!packOne(entry, exportIndex, file.size)) return false;
  }
  return true;
}

void Packer::keepPacketOpen(size_t exportIndex) {
  OutboundWriterState& writer = session_.outbound;
  std::erase(open_, exportIndex);
  if (!entryPacket(writer, exportIndex).file.isOpen()) return;
  while (open_.size() >= kOpenPacketLimit) {
    closePacketFile(writer, entryPacket(writer, open_.front()));
    open_.erase(open_.begin());
  }
  open_.push_back(exportIndex);
}

void Packer::writePersonalCopy(MessageRecord& message) {
  const Config& config = run().config;
  if ((config.mbOptions & kMbIncludeSentMail) == 0 ||
      (config.mailOptions & kMailIncludeNetmail) == 0 || fieldText(config.pmailPath).empty() ||
      !isPersonalSentMessage(message)) {
    return;
  }
  const std::span<char> text(message.text);
  const size_t inserted = insertAtStart(text, kPersonalLine);
  // A temporary file: it becomes final with the commit that makes the
  // packet durable, so a run that dies before never leaves a second copy.
  (void)writeStoredMessage(message, StoredTarget::Personal, kStoredTemporary, MessageSource::Local);
  if (inserted > 0) deleteLine(text, 0);
}

bool Packer::packOne(PackEntry& entry, size_t exportIndex, uint64_t bytes) {
  const std::string path =
      storedMessagePath(messageDirectory(fieldText(run().config.netPath)), entry.number);
  // The message was read just now, when it was listed.
  MessageRecord& m = record_;
  if (isPointOfOwnNode(m.destination) && entry.target != m.destination) return true;
  ExportEntry& exportEntry = session_.tables.exportEntries[exportIndex];

  m.attribute &= kPackedAttributeMask;
  std::string line =
      format("Message #%lu : %s \xCD\xCD\x10 %s", static_cast<unsigned long>(entry.number),
             formatAddress(m.origin).c_str(), formatAddress(m.destination).c_str());
  if (entry.target != m.destination) line += " via " + formatAddress(entry.target);
  logWrite(line, kLogPackRouting);

  const NodeRecord& node =
      exportEntry.node != nullptr ? *exportEntry.node : session_.tables.defaultNode;
  if (node.capability != kCapabilityType2Plus &&
      (m.destination == exportEntry.address || m.destination == exportEntry.packetAddress)) {
    applyFakenetToPointKludges(m);
  }
  // The zones travel in the INTL line; a local editor may not have written one.
  addIntl(m);
  const int originAka = findAka(m.origin);
  appendVia(std::span<char>(m.text), originAka >= 0 ? originAka : exportEntry.aka);
  const int written =
      writeNetmail(session_.outbound, session_.tables, m, exportEntry, NetmailPacketFile::KeepOpen);
  keepPacketOpen(exportIndex);
  if (written != 0) {
    logWrite(format("Cannot pack netmail %s: it stays in the netmail directory", path.c_str()),
             kLogAlways);
    result = kFatalNetWrite;
    return true;
  }
  writePersonalCopy(m);
  ++run().stats.netmailReceived;
  ++packed;

  // A kill-sent file is deleted after the commit, one that another program
  // has open then is marked sent instead.
  const bool kill = (entry.attribute & kAttrKillSent) != 0;
  if (kill) {
    commit_.coverSourceDeletion(path);
  } else {
    uint8_t before[2];
    uint8_t after[2];
    storeLe16(before, entry.attribute);
    storeLe16(after, static_cast<uint16_t>(entry.attribute | kAttrSent));
    commit_.coverSourceChange(path, kStoredAttributeOffset, before, after);
  }
  pending_.push_back({path, entry.attribute, kill});
  pendingBytes_ += bytes;
  if (pending_.size() >= kPackCommitBatch || pendingBytes_ >= batchBytes_) return commitBatch();
  return true;
}

void Packer::markSent(const std::string& path, uint16_t attribute) {
  uint8_t word[2];
  storeLe16(word, static_cast<uint16_t>(attribute | kAttrSent));
  platform::File file = platform::File::open(
      path,
      {platform::Access::ReadWrite, platform::Share::DenyNone, platform::Create::OpenExisting});
  if (!file.isOpen() || !file.writeAllAt(kStoredAttributeOffset, word, 2) || !file.close()) {
    // The journal covers the mark until its next commit: the run stops
    // here and keeps it, so that the recovery of the next run writes the
    // mark and the message is not packed a second time.
    logWrite(format("Can't update file %s", path.c_str()), kLogAlways);
    setFatalError(kFatalFileValidate);
    return;
  }
  commit_.sourceWritten(path);
  ++run().stats.netmailFilesWritten;
  toMove_.push_back(path);
}

bool Packer::settleDeletions() {
  if (deleting_.thread.joinable()) deleting_.thread.join();
  Run& r = run();
  for (size_t i = 0; i < deleting_.paths.size(); ++i) {
    const int error = deleting_.errors[i];
    // A file that another program deleted meanwhile is gone all the same.
    if (error == 0 || error == ENOENT) {
      r.stats.netmailDirectoryChanged = true;
      continue;
    }
    logWrite(format("Cannot delete packed netmail %s (%s): marked sent", deleting_.paths[i].c_str(),
                    std::strerror(error)),
             kLogAlways);
    markSent(deleting_.paths[i], deleting_.attributes[i]);
  }
  deleting_.paths.clear();
  deleting_.attributes.clear();
  deleting_.errors.clear();
  return r.fatalError == 0;
}

bool Packer::commitBatch() {
  // The deletions of the batch before end first: this commit no longer
  // covers them.
  if (!settleDeletions()) return false;
  if (!commit_.commit()) {
    // Nothing covered may become final: the recovery of the next run takes
    // the packets back and the messages go again.
    pending_.clear();
    pendingBytes_ = 0;
    return false;
  }
  for (const SourceWork& work : pending_) {
    if (!work.kill) {
      markSent(work.path, work.attribute);
      continue;
    }
    deleting_.paths.push_back(work.path);
    deleting_.attributes.push_back(work.attribute);
  }
  pending_.clear();
  pendingBytes_ = 0;
  if (!deleting_.paths.empty()) {
    deleting_.errors.assign(deleting_.paths.size(), 0);
    // Each goes only while no other program has it open; they go while the
    // next batch is packed.
    deleting_.thread =
        std::thread([this] { deleting_.errors = platform::removeFiles(deleting_.paths, true); });
  }
  return run().fatalError == 0;
}

bool Packer::finishPackets() {
  // Every message of a packet is durable before it goes to the bundler.
  OutboundWriterState& writer = session_.outbound;
  for (const size_t index : used_) {
    ExportEntry& exportEntry = session_.tables.exportEntries[index];
    if (finishNetmailPacket(writer, session_.tables, session_.bundles, exportEntry) != 0) {
      setFatalError(kFatalClosePacket);
      return false;
    }
  }
  used_.clear();
  open_.clear();
  return true;
}

bool Packer::finish() {
  // A run that must keep its journal commits nothing more: its recovery
  // ends the packets.
  if (run().fatalError != 0) {
    (void)settleDeletions();
    return false;
  }
  if (!commitBatch()) return false;
  const bool packetsFinished = finishPackets();
  if (!settleDeletions() || !packetsFinished) return false;
  // The sent marks are durable now: the files may leave for the sent
  // directory (a run that dies first leaves them marked for the netmail
  // directory pass, which moves them).
  if (!toMove_.empty()) {
    if (!commit_.commit()) return false;
    const std::string_view sent = fieldText(run().config.sentPath);
    for (const std::string& path : toMove_) (void)moveStoredMessage(path, sent);
    toMove_.clear();
  }
  return true;
}

}  // namespace

int packNetmail(MailSession& session, std::span<const std::string> args, uint32_t switches) {
  Run& r = run();
  // A file of an older version (64 lines) is read as the setup program
  // reads it; a shorter one cannot be told from a damaged one.
  PackLines packFile;
  if (readPackFile(packFile) == PackFileState::Short) {
    logWriteAndEnd(kCantReadPackText, kLogAlways, kExitFatal);
  }
  std::vector<std::string> lines;
  for (int i = 0; i < packFile.count(); ++i) lines.emplace_back(packFile.line(i));

  // Every rule is read and checked before anything is packed: a rule that
  // cannot be applied ends the run with nothing changed.
  std::string commandLine;
  for (const std::string& arg : args) {
    if (!commandLine.empty()) commandLine += ' ';
    commandLine += arg;
  }
  std::vector<ParsedRouteLine> rules;
  if (!commandLine.empty()) {
    rules.push_back(parseRouteLine(commandLine, switches));
    reportRouteLine(rules.back(), commandLine, "command line");
  } else {
    for (size_t i = 0; i < lines.size(); ++i) {
      rules.push_back(parseRouteLine(lines[i], 0));
      reportRouteLine(rules.back(), lines[i], format("%s line %zu", kPackFileName, i + 1));
    }
  }

  writeText(kPackingText);
  const std::string netDir = messageDirectory(fieldText(r.config.netPath));
  if (netDir.empty()) return 0;
  // Personal copies that a run which died left as ".FMG" were never
  // committed: their netmail goes again.
  (void)rollBackTemporaryMessages();
  if (!session.commit.begin(true, "packed")) {
    setFatalError(kFatalFileValidate);
    return 0;
  }
  // The rules in the order in which they are tried: without a rule on the
  // command line the nodes with "Pack netm." (the last node first), then
  // the lines of Norva.PCK.
  std::vector<RouteRule> order;
  if (commandLine.empty()) {
    const std::vector<NodeRecord>& nodes = session.tables.nodes;
    for (size_t n = nodes.size(); n-- > 0;) {
      if ((nodes[n].options & kNodePackNetmail) == 0) continue;
      RouteRule rule;
      rule.mode = RouteMode::ViaNode;
      rule.via = nodes[n].node;
      rule.switches = switches;
      order.push_back(std::move(rule));
    }
  }
  for (const ParsedRouteLine& parsed : rules) {
    order.insert(order.end(), parsed.rules.begin(), parsed.rules.end());
  }
  Packer packer(session, std::move(order));
  (void)packer.packDirectory(netDir);
  if (!packer.finish()) setFatalError(kFatalFileValidate);
  if (packer.warnings > 0) newLine();
  // Everything is final: the journal has done its work. A run that stopped
  // keeps it for the recovery of the next run.
  session.commit.endUnlessStopped();
  return packer.result;
}

}  // namespace norva
