#include "mailproc/import/import_netmail.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/config.h"
#include "common/console.h"
#include "common/fatal_states.h"
#include "common/le.h"
#include "common/log.h"
#include "common/msg_format.h"
#include "common/run.h"
#include "common/stored_message.h"
#include "mailproc/areamgr/request_reader.h"
#include "mailproc/journal/work_commit.h"
#include "mailproc/netmail/netmail_directory.h"
#include "mailproc/packet/packet_reader.h"
#include "mailproc/session/mail_session.h"
#include "mailproc/tables/area_lookup.h"
#include "mailproc/tables/area_statistics.h"
#include "mailproc/tables/mail_tables.h"
#include "mailproc/toss/netmail_toss.h"
#include "msgbase/hudson_base.h"
#include "platform/ascii_case.h"
#include "platform/file.h"
#include "platform/names.h"
#include "platform/os_error.h"

namespace norva {
namespace {

constexpr std::string_view kFileRobotNames[] = {"ALLFIX", "FILEFIX", "FILEMGR", "RAID", "FFGATE"};

// An inbound path and an attach subject fit into the subject field.
constexpr size_t kAttachSubjectLimit = 71;

// A message committed to the base whose file goes with the next group
// commit; its log line is written then.
struct Imported {
  std::string path;
  std::string logLine;
};

// A file that Import must not take: a torn header, a text without its
// zero byte, a file too long for a message, an INTL line that does not
// read as two addresses of the header's nets and nodes. Logged; the file
// stays.
bool isSoundSource(const NetmailFile& file) {
  platform::File in = platform::File::open(
      file.path,
      {platform::Access::Read, platform::Share::DenyNone, platform::Create::OpenExisting});
  if (!in.isOpen()) {
    logWrite(format("Can't open file %s", file.path.c_str()), kLogAlways);
    return false;
  }
  const int64_t size = in.size();
  if (size < 0) {
    logWrite(format("Can't read file %s", file.path.c_str()), kLogAlways);
    return false;
  }
  if (static_cast<uint64_t>(size) < kStoredHeaderSize) {
    logWrite(
        format(kImportShortHeaderFormat, file.path.c_str(), static_cast<unsigned long long>(size)),
        kLogAlways);
    return false;
  }
  if (static_cast<uint64_t>(size) > kStoredFileMax) {
    logWrite(format(kImportTooLongFormat, file.path.c_str(), static_cast<unsigned long long>(size)),
             kLogAlways);
    return false;
  }
  std::string bytes(static_cast<size_t>(size), '\0');
  const platform::File::ReadResult read = in.readUpTo(bytes.data(), bytes.size());
  if (read.failed || read.count < kStoredHeaderSize) {
    logWrite(format(kImportShortHeaderFormat, file.path.c_str(),
                    static_cast<unsigned long long>(read.count)),
             kLogAlways);
    return false;
  }
  bytes.resize(read.count);
  const std::string_view whole(bytes);
  const std::string_view text = whole.substr(kStoredHeaderSize);
  const size_t end = text.find('\0');
  if (end == std::string_view::npos) {
    logWrite(format(kImportNoEndFormat, file.path.c_str()), kLogAlways);
    return false;
  }
  const std::string_view body = text.substr(0, end);
  const size_t at = body.find("\x01INTL");
  if (at == std::string_view::npos) return true;
  std::string_view line = body.substr(at + 5);
  line = line.substr(0, line.find_first_of("\r\n"));
  const IntlKludges intl = readIntlKludges(body);
  const auto* h = reinterpret_cast<const uint8_t*>(whole.data());
  const uint16_t destNode = loadLe16(h + 166);
  const uint16_t destNet = loadLe16(h + 174);
  if (!intl.intlComplete || intl.destination.net != destNet || intl.destination.node != destNode) {
    std::string shown(line);
    while (!shown.empty() && shown.front() == ' ') shown.erase(0, 1);
    logWrite(format(kImportWrongIntlFormat, file.path.c_str(), shown.c_str()), kLogAlways);
    return false;
  }
  return true;
}

// Deletes a file whose message the last group commit made durable. One
// that cannot be deleted is made read-only, which every netmail pass and
// Import skip; false when even that failed (it stays covered). Either is a
// failure of the work, noted in commit.
bool removeImported(WorkCommit& commit, const std::string& path) {
  errno = 0;
  if (platform::removeFile(path)) return true;
  if (errno == ENOENT) return true;
  const std::string reason = platform::lastErrorText();
  commit.noteFailure();
  if (platform::setReadOnly(path, true)) {
    logWrite(format(kImportedSetAsideFormat, path.c_str(), reason.c_str()), kLogAlways);
    return true;
  }
  logWrite(format(kImportedKeptFormat, path.c_str(), reason.c_str()), kLogAlways);
  return false;
}

// Makes the imported messages durable, then deletes their files, logs them
// and counts them. undeleted: files of earlier commits that are still
// there, covered again. false when the group commit failed (fatal error
// state set; nothing deleted).
bool finishImported(WorkCommit& commit, std::vector<Imported>& pending,
                    std::vector<std::string>& undeleted) {
  if (pending.empty() && undeleted.empty()) return true;
  for (const std::string& path : undeleted) commit.coverSourceDeletion(path);
  if (!commit.commit()) return false;
  std::vector<std::string> still;
  for (const std::string& path : undeleted) {
    if (!removeImported(commit, path)) still.push_back(path);
  }
  for (const Imported& message : pending) {
    if (!removeImported(commit, message.path)) still.push_back(message.path);
    logWrite(message.logLine, kLogNetImport);
    ++run().stats.netmailStored;
  }
  pending.clear();
  undeleted = std::move(still);
  return true;
}

// Steps 2 to 6: the board the message goes to, or -1 when it stays.
int prepareForImport(MessageRecord& message) {
  const Config& config = run().config;
  if (platform::equalsIgnoringAsciiCase(fieldText(message.toUserName), "SysOp")) {
    setFieldText(message.toUserName, fieldText(config.sysOpName));
  }
  const std::string_view to = fieldText(message.toUserName);
  // A request to the AreaMgr robot stays for it: one that it did not
  // answer now (a failure, "/A") is answered by a later run.
  if (findAka(message.destination) < 0 || isFileRobotName(to) || isRobotName(to)) return -1;
  if ((config.mbOptions & kMbImpNetmailToSysop) == 0 &&
      (platform::equalsIgnoringAsciiCase(to, fieldText(config.sysOpName)) || isListedUser(to))) {
    return -1;
  }
  const int board = netmailBoardOfAka(message.destination);
  if (board <= 0) return -1;
  const std::string_view subject = fieldText(message.subject);
  const std::string_view inbound = fieldText(config.inPath);
  if ((message.attribute & kAttrFileAttached) != 0 &&
      subject.find('\\') == std::string_view::npos &&
      inbound.size() + subject.size() <= kAttachSubjectLimit) {
    setFieldText(message.subject, std::string(inbound) + std::string(subject));
  }
  if ((config.mailOptions & kMailSetPvtOnImport) != 0) message.attribute |= kAttrPrivate;
  return board;
}

}  // namespace

bool isFileRobotName(std::string_view receiver) {
  for (std::string_view name : kFileRobotNames) {
    if (platform::startsWithIgnoringAsciiCase(receiver, name)) return true;
  }
  return false;
}

bool importNetmail(MailSession& session) {
  WorkCommit& commit = session.commit;
  Run& r = run();
  const std::string dir = messageDirectory(fieldText(r.config.netPath));
  MessageRecord& message = *session.message;
  const uint64_t batchBytes = groupCommitBytes();
  std::vector<Imported> pending;
  std::vector<std::string> undeleted;
  uint64_t pendingBytes = 0;
  bool imported = false;
  bool commitFailed = false;
  for (const NetmailFile& file : listNetmailFiles(dir)) {
    if (stopRequested()) break;
    if (!isSoundSource(file)) continue;
    if (readStoredMessageFile(file.path, message, session.tables.nodes) != 0) continue;
    const int board = prepareForImport(message);
    if (board <= 0) continue;
    const auto boardNumber = static_cast<uint16_t>(board);
    if (writeHudsonMessage(session.hudson, message, boardNumber, true) != 0) {
      setFatalError(kFatalHudsonEchoWrite);
      break;
    }
    if (flushHudsonBuffers(session.hudson) != 0 ||
        commitHudsonBase(session.hudson, false) != 0) {
      setFatalError(kFatalFileValidate);
      break;
    }
    commit.coverSourceDeletion(file.path);
    imported = true;
    std::string line = format(kImportingMessageFormat, static_cast<unsigned long>(file.number),
                              formatAddress(message.origin).c_str());
    line += format(kImportingBoardFormat, formatAddress(message.destination).c_str(),
                   unsigned{boardNumber});
    pending.push_back(Imported{file.path, std::move(line)});
    pendingBytes += file.size;
    if (pendingBytes >= batchBytes) {
      pendingBytes = 0;
      if (!finishImported(commit, pending, undeleted)) {
        commitFailed = true;
        break;
      }
    }
  }
  // What was committed before a failed message becomes durable and goes
  // too.
  if (!commitFailed) (void)finishImported(commit, pending, undeleted);
  if (imported) newLine();
  return undeleted.empty();
}

void importCommand(MailSession& session) {
  readHudsonBaseSizes(session.hudson);
  openHudsonBase(session.hudson, false);
  if (!stopRequested() && !session.commit.begin(true, "imported")) {
    setFatalError(kFatalFileValidate);
  }
  writeText(kImportingText);
  bool sourcesDone = true;
  if (!stopRequested()) sourcesDone = importNetmail(session);
  closeHudsonBase(session.hudson, false);
  freePacketBuffer(session.packets);
  // Everything is durable and every imported file gone: the journal has
  // done its work. A run that stopped keeps it for the next run's
  // recovery, and so does one that left an imported file covered.
  session.commit.endUnlessStopped(sourcesDone);
  saveAreaStatistics(session.tables, kCommandOther);
  session.msgbaseUpdatePending = session.commit.mergeHudsonUpdatesUnlessJournaled();
}

}  // namespace norva
