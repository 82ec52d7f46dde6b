#include "mailproc/netmail/netmail_directory.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <span>

#include "common/config.h"
#include "common/console.h"
#include "common/fatal_states.h"
#include "common/le.h"
#include "common/log.h"
#include "common/msg_format.h"
#include "common/run.h"
#include "common/stored_message.h"
#include "mailproc/areamgr/request_handler.h"
#include "mailproc/areamgr/request_reader.h"
#include "mailproc/bundles/bundle_names.h"
#include "mailproc/bundles/bundle_table.h"
#include "mailproc/journal/work_commit.h"
#include "mailproc/netmail/outbound_clean.h"
#include "mailproc/outbound/outbound_packets.h"
#include "mailproc/session/mail_session.h"
#include "mailproc/tables/mail_tables.h"
#include "mailproc/toss/netmail_toss.h"
#include "platform/ascii_case.h"
#include "platform/clock.h"
#include "platform/entries.h"
#include "platform/file.h"
#include "platform/names.h"
#include "platform/os_error.h"

namespace norva {
namespace {

// Attributes that keep an empty netmail: in transit, local, return receipt
// requested, is a return receipt, audit requested.
constexpr uint16_t kKeepEmptyAttributes = kAttrInTransit | kAttrLocal | kAttrReturnReceiptRequest |
                                          kAttrIsReturnReceipt | kAttrAuditRequest;

// The AreaMgr robot itself.
struct RobotHandler final : AreaMgrRequestHandler {
  AreaMgrOutcome handleRequest(MailSession& session, uint32_t, MessageRecord& message) override {
    return processAreaMgrRequest(session, message, {}) == 0 ? AreaMgrOutcome::Handled
                                                            : AreaMgrOutcome::NotHandled;
  }
};

RobotHandler robot;
AreaMgrRequestHandler* requestHandler = &robot;

// What the pass reads of one netmail file.
struct PassView {
  StoredMessageHeader header{};
  char text[kPassTextBytes + 1] = {};
  size_t textBytes = 0;  // n: text bytes read
  std::string_view textView() const { return std::string_view(text); }
};

// false when the file cannot be opened or its header is short.
bool readPassView(const NetmailFile& file, PassView& view) {
  platform::File in = platform::File::open(
      file.path,
      {platform::Access::Read, platform::Share::DenyNone, platform::Create::OpenExisting});
  if (!in.isOpen()) {
    logWrite(format("Can't open file %s", file.path.c_str()), kLogAlways);
    return false;
  }
  uint8_t bytes[kStoredHeaderSize];
  const platform::File::ReadResult header = in.readUpTo(bytes, sizeof bytes);
  if (header.failed || header.count < sizeof bytes) {
    logWrite(format(kShortNetmailHeaderFormat, file.path.c_str(),
                    static_cast<unsigned long long>(header.count)),
             kLogAlways);
    return false;
  }
  view.header = decodeStoredHeader(bytes);
  const platform::File::ReadResult text = in.readUpTo(view.text, kPassTextBytes);
  if (text.failed) {
    logWrite(format("Can't read file %s", file.path.c_str()), kLogAlways);
    return false;
  }
  view.textBytes = text.count;
  return true;
}

bool killFile(const NetmailFile& file, const char* logFormat) {
  errno = 0;
  if (!platform::removeFile(file.path)) {
    logWrite(format("Cannot delete %s: %s", file.path.c_str(), platform::lastErrorText().c_str()),
             kLogAlways);
    return false;
  }
  logWrite(format(logFormat, file.number), kLogMovingMail);
  return true;
}

// moveStoredMessage, with a failure in the log; nothing happens when the
// directory is not set.
bool moveMessage(const NetmailFile& file, std::string_view directorySetting) {
  if (directorySetting.empty()) return false;
  errno = 0;
  if (moveStoredMessage(file.path, directorySetting)) return true;
  const std::string reason = platform::lastErrorText();
  logWrite(format("Cannot move %s to %s: %s", file.path.c_str(),
                  messageDirectory(directorySetting).c_str(), reason.c_str()),
           kLogAlways);
  return false;
}

bool sameDirectory(std::string_view a, std::string_view b) {
  auto trimmed = [](std::string_view dir) {
    while (dir.size() > 1 && dir.back() == '/') dir.remove_suffix(1);
    return dir;
  };
  return platform::equalsIgnoringAsciiCase(trimmed(a), trimmed(b));
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

int weekdayOfExtension(std::string_view extension) {
  if (extension.size() < 2) return -1;
  for (int day = 0; day < 7; ++day) {
    if (platform::equalsIgnoringAsciiCase(extension.substr(0, 2), bundleDay(day))) return day;
  }
  return -1;
}

// Step 6 of the pass: an ARCmail attach of a bundle in the outbound. Adds
// the bundle's size to its node's waiting bytes and notes the bundle in the
// run's bundle table when it may still take packets.
void noteArcmailBundle(MailSession& session, const PassView& view, const IntlKludges& intl,
                       int today) {
  const Config& config = run().config;
  const MailTables& tables = session.tables;
  const std::string subject = platform::hostPath(fieldText(view.header.subject));

  uint64_t length = 0;
  {
    platform::File bundle = platform::File::open(subject, {});
    if (bundle.isOpen()) {
      const int64_t size = bundle.size();
      if (size > 0) length = static_cast<uint64_t>(size);
    }
  }
  std::vector<uint32_t>& waiting = session.waitingBytes;
  for (size_t i = 0; i < tables.nodes.size() && i < waiting.size(); ++i) {
    if (tables.nodes[i].node == intl.destination) {
      waiting[i] += static_cast<uint32_t>(length);
      break;
    }
  }

  const std::string_view name = platform::baseNameOf(subject);
  const size_t dot = name.rfind('.');
  const std::string_view extension =
      dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  if (extension.empty()) return;
  const bool extended = (config.mailOptions & kMailExtBundleNames) != 0;
  const char last = extension.back();
  if (!isDigit(last) && !(extended && isLetter(last))) return;
  const char highest = extended ? 'Z' : '9';
  const bool mayGrow = config.maxBundleSize == 0 || length / 1024 < config.maxBundleSize ||
                       config.mailer == kMailerDBridge || platform::asciiUpper(last) == highest;
  if (!mayGrow) return;
  const int day = weekdayOfExtension(extension);
  if (day < 0) return;
  if ((config.mailOptions & kMailDailyBundles) != 0 && day != today) return;
  const std::string outbound = messageDirectory(fieldText(config.outPath));
  if (!sameDirectory(platform::directoryOf(subject), outbound)) return;
  if (name.size() != 12) return;
  (void)session.bundles.add(name, intl.origin, intl.destination);
}

void endConsoleLine() { newLine(); }

// Whether a line of the text begins "%NOTE" (ASCII case ignored).
bool hasNoteLine(std::string_view text) {
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = text.size();
    if (platform::startsWithIgnoringAsciiCase(text.substr(start, end - start), "%NOTE")) {
      return true;
    }
    start = end + 1;
  }
  return false;
}

// Deletes a request whose work the last group commit made durable. One
// that cannot be deleted is made read-only, which every pass skips; false
// when even that failed (it is still covered by the journal).
bool removeHandledRequest(WorkCommit& commit, const std::string& path) {
  errno = 0;
  if (platform::removeFile(path)) return true;
  if (errno == ENOENT) return true;
  const std::string reason = platform::lastErrorText();
  commit.noteFailure();
  if (platform::setReadOnly(path, true)) {
    logWrite(format(kRequestSetAsideFormat, path.c_str(), reason.c_str()), kLogAlways);
    return true;
  }
  logWrite(format(kRequestKeptFormat, path.c_str(), reason.c_str()), kLogAlways);
  return false;
}

// A request too long for a stored message: renamed, never replacing
// anything, out of the "*.MSG" search, so that it is logged once and not
// read again on every run.
void setTooLongRequestAside(WorkCommit& commit, const NetmailFile& file) {
  constexpr int kNameTries = 100;
  for (int n = 0; n < kNameTries; ++n) {
    const std::string target = n == 0 ? file.path + ".bad" : file.path + format(".%d.bad", n);
    errno = 0;
    if (platform::renameFileNoReplace(file.path, target)) {
      (void)platform::syncDirectory(platform::directoryOf(file.path));
      logWrite(format(kRequestSetAsideTooLongFormat, file.path.c_str(), target.c_str(),
                      static_cast<unsigned long long>(file.size)),
               kLogAlways);
      return;
    }
    if (errno != EEXIST) break;
  }
  logWrite(
      format(kCannotSetRequestAsideFormat, file.path.c_str(), platform::lastErrorText().c_str()),
      kLogAlways);
  commit.noteFailure();
}

// Step 4 of the pass: the AreaMgr requests, in the order found. Each one is
// a unit of work: its answers, its new area and node files and what
// becomes of the request (deleted, or marked received) are made final by
// one commit, so that a run killed at any instant answers it once or not
// at all (then the next run does).
void handleAreaMgrRequests(MailSession& session, const std::vector<uint32_t>& requests,
                           bool directoryChanged) {
  if (requests.empty()) return;
  WorkCommit& commit = session.commit;
  Run& r = run();
  const Config& config = r.config;
  const std::string dir = messageDirectory(fieldText(config.netPath));
  MessageRecord& message = *session.message;
  // The pass runs before the command starts its own journal.
  const bool ownJournal = !commit.active();
  if (ownJournal && !commit.begin(false, "answered")) {
    setFatalError(kFatalFileValidate);
    return;
  }
  bool lineEnded = false;
  bool handled = false;
  for (uint32_t number : requests) {
    if (stopRequested()) break;
    if (readStoredMessage(number, message, session.tables.nodes) != 0) continue;
    if (findAka(message.destination) < 0) continue;
    const std::string path = storedMessagePath(dir, number);
    platform::File held = platform::File::open(
        path,
        {platform::Access::ReadWrite, platform::Share::DenyNone, platform::Create::OpenExisting});
    if (!held.isOpen()) continue;
    if (directoryChanged && !lineEnded) {
      endConsoleLine();
      lineEnded = true;
    }
    const bool note = hasNoteLine(std::string_view(message.text));
    const uint16_t attribute = message.attribute;
    if (requestHandler->handleRequest(session, number, message) == AreaMgrOutcome::NotHandled) {
      // Whatever it began is taken back; the request stays for a later run.
      commit.dropPendingInstalls();
      (void)rollBackTemporaryMessages();
      continue;
    }
    (void)held.close();
    // What the request's rescans wrote to the outbound packets commits with it.
    if (commitPackets(session.outbound, session.tables, session.bundles, false) != 0) {
      setFatalError(kFatalClosePacket);
      break;
    }
    const bool keep = (config.mgrOptions & kMgrKeepRequests) != 0 || note;
    const auto received = static_cast<uint16_t>(attribute | kAttrReceived);
    if (keep) {
      uint8_t before[2];
      uint8_t after[2];
      storeLe16(before, attribute);
      storeLe16(after, received);
      commit.coverSourceChange(path, kStoredAttributeOffset, before, after);
    } else {
      commit.coverSourceDeletion(path);
    }
    if (!commit.commit()) break;
    handled = true;
    // The request must not be answered again: when it cannot be marked or
    // deleted, the journal that covers it is kept and the run stops, so
    // that the next run's recovery does it.
    if (keep) {
      if (setStoredAttribute(number, received) != 0) {
        logWrite(format(kRequestNotMarkedFormat, path.c_str()), kLogAlways);
        setFatalError(kFatalFileValidate);
        break;
      }
      commit.sourceWritten(path);
    } else if (!removeHandledRequest(commit, path)) {
      setFatalError(kFatalFileValidate);
      break;
    }
    endConsoleLine();
  }
  if (stopRequested()) {
    commit.dropPendingInstalls();
    (void)rollBackTemporaryMessages();
  }
  // The rescans' packets go out; then the robot's journal has done its work
  // (a run that stopped keeps it for the recovery of the next run).
  if (handled && !stopRequested() && commit.commit() &&
      finishEchomailPackets(session.outbound, session.tables, session.bundles) != 0) {
    setFatalError(kFatalClosePacket);
  }
  if (ownJournal) commit.endUnlessStopped();
}

}  // namespace

void setAreaMgrRequestHandler(AreaMgrRequestHandler* handler) {
  requestHandler = handler != nullptr ? handler : &robot;
}

uint32_t netmailFileNumber(std::string_view name) {
  size_t digits = 0;
  uint64_t number = 0;
  while (digits < name.size() && isDigit(name[digits])) {
    number = number * 10 + static_cast<uint64_t>(name[digits] - '0');
    if (number > UINT32_MAX) return 0;
    ++digits;
  }
  if (digits == 0 || !platform::equalsIgnoringAsciiCase(name.substr(digits), ".MSG")) return 0;
  return static_cast<uint32_t>(number);
}

std::vector<NetmailFile> listNetmailFiles(const std::string& dir) {
  std::vector<NetmailFile> files;
  if (dir.empty()) return files;
  for (const platform::DirEntry& entry : platform::findFiles(dir, "*.MSG")) {
    if (!entry.regular || entry.readOnly || entry.hidden) continue;
    const uint32_t number = netmailFileNumber(entry.name);
    if (number == 0) continue;
    files.push_back(NetmailFile{number, dir + entry.name, entry.size});
  }
  std::sort(files.begin(), files.end(),
            [](const NetmailFile& a, const NetmailFile& b) { return a.number < b.number; });
  return files;
}

bool isEmptyNetmailText(std::string_view text) {
  text = text.substr(0, text.find('\0'));
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start && text[start] != '\x01') return false;
    start = end + 1;
  }
  return true;
}

IntlKludges readIntlKludges(std::string_view text) {
  text = text.substr(0, text.find('\0'));
  IntlKludges result;
  // The value after byte 01, the word and one separator, as a C string.
  auto valueOf = [&](std::string_view word) -> std::string {
    const std::string mark = std::string("\x01") + std::string(word);
    const size_t at = text.find(mark);
    if (at == std::string_view::npos || at + mark.size() + 1 > text.size()) return {};
    std::string_view value = text.substr(at + mark.size() + 1);
    value = value.substr(0, value.find_first_of("\r\n"));
    return std::string(value);
  };
  const std::string intl = valueOf("INTL");
  if (!intl.empty()) {
    unsigned short v[6] = {};
    const int fields = std::sscanf(intl.c_str(), "%hu:%hu/%hu %hu:%hu/%hu", &v[0], &v[1], &v[2],
                                   &v[3], &v[4], &v[5]);
    result.destination.zone = v[0];
    result.destination.net = v[1];
    result.destination.node = v[2];
    result.origin.zone = v[3];
    result.origin.net = v[4];
    result.origin.node = v[5];
    result.intlComplete = fields == 6;
  }
  unsigned short point = 0;
  if (const std::string fmpt = valueOf("FMPT"); std::sscanf(fmpt.c_str(), "%hu", &point) == 1) {
    result.origin.point = point;
  }
  point = 0;
  if (const std::string topt = valueOf("TOPT"); std::sscanf(topt.c_str(), "%hu", &point) == 1) {
    result.destination.point = point;
  }
  return result;
}

void scanNetmailDirectory(MailSession& session, bool skipAreaMgr) {
  Run& r = run();
  const Config& config = r.config;
  writeText(kScanningNetmailText);
  const std::string netDir = messageDirectory(fieldText(config.netPath));
  // Temporary files of an aborted run: a recovery has already made final
  // what its last commit covered.
  if (!rollBackTemporaryMessages()) {
    logWrite("Cannot delete the temporary netmail files (*.FMG) of an aborted run", kLogAlways);
  }
  session.bundles.clear();
  session.waitingBytes.assign(session.tables.nodes.size(), 0);
  // The run's day, as the bundler names its bundles.
  const int today = r.log.startLocal.weekday;

  bool changed = false;
  std::vector<uint32_t> requests;
  AttachedNames attachedNames;
  for (const NetmailFile& file : listNetmailFiles(netDir)) {
    if (r.breakFlag != 0) break;
    PassView view;
    if (!readPassView(file, view)) continue;
    const uint16_t attribute = view.header.attribute;
    const std::string_view text = view.textView();
    // The whole text was read (its zero byte among the bytes read): a
    // file cut short, or one another program is still writing, is never
    // taken for empty.
    const bool whole = view.textBytes < kPassTextBytes && text.size() < view.textBytes;
    const bool empty = whole && isEmptyNetmailText(text);

    if ((config.mailOptions & kMailKillEmptyNetmail) != 0 &&
        (attribute & kKeepEmptyAttributes) == 0 && empty) {
      if (killFile(file, kKillingEmptyNetmailFormat)) changed = true;
      continue;
    }
    const std::string_view sentPath = fieldText(config.sentPath);
    if (!sentPath.empty() && (attribute & kAttrSent) != 0) {
      if (moveMessage(file, sentPath)) changed = true;
      continue;
    }
    if ((attribute & kAttrReceived) != 0) {
      if (moveMessage(file, fieldText(config.rcvdPath))) changed = true;
      continue;
    }
    const std::string_view sender = fieldText(view.header.fromUserName);
    const bool attach = (attribute & kAttrFileAttached) != 0;
    if (attach) {
      const std::string subject = platform::hostPath(fieldText(view.header.subject));
      attachedNames.insert(platform::toAsciiUpper(platform::baseNameOf(subject)));
    }
    if ((config.mailOptions & kMailKillBadArcmail) != 0 && attach && sender == "ARCmail" &&
        !platform::findExisting(platform::hostPath(fieldText(view.header.subject))) && empty) {
      if (killFile(file, kKillingBadArcmailFormat)) changed = true;
      continue;
    }
    const IntlKludges intl = readIntlKludges(text);
    if (platform::equalsIgnoringAsciiCase(sender, "ARCmail") && view.textBytes < 256 &&
        intl.intlComplete && attach && intl.origin.net == view.header.origNet &&
        intl.destination.net == view.header.destNet && !session.bundles.full()) {
      noteArcmailBundle(session, view, intl, today);
      continue;
    }
    if (requests.size() < kAreaMgrRequestLimit && (attribute & kAttrReceived) == 0 &&
        !skipAreaMgr && isRobotName(fieldText(view.header.toUserName))) {
      if (file.size > kStoredFileMax) {
        // Only a request for an own address: one to another system's robot
        // waits for the pack.
        const NodeAddress to{intl.intlComplete ? intl.destination.zone : uint16_t{0},
                             view.header.destNet, view.header.destNode, intl.destination.point};
        if ((to.zone != 0 ? findAka(to) : findAkaIgnoringZone(to)) >= 0) {
          setTooLongRequestAside(session.commit, file);
        }
        continue;
      }
      requests.push_back(file.number);
    }
  }
  if (changed) {
    r.stats.netmailDirectoryChanged = true;
    endConsoleLine();
  }
  handleAreaMgrRequests(session, requests, changed);
  cleanOutbound(session.bundles, today, attachedNames);
}

}  // namespace norva
