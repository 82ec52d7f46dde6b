/*
 * Reads and writes netmail, personal and sent-echo messages as numbered files: a fixed header
 * followed by NUL-ended text. A writer takes the next number above the highest existing one,
 * creating each file exclusively and retrying at higher numbers when a name is taken. Files
 * written as temporary ".FMG" are counted in run().storedMessages. At the end of the run they are
 * either committed (synced and renamed to the next free ".MSG", oldest first) or removed. System
 * messages get the current date and their kludge lines before being written. Reading decodes the
 * header into a MessageRecord, fills in the zones and may route the message to a point. Attribute
 * updates can move a message into the sent or received directory.
 */
#include "common/stored_message.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#include "common/address.h"
#include "common/config.h"
#include "common/console.h"
#include "common/kludges.h"
#include "common/le.h"
#include "common/log.h"
#include "common/msg_format.h"
#include "common/run.h"
#include "common/text_lines.h"
#include "platform/ascii_case.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/names.h"

namespace norva {
namespace {

// The text read in readStoredMessageFile and the cut in writeStoredMessage both rely on the
// record's text buffer being exactly the stored text limit.
static_assert(kMessageTextSize == kStoredTextMax);

// A subject holds at most 71 characters and its NUL.
constexpr size_t kSubjectChars = kSubjectSize - 1;
// With retryStep, 20 creation tries starting at n+1 cover n+1 through n+11 one by one, then n+21,
// n+31 and so on up to n+101.
constexpr int kCreateTries = 20;  // per file written
constexpr int kCommitTries = 21;  // per temporary file renamed
constexpr int kMoveTries = 20;    // per file moved

// The step to the next number after the attempt-th try failed: 1 for the
// first ten retries, then 10.
uint32_t retryStep(int attempt) { return attempt <= 10 ? 1 : 10; }

using platform::equalsIgnoringAsciiCase;

// The decimal number a file name begins with, and where its digits end.
uint32_t leadingNumber(std::string_view name, size_t* digitsEnd = nullptr) {
  // Kept in 64 bits and capped at UINT32_MAX after each digit, so value*10 cannot overflow and an
  // over-long number such as "99999999999" gives 4294967295. A name without leading digits gives 0
  // with digitsEnd 0.
  uint64_t value = 0;
  size_t i = 0;
  while (i < name.size() && name[i] >= '0' && name[i] <= '9') {
    value = std::min<uint64_t>(value * 10 + static_cast<uint64_t>(name[i] - '0'), UINT32_MAX);
    ++i;
  }
  if (digitsEnd != nullptr) *digitsEnd = i;
  return static_cast<uint32_t>(value);
}

// An unset directory setting yields an empty string, which writeStoredMessage refuses. The final
// return only covers values outside the enumeration.
std::string targetDirectory(StoredTarget target) {
  const Config& config = run().config;
  switch (target) {
    case StoredTarget::Netmail:
      return messageDirectory(fieldText(config.netPath));
    case StoredTarget::SentEcho:
      return messageDirectory(fieldText(config.sentEchoPath));
    case StoredTarget::Personal:
      return messageDirectory(fieldText(config.pmailPath));
  }
  return std::string();
}

MessageDate recordDate(const MessageRecord& record) {
  return MessageDate{record.year, record.month,  record.day,
                     record.hour, record.minute, record.second};
}

// Only the net and node of each address fit in the header; the subject set here is overwritten for
// each attachment file in writeStoredMessage.
StoredMessageHeader buildHeader(const MessageRecord& record) {
  StoredMessageHeader header{};
  setFieldText(header.fromUserName, fieldText(record.fromUserName));
  setFieldText(header.toUserName, fieldText(record.toUserName));
  setFieldText(header.subject, fieldText(record.subject));
  MessageDate date = recordDate(record);
  formatStoredDate(date, header.dateText);
  header.destNode = record.destination.node;
  header.origNode = record.origin.node;
  header.origNet = record.origin.net;
  header.destNet = record.destination.net;
  header.dateWritten = dosDate(date);
  header.timeWritten = dosTime(date);
  header.attribute = record.attribute;
  return header;
}

// Creates "<n>.MSG" (or ".FMG") in dir exclusively, from number + 1 on; on
// success number is the one taken.
platform::File createNumbered(const std::string& dir, uint32_t& number, bool temporary) {
  // Exclusive creation means a file made by someone else between the directory scan and this open
  // is never overwritten; only Exists is worth another try.
  constexpr platform::OpenMode kCreate{platform::Access::ReadWrite, platform::Share::DenyNone,
                                       platform::Create::Exclusive};
  // On failure number is left unchanged and a closed File is returned.
  uint32_t candidate = number + 1;
  for (int attempt = 1; attempt <= kCreateTries; ++attempt) {
    platform::FileError error = platform::FileError::None;
    platform::File file =
        platform::File::open(storedMessagePath(dir, candidate, temporary), kCreate, &error);
    if (file.isOpen()) {
      number = candidate;
      return file;
    }
    if (error != platform::FileError::Exists) break;  // retrying cannot help
    candidate += retryStep(attempt);
  }
  return platform::File();
}

// Renames from to the next free "<n>.MSG" of dir above highest, never over
// an existing file; on success highest is the number taken and *target its
// path.
bool renameToNextNumber(const std::string& from, const std::string& dir, uint32_t& highest,
                        int tries, std::string* target) {
  // A rename that fails with EEXIST means the number is taken, so the next candidate is tried. Any
  // other errno ends at once with highest unchanged.
  uint32_t candidate = highest + 1;
  for (int attempt = 1; attempt <= tries; ++attempt) {
    std::string to = storedMessagePath(dir, candidate);
    if (platform::renameFileNoReplace(from, to)) {
      highest = candidate;
      if (target != nullptr) *target = std::move(to);
      return true;
    }
    if (errno != EEXIST) return false;
    candidate += retryStep(attempt);
  }
  return false;
}

// Makes the temporary files of one directory final, oldest number first.
bool commitDirectory(const std::string& dir) {
  std::vector<std::pair<uint32_t, std::string>> temporaries;
  // The pattern also matches files such as "MSGINFO.FMG", so names are filtered below.
  for (const platform::DirEntry& entry : platform::findFiles(dir, "*.FMG")) {
    size_t end = 0;
    uint32_t number = leadingNumber(entry.name, &end);
    // Only the names this writer makes: the Hudson base's "MSG*.FMG" files
    // are not messages, whatever directory they share.
    if (!entry.regular || end == 0 || !equalsIgnoringAsciiCase(entry.name.substr(end), ".FMG")) {
      continue;
    }
    temporaries.emplace_back(number, entry.name);
  }
  // Sorting by number keeps the order in which the temporaries were written, so the committed
  // ".MSG" numbers rise in the same order.
  std::sort(temporaries.begin(), temporaries.end());

  bool ok = true;
  // Each successful rename raises highest, so the next temporary lands above the one just
  // committed.
  uint32_t highest = highestMessageNumber(dir, "*.MSG");
  for (const auto& [number, name] : temporaries) {
    std::string from = dir + name;
    // The contents are synced to disk before the rename, so a final ".MSG" name never points at
    // data still in memory. The handle is released before renaming.
    platform::File file = platform::File::open(from, {});
    if (!file.isOpen() || !file.sync()) {
      ok = false;
      continue;
    }
    file = platform::File();
    if (!renameToNextNumber(from, dir, highest, kCommitTries, nullptr)) ok = false;
  }
  // The directory itself is synced only when something was renamed, so that the renames last.
  if (!temporaries.empty() && !platform::syncDirectory(dir)) ok = false;
  return ok;
}

// Splits on spaces and drops empty pieces, so "A.ZIP  B.ZIP" gives {"A.ZIP", "B.ZIP"}.
std::vector<std::string_view> splitNames(std::string_view subject) {
  std::vector<std::string_view> names;
  size_t pos = 0;
  while (pos < subject.size()) {
    size_t end = subject.find(' ', pos);
    if (end == std::string_view::npos) end = subject.size();
    if (end > pos) names.push_back(subject.substr(pos, end - pos));
    pos = end + 1;
  }
  return names;
}

// Everything after the last directory separator or drive colon.
std::string_view bareName(std::string_view name) {
  // "C:\IN\A.ZIP" gives "A.ZIP"; a name ending in a separator gives an empty string.
  size_t pos = name.find_last_of("/\\:");
  return pos == std::string_view::npos ? name : name.substr(pos + 1);
}

// Sent-echo files are not counted. The personal and netmail counts decide which directories
// commitTemporaryMessages commits.
void countWritten(StoredTarget target) {
  Run& r = run();
  if (target == StoredTarget::Personal) {
    ++r.storedMessages.personalWritten;
  } else if (target == StoredTarget::Netmail) {
    ++r.stats.netmailFilesWritten;
    ++r.storedMessages.netmailWritten;
  }
}

}  // namespace

// An empty setting stays empty, so callers can tell an unset directory from the current one;
// otherwise '/' is appended when missing.
std::string messageDirectory(std::string_view setting) {
  if (setting.empty()) return std::string();
  std::string dir = platform::hostPath(setting);
  if (dir.back() != '/') dir += '/';
  return dir;
}

// ("/mail/net/", 12, true) gives "/mail/net/12.FMG".
std::string storedMessagePath(std::string_view dir, uint32_t number, bool temporary) {
  std::string path(dir);
  path += std::to_string(number);
  path += temporary ? ".FMG" : ".MSG";
  return path;
}

// Names without leading digits count as 0, and an empty directory gives 0, so the first message
// written is 1.
uint32_t highestMessageNumber(std::string_view dir, std::string_view pattern) {
  uint32_t highest = 0;
  for (const platform::DirEntry& entry : platform::findFiles(dir, pattern)) {
    highest = std::max(highest, leadingNumber(entry.name));
  }
  return highest;
}

// The first two bytes, little-endian; 0 when the file is missing or shorter than two bytes.
uint16_t readLastRead(std::string_view dir) {
  platform::File file = platform::File::open(std::string(dir) + "LASTREAD", {});
  uint8_t word[2];
  if (!file.isOpen() || !file.readExact(word, sizeof word)) return 0;
  return loadLe16(word);
}

int readStoredMessage(uint32_t number, MessageRecord& record, std::span<const NodeRecord> nodes) {
  std::string dir = messageDirectory(fieldText(run().config.netPath));
  return readStoredMessageFile(storedMessagePath(dir, number), record, nodes);
}

// Returns 0 on success and -1 on failure. Only a failure to open is logged; an oversized file, a
// short header or a failed text read return -1 silently.
int readStoredMessageFile(std::string_view path, MessageRecord& record,
                          std::span<const NodeRecord> nodes) {
  clearMessage(record);
  platform::File file = platform::File::open(
      path, {platform::Access::Read, platform::Share::DenyAll, platform::Create::OpenExisting});
  if (!file.isOpen()) {
    logWrite(format("Can't open file %.*s", static_cast<int>(path.size()), path.data()),
             kLogAlways);
    return -1;
  }
  uint8_t bytes[kStoredHeaderSize];
  int64_t size = file.size();
  if (size < 0 || static_cast<uint64_t>(size) > kStoredFileMax ||
      !file.readExact(bytes, sizeof bytes)) {
    return -1;
  }
  if (file.readUpTo(record.text, kMessageTextSize).failed) return -1;
  // A text that fills the whole buffer loses its last byte to the terminating NUL.
  record.text[kMessageTextSize - 1] = '\0';
  // Closing here ends the DenyAll share before the slower decoding and routing.
  file = platform::File();

  StoredMessageHeader header = decodeStoredHeader(bytes);
  setFieldText(record.fromUserName, fieldText(header.fromUserName));
  setFieldText(record.toUserName, fieldText(header.toUserName));
  setFieldText(record.subject, fieldText(header.subject));
  // Limited to the field size less one, so a date field without a NUL cannot run past the field.
  std::string_view dateText = fieldText(header.dateText).substr(0, sizeof header.dateText - 1);
  setFieldText(record.dateText, dateText);

  MessageDate date;
  // An unparsable date only prints a warning on the console; the message is still read.
  if (!parseStoredDate(dateText, date)) {
    std::string warning(kDateErrorText);
    warning += dateText;
    warning += '\n';
    writeText(warning);
  }
  record.year = static_cast<uint16_t>(date.year);
  record.month = static_cast<uint16_t>(date.month);
  record.day = static_cast<uint16_t>(date.day);
  record.hour = static_cast<uint16_t>(date.hour);
  record.minute = static_cast<uint16_t>(date.minute);
  record.second = static_cast<uint16_t>(date.second);

  record.attribute = header.attribute;
  record.origin.net = header.origNet;
  record.origin.node = header.origNode;
  record.destination.net = header.destNet;
  record.destination.node = header.destNode;
  // The header holds only net and node, so resolveZones supplies the zones.
  resolveZones(record);

  // Point routing is tried only for mail addressed to one of the own addresses when zones are not
  // compared.
  if (findAkaIgnoringZone(record.destination) >= 0) routeToPoint(record, nodes);
  return 0;
}

// Takes the first node record that has the route-point option, is a point of an own node, matches
// the destination's zone, net and node, and whose sysop name equals the addressee ignoring ASCII
// case. It sets the point and prepends a TOPT line. Returns false when no record matches.
bool routeToPoint(MessageRecord& record, std::span<const NodeRecord> nodes) {
  const NodeAddress& dest = record.destination;
  for (const NodeRecord& node : nodes) {
    if ((node.options & kNodeRoutePoint) == 0 || !isPointOfOwnNode(node.node)) continue;
    if (node.node.zone != dest.zone || node.node.net != dest.net || node.node.node != dest.node) {
      continue;
    }
    if (!equalsIgnoringAsciiCase(fieldText(node.sysOpName), fieldText(record.toUserName))) continue;
    record.destination.point = node.node.point;
    insertAtStart(record.text, format("\x01TOPT %u\r", node.node.point));
    return true;
  }
  return false;
}

// Local subjects containing a separator, or without names, stay one subject as given. Otherwise
// each of up to kMaxAttachNames names gets the inbound directory only when it fits: with "/in/"
// and "A.ZIP B.ZIP", the first check is 4+11 (the whole subject) and the second 4+5. Other sources
// keep only bare names, skipping ".", ".." and empty names, always prefixed. If none remain, one
// empty subject is returned so one message is still written.
std::vector<std::string> attachSubjects(std::string_view subject, std::string_view inboundDir,
                                        MessageSource source) {
  std::vector<std::string> subjects;
  std::vector<std::string_view> names = splitNames(subject);
  if (source == MessageSource::Local) {
    if (subject.find_first_of("\\/") != std::string_view::npos || names.empty()) {
      subjects.emplace_back(subject);
      return subjects;
    }
    for (size_t i = 0; i < names.size() && i < kMaxAttachNames; ++i) {
      size_t length = i == 0 ? subject.size() : names[i].size();
      std::string one;
      if (inboundDir.size() + length <= kSubjectChars) one = inboundDir;
      one += names[i];
      subjects.push_back(std::move(one));
    }
    return subjects;
  }
  for (std::string_view name : names) {
    if (subjects.size() == kMaxAttachNames) break;
    std::string_view bare = bareName(name);
    if (bare.empty() || bare == "." || bare == "..") continue;
    std::string one(inboundDir);
    one += bare;
    subjects.push_back(std::move(one));
  }
  if (subjects.empty()) subjects.emplace_back();
  return subjects;
}

// Writes one file per subject, all with the same text and header apart from the subject. Returns
// the number of the last file, or -1 after a console message.
int64_t writeStoredMessage(const MessageRecord& record, StoredTarget target, int mode,
                           MessageSource source) {
  bool temporary = mode == kStoredTemporary;
  std::vector<std::string> subjects;
  if ((record.attribute & kAttrFileAttached) != 0) {
    subjects = attachSubjects(fieldText(record.subject),
                              messageDirectory(fieldText(run().config.inPath)), source);
  } else {
    subjects.emplace_back(fieldText(record.subject));
  }

  std::string dir = targetDirectory(target);
  if (dir.empty()) {  // never into the current directory by accident
    writeText(kCantOpenOutputText);
    return -1;
  }
  // A final file is numbered above both the highest ".MSG" and LASTREAD: with 40.MSG and LASTREAD
  // 45, the first file is 46.MSG. A temporary file is numbered above the highest ".FMG" only.
  uint32_t number = highestMessageNumber(dir, temporary ? "*.FMG" : "*.MSG");
  if (!temporary) number = std::max<uint32_t>(number, readLastRead(dir));

  std::string_view text = textView(record.text);
  if (text.size() > kMessageTextSize - 1) text = text.substr(0, kMessageTextSize - 1);
  // The zero-filled buffer is one byte longer than the text, so the NUL is written after the
  // truncated text.
  std::vector<uint8_t> bytes(kStoredHeaderSize + text.size() + 1, 0);
  std::memcpy(bytes.data() + kStoredHeaderSize, text.data(), text.size());
  StoredMessageHeader header = buildHeader(record);

  for (const std::string& subject : subjects) {
    setFieldText(header.subject, subject);
    encodeStoredHeader(header,
                       std::span<uint8_t, kStoredHeaderSize>(bytes.data(), kStoredHeaderSize));
    // number carries over between subjects, so each attachment file gets a higher number than the
    // one before.
    platform::File file = createNumbered(dir, number, temporary);
    if (!file.isOpen()) {
      writeText(kCantOpenOutputText);
      return -1;
    }
    if (!file.writeAll(bytes.data(), bytes.size()) || !file.close()) {
      // A message cut short must not be read as a whole one later.
      file = platform::File();
      (void)platform::removeFile(storedMessagePath(dir, number, temporary));
      writeText(kCantWriteOutputText);
      return -1;
    }
    // kStoredReadOnly is applied after the file is closed, by path.
    if (mode == kStoredReadOnly) {
      (void)platform::setReadOnly(storedMessagePath(dir, number, temporary), true);
    }
    countWritten(target);
  }
  return number;
}

// Fills a record from mail and leaves the date, the local flag and the kludge lines to
// writeSystemMessage.
int64_t writeSystemNetmail(const SystemNetmail& mail, int mode) {
  auto message = std::make_unique<MessageRecord>();
  setFieldText(message->fromUserName, mail.from);
  setFieldText(message->toUserName, mail.to);
  setFieldText(message->subject, mail.subject);
  message->origin = mail.origin;
  message->destination = mail.destination;
  message->attribute = mail.attribute;
  setFieldText(message->text, mail.text);
  return writeSystemMessage(*message, StoredTarget::Netmail, mode);
}

void setDateNow(MessageRecord& record) {
  const platform::LocalTime now = platform::localNow();
  record.year = static_cast<uint16_t>(now.year);
  record.month = static_cast<uint16_t>(now.month);
  record.day = static_cast<uint16_t>(now.day);
  record.hour = static_cast<uint16_t>(now.hour);
  record.minute = static_cast<uint16_t>(now.minute);
  record.second = static_cast<uint16_t>(now.second);
}

// Sets both the numeric date fields and the stored date text from the same reading of the clock.
void stampNow(MessageRecord& record) {
  setDateNow(record);
  char dateText[20];
  formatStoredDate(recordDate(record), dateText);
  setFieldText(record.dateText, dateText);
}

// Each insertAtStart puts its line before the previous ones, so the text finally begins INTL,
// TOPT, FMPT, MSGID (serial as eight hex digits), the PID line, then the original text. TOPT and
// FMPT appear only for a non-zero point.
int64_t writeSystemMessage(MessageRecord& record, StoredTarget target, int mode) {
  stampNow(record);
  record.attribute |= kAttrLocal;

  const NodeAddress& from = record.origin;
  const NodeAddress& to = record.destination;
  std::span<char> text(record.text);
  insertAtStart(text, kSystemPidLine);
  insertAtStart(text, format("\x01MSGID: %s %08lx\r", formatAddress(from).c_str(),
                             static_cast<unsigned long>(nextSerial())));
  if (from.point != 0) insertAtStart(text, format("\001FMPT %u\r", from.point));
  if (to.point != 0) insertAtStart(text, format("\x01TOPT %u\r", to.point));
  insertAtStart(text, format("\x01INTL %u:%u/%u %u:%u/%u\r", to.zone, to.net, to.node, from.zone,
                             from.net, from.node));
  return writeStoredMessage(record, target, mode, MessageSource::Local);
}

// Overwrites only the two-byte little-endian attribute of an existing netmail file. Received takes
// precedence over Sent for the move, whose result is ignored. Returns -1 after logging when the
// update fails.
int setStoredAttribute(uint32_t number, uint16_t attribute) {
  const Config& config = run().config;
  std::string path = storedMessagePath(messageDirectory(fieldText(config.netPath)), number);
  platform::File file = platform::File::open(
      path,
      {platform::Access::ReadWrite, platform::Share::DenyNone, platform::Create::OpenExisting});
  uint8_t word[2];
  storeLe16(word, attribute);
  if (!file.isOpen() || !file.seek(kStoredAttributeOffset) || !file.writeAll(word, 2) ||
      !file.close()) {
    logWrite(format("Can't update file %s", path.c_str()), kLogAlways);
    return -1;
  }
  if ((attribute & kAttrReceived) != 0) {
    moveStoredMessage(path, fieldText(config.rcvdPath));
  } else if ((attribute & kAttrSent) != 0) {
    moveStoredMessage(path, fieldText(config.sentPath));
  }
  ++run().stats.netmailFilesWritten;
  return 0;
}

// Returns false for an unset directory or a failed rename. For the sent and received directories,
// a non-negative cached highest number spares a directory scan and is updated after each move.
bool moveStoredMessage(std::string_view path, std::string_view directorySetting) {
  if (directorySetting.empty()) return false;
  Run& r = run();
  std::string dir = messageDirectory(directorySetting);
  int64_t* known = nullptr;
  if (directorySetting == fieldText(r.config.sentPath)) {
    known = &r.storedMessages.sentHighest;
  } else if (directorySetting == fieldText(r.config.rcvdPath)) {
    known = &r.storedMessages.rcvdHighest;
  }
  uint32_t highest = known != nullptr && *known >= 0 ? static_cast<uint32_t>(*known)
                                                     : highestMessageNumber(dir, "*.MSG");
  std::string from(path);
  std::string target;
  if (!renameToNextNumber(from, dir, highest, kMoveTries, &target)) return false;
  if (known != nullptr) *known = highest;
  logWrite(format("Moving %s to %s", from.c_str(), target.c_str()), kLogMovingMail);
  r.stats.netmailDirectoryChanged = true;
  return true;
}

// Only directories written to in this run are committed. The counts are added to the statistics
// and reset even when a commit fails.
bool commitTemporaryMessages() {
  Run& r = run();
  StoredMessageState& written = r.storedMessages;
  bool ok = true;
  if (written.personalWritten > 0) {
    std::string dir = messageDirectory(fieldText(r.config.pmailPath));
    if (!dir.empty() && !commitDirectory(dir)) ok = false;
  }
  if (written.netmailWritten > 0) {
    std::string dir = messageDirectory(fieldText(r.config.netPath));
    if (!dir.empty() && !commitDirectory(dir)) ok = false;
  }
  r.stats.netmailReceived = static_cast<uint16_t>(r.stats.netmailReceived + written.netmailWritten);
  r.stats.personalMessages =
      static_cast<uint16_t>(r.stats.personalMessages + written.personalWritten);
  written.netmailWritten = 0;
  written.personalWritten = 0;
  return ok;
}

namespace {

// Uses the same name filter as commitDirectory, so files like "MSGINFO.FMG" are never removed.
bool removeTemporaries(const std::string& dir) {
  bool ok = true;
  for (const platform::DirEntry& entry : platform::findFiles(dir, "*.FMG")) {
    size_t end = 0;
    (void)leadingNumber(entry.name, &end);
    if (!entry.regular || end == 0 || !equalsIgnoringAsciiCase(entry.name.substr(end), ".FMG")) {
      continue;
    }
    if (!platform::removeFile(dir + entry.name)) ok = false;
  }
  return ok;
}

}  // namespace

// Both directories are scanned whatever the counters say, so temporaries left by an earlier run
// are removed too.
bool rollBackTemporaryMessages() {
  Run& r = run();
  bool ok = true;
  for (const auto* setting : {&r.config.pmailPath, &r.config.netPath}) {
    const std::string dir = messageDirectory(fieldText(*setting));
    if (!dir.empty() && !removeTemporaries(dir)) ok = false;
  }
  r.storedMessages.netmailWritten = 0;
  r.storedMessages.personalWritten = 0;
  return ok;
}

// Returns 0 on success and 1 on failure. The subject carries the full bundle path, which must fit
// in the subject field.
int writeBundleAttach(std::string_view bundlePath, const NodeAddress& origin,
                      const NodeAddress& destination, const NodeRecord& node) {
  if (bundlePath.size() > kSubjectChars) {
    // A cut path would attach a file that does not exist.
    logWrite(format("Bundle path too long for a file attach: %.*s",
                    static_cast<int>(bundlePath.size()), bundlePath.data()),
             kLogAlways);
    return 1;
  }
  auto record = std::make_unique<MessageRecord>();
  clearMessage(*record);
  setFieldText(record->fromUserName, "ARCmail");
  std::string_view sysOp = fieldText(node.sysOpName);
  setFieldText(record->toUserName, sysOp.empty() ? std::string_view("SysOp") : sysOp);
  setFieldText(record->subject, bundlePath);
  record->origin = origin;
  record->destination = destination;
  record->attribute = kAttrPrivate | kAttrFileAttached | kAttrKillSent | kAttrLocal;  // 0x0191

  // TFS is always present; the direct statuses add DIR, and the hold and crash statuses set the
  // matching attribute bit.
  std::string flags = "\001FLAGS TFS";
  switch (node.outStatus) {
    case kOutStatusHold:
      record->attribute |= kAttrHold;
      break;
    case kOutStatusCrash:
      record->attribute |= kAttrCrash;
      break;
    case kOutStatusHoldDirect:
      record->attribute |= kAttrHold;
      flags += " DIR";
      break;
    case kOutStatusCrashDirect:
      record->attribute |= kAttrCrash;
      flags += " DIR";
      break;
    case kOutStatusDirect:
      flags += " DIR";
      break;
    default:
      break;
  }
  flags += '\r';
  setFieldText(record->text, flags);

  if (writeSystemMessage(*record, StoredTarget::Netmail, kStoredFinal) < 0) return 1;
  logWrite(format("Sending new mail from %s to %s", formatAddress(origin).c_str(),
                  formatAddress(destination).c_str()),
           kLogOutbound);
  return 0;
}

// Only lines beginning "\001FLAGS " count. Each flag is found as a substring anywhere on such a
// line, and a last line without an end is still examined.
uint8_t readFlagsKludge(std::string_view text) {
  constexpr std::string_view kFlagsLine = "\001FLAGS ";
  uint8_t flags = 0;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = findLineEnd(text, start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (line.starts_with(kFlagsLine)) {
      if (line.find("IMM") != std::string_view::npos) flags |= kFlagsImm;
      if (line.find("DIR") != std::string_view::npos) flags |= kFlagsDir;
      if (line.find("FRQ") != std::string_view::npos) flags |= kFlagsFrq;
      if (line.find("LOK") != std::string_view::npos) flags |= kFlagsLok;
    }
    start = end + 1;
  }
  return flags;
}

}  // namespace norva
