#include "mailproc/areamgr/bcl_services.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "common/config_file.h"
#include "common/console.h"
#include "common/kludges.h"
#include "common/le.h"
#include "common/log.h"
#include "common/run.h"
#include "common/startup.h"
#include "common/system_file.h"
#include "common/system_file_image.h"
#include "mailproc/areamgr/node_file_update.h"
#include "mailproc/areamgr/uplink_area_list.h"
#include "mailproc/bundles/bundle_pack.h"
#include "mailproc/outbound/open_file.h"
#include "mailproc/session/mail_session.h"
#include "mailproc/tables/mail_tables.h"
#include "platform/ascii_case.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/names.h"
#include "platform/os_error.h"

namespace norva {
namespace {

// Serials are unique within a run and continued across runs; a name that is
// taken anyway (a file of a run whose serial was not saved) gets the next.
constexpr int kNameTries = 10;

bool readAreas(std::vector<AreaRecord>& areas) {
  Run& r = run();
  const auto image = readSystemFileImage(kAreaFile, r.systemDir, r.config.maxExports);
  if (!image.ok()) {
    logWrite(image.error().text(), kLogAlways);
    return false;
  }
  areas = areaRecordsOf(*image);
  return true;
}

// Creates path exclusively and writes bytes into it. false after a log
// line; nothing is left behind.
bool writeNewFile(MailSession& session, const std::string& path,
                  const std::vector<uint8_t>& bytes) {
  platform::FileError openError = platform::FileError::None;
  platform::File file = openFile(
      session.outbound, session.tables, path,
      {platform::Access::Write, platform::Share::DenyAll, platform::Create::Exclusive}, &openError);
  if (!file.isOpen()) {
    logWrite(format("Cannot create %s: %s", path.c_str(), platform::fileErrorText(openError)),
             kLogAlways);
    return false;
  }
  if (!file.writeAll(bytes.data(), bytes.size()) || !file.close()) {
    logWrite(format("Cannot write %s: %s", path.c_str(), platform::lastErrorText().c_str()),
             kLogAlways);
    (void)platform::removeFile(path);
    return false;
  }
  return true;
}

// The table's record of a node of NORVA.NOD, or nullptr.
NodeRecord* tableNode(MailTables& tables, const NodeAddress& address) {
  for (NodeRecord& node : tables.nodes) {
    if (node.node == address) return &node;
  }
  return nullptr;
}

// The first kBclHeaderSize bytes of a received file (fewer when it is
// shorter). false after a log line when it cannot be read or is too large.
bool readReceivedHead(MailSession& session, const std::string& path, std::vector<uint8_t>& head) {
  platform::FileError openError = platform::FileError::None;
  platform::File file = openFile(session.outbound, session.tables, path, {}, &openError);
  if (!file.isOpen()) {
    logWrite(format("Cannot open %s: %s", path.c_str(), platform::fileErrorText(openError)),
             kLogAlways);
    return false;
  }
  const int64_t size = file.size();
  if (size < 0 || static_cast<uint64_t>(size) > kMaxBclFileSize) {
    logWrite(format("%s left in the inbound directory: %lld bytes, more than %zu", path.c_str(),
                    static_cast<long long>(size), kMaxBclFileSize),
             kLogAlways);
    return false;
  }
  head.assign(kBclHeaderSize, 0);
  const platform::File::ReadResult read = file.readUpTo(head.data(), head.size());
  if (read.failed) {
    logWrite(format("Cannot read %s: %s", path.c_str(), platform::lastErrorText().c_str()),
             kLogAlways);
    return false;
  }
  head.resize(read.count);
  return true;
}

// The received file at path under a new "%08lX.BCL" name in the system
// directory, its data durable. A hard link first, so that the file stays
// in the inbound directory until the configuration names its new name (a
// crash in between has it taken again by the next run); across file
// systems it is moved. Returns the new name, empty after a log line.
std::string takeIntoSystemDirectory(const std::string& path, bool& linked) {
  Run& r = run();
  std::string target;
  for (int attempt = 0; attempt < kNameTries; ++attempt) {
    const std::string name = receivedBclFileName(nextSerial());
    target = r.systemDir + name;
    linked = platform::linkFile(path, target);
    if (linked || (errno != EEXIST && platform::renameFileNoReplace(path, target))) {
      platform::File file = platform::File::open(target, {});
      if (!file.isOpen() || !file.sync() || !platform::syncDirectory(r.systemDir)) {
        logWrite(format("Cannot sync %s: %s", target.c_str(), platform::lastErrorText().c_str()),
                 kLogAlways);
      }
      return name;
    }
    if (errno != EEXIST) break;
  }
  logWrite(format("Cannot move %s to %s: %s", path.c_str(), target.c_str(),
                  platform::lastErrorText().c_str()),
           kLogAlways);
  return {};
}

// The uplink's previous list, deleted when it is a BCL file that no other
// uplink names: a name set by hand may point at any file of the system
// directory, which is never deleted for it.
void deletePreviousList(const std::string& previous, const std::string& previousName, int uplink) {
  if (previous.empty() || !platform::fileExists(previous)) return;
  const Config& c = run().config;
  for (int u = 0; u < kUplinkCount; ++u) {
    if (u != uplink && c.uplinks[u].address.zone != 0 &&
        platform::equalsIgnoringAsciiCase(fieldText(c.uplinks[u].fileName), previousName)) {
      return;
    }
  }
  std::vector<uint8_t> head;
  {
    platform::File file = platform::File::open(previous, {});
    head.assign(sizeof(kBclSignature), 0);
    if (!file.isOpen() || !file.readExact(head.data(), head.size()) ||
        std::memcmp(head.data(), kBclSignature, sizeof(kBclSignature)) != 0) {
      logWrite(format("%s kept: it is not a BCL file", previous.c_str()), kLogAlways);
      return;
    }
  }
  if (!platform::removeFile(previous)) {
    logWrite(format("Cannot delete %s: %s", previous.c_str(), platform::lastErrorText().c_str()),
             kLogAlways);
  }
}

// Takes one received file; true when it was taken.
bool takeReceivedBcl(MailSession& session, const std::string& path) {
  Run& r = run();
  std::vector<uint8_t> head;
  if (!readReceivedHead(session, path, head)) return false;
  const platform::Expected<int> found = findBclUplink(head, r.config.uplinks);
  if (!found.ok()) {
    logWrite(
        format("%s left in the inbound directory: %s", path.c_str(), found.error().text().c_str()),
        kLogAlways);
    return false;
  }
  const int uplink = *found;
  bool linked = false;
  const std::string name = takeIntoSystemDirectory(path, linked);
  if (name.empty()) return false;

  UplinkRecord& record = r.config.uplinks[uplink];
  const std::string previousName(fieldText(record.fileName));
  const std::string previous = uplinkAreaFilePath(r.systemDir, record);
  setFieldText(record.fileName, name);
  // Saved now, not only at the end of the run: a run that ends with a fatal
  // error, or dies, must not leave the configuration naming a deleted list.
  const bool saved = writeBackRunTimePart(r.systemDir + "Norva.CFG", r.config);
  if (!saved) logWrite("Can't write Norva.CFG", kLogAlways);
  // Until NORVA.CFG names the new list the file stays for the next run.
  if (saved && linked && !platform::removeFile(path)) {
    logWrite(format("Cannot delete %s: %s", path.c_str(), platform::lastErrorText().c_str()),
             kLogAlways);
  }
  // While NORVA.CFG on disk names the previous list it stays.
  if (saved && !platform::equalsIgnoringAsciiCase(previousName, name)) {
    deletePreviousList(previous, previousName, uplink);
  }
  logWrite(format(kNewBclReceivedText, formatAddress(record.address).c_str()), kLogInbound);
  return true;
}

}  // namespace

int writeBcl(MailSession& session, const NodeAddress& own, const NodeAddress& destination,
             const NodeRecord& node, std::span<const AreaRecord> areas) {
  Run& r = run();
  const std::string path =
      directorySetting(fieldText(r.config.outPath)) + bclWorkFileName(nextSerial());
  const std::vector<BclArea> entries = bclAreasForNode(areas, node);
  if (!writeNewFile(session, path,
                    encodeBcl(makeBclHeader(own, platform::nowSeconds()), entries))) {
    return 1;
  }
  if (packPacket(session.bundles, session.tables, path, own, destination, node) == 0) return 0;
  logWrite(format("BCL file for %s not sent: %s deleted", formatAddress(destination).c_str(),
                  path.c_str()),
           kLogAlways);
  if (!platform::removeFile(path) && platform::fileExists(path)) {
    logWrite(format("Cannot delete %s: %s", path.c_str(), platform::lastErrorText().c_str()),
             kLogAlways);
  }
  return 1;
}

int writeBcl(MailSession& session, const NodeAddress& own, const NodeAddress& destination,
             const NodeRecord& node) {
  std::vector<AreaRecord> areas;
  if (!readAreas(areas)) return 1;
  return writeBcl(session, own, destination, node, areas);
}

void autoBcl(MailSession& session) {
  Run& r = run();
  const uint32_t runStart = r.log.startTime;
  // The run's table is consulted too, so that a node is sent one list per
  // run even when NORVA.NOD cannot be written.
  bool anyDue = false;
  for (const NodeRecord& node : session.tables.nodes) anyDue = anyDue || autoBclDue(node, runStart);
  if (!anyDue) return;

  NodeFileUpdate update;
  if (!readNodeFileUpdate(update)) return;
  std::vector<AreaRecord> areas;
  bool areasRead = false;
  for (NodeRecord& node : update.nodes) {
    NodeRecord* table = tableNode(session.tables, node.node);
    if (!autoBclDue(node, runStart) || (table != nullptr && !autoBclDue(*table, runStart))) {
      continue;
    }
    if (!areasRead) {
      if (!readAreas(areas)) return;
      areasRead = true;
    }
    const NodeAddress own = r.config.akaList[selectAka(node.node, 0)].address;
    if (writeBcl(session, own, node.node, node, areas) != 0) continue;
    node.lastBclDate = runStart;
    if (table != nullptr) table->lastBclDate = runStart;
  }
  (void)writeNodeFileUpdate(update);
}

int receiveBcls(MailSession& session) {
  autoBcl(session);
  Run& r = run();
  const std::string inbound = directorySetting(fieldText(r.config.inPath));
  int taken = 0;
  for (const platform::DirEntry& entry : platform::findFiles(inbound, "*.BCL")) {
    if (stopRequested()) break;
    if (!entry.regular || entry.hidden) continue;
    if (takeReceivedBcl(session, inbound + entry.name)) ++taken;
  }
  if (taken != 0) newLine();
  return taken;
}

bool UplinkBcl::open(const std::string& systemDir, const UplinkRecord& uplink) {
  close();
  path_ = uplinkAreaFilePath(systemDir, uplink);
  if (path_.empty()) {
    error_ = "uplink " + formatAddress(uplink.address) + ": areas file name \"" +
             std::string(fieldText(uplink.fileName)) + "\" names no file of the system directory";
    logWrite(error_, kLogAlways);
    return false;
  }
  AreaListFile list = loadAreaListFile(path_);
  if (list.result != AreaListLoad::kLoaded) {
    error_ = list.error.text();
    logWrite(error_, kLogAlways);
    return false;
  }
  bytes_ = std::move(list.bytes);
  if (!reader_.open(bytes_)) {
    error_ = path_ + ": " + reader_.error();
    logWrite(error_, kLogAlways);
    bytes_.clear();
    return false;
  }
  open_ = true;
  return true;
}

bool UplinkBcl::next(std::string& tag, std::string& description) {
  if (!open_) return false;
  BclArea area;
  if (reader_.next(area)) {
    tag = std::move(area.tag);
    description = std::move(area.description);
    return true;
  }
  if (!reader_.error().empty()) {
    error_ = path_ + ": " + reader_.error();
    logWrite(error_, kLogAlways);
  }
  open_ = false;
  return false;
}

void UplinkBcl::close() {
  open_ = false;
  bytes_.clear();
  bytes_.shrink_to_fit();
  error_.clear();
  reader_ = BclReader{};
}

}  // namespace norva
