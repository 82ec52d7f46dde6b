#include "mailproc/bundles/bundle_pack.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "common/config.h"
#include "common/console.h"
#include "common/le.h"
#include "common/log.h"
#include "common/run.h"
#include "common/startup.h"
#include "common/stored_message.h"
#include "mailproc/bundles/archive_detect.h"
#include "mailproc/bundles/bundle_names.h"
#include "mailproc/bundles/bundle_table.h"
#include "mailproc/bundles/busy_flags.h"
#include "mailproc/bundles/flow_files.h"
#include "mailproc/bundles/utility_run.h"
#include "mailproc/tables/mail_tables.h"
#include "mailproc/tables/node_table.h"
#include "platform/ascii_case.h"
#include "platform/file.h"
#include "platform/names.h"
#include "platform/os_error.h"

namespace norva {
namespace {

// The packet header is 58 bytes; the addresses the retry reads from it.
constexpr size_t kPacketHeaderSize = 58;
constexpr size_t kOrigNodeOffset = 0;
constexpr size_t kDestNodeOffset = 2;
constexpr size_t kOrigNetOffset = 20;
constexpr size_t kDestNetOffset = 22;
constexpr size_t kOrigZoneOffset = 46;  // the type 2+ fields
constexpr size_t kDestZoneOffset = 48;
constexpr size_t kOrigPointOffset = 50;
constexpr size_t kDestPointOffset = 52;

bool hasLowerCase(std::string_view text) {
  for (char c : text) {
    if (c >= 'a' && c <= 'z') return true;
  }
  return false;
}

// path with its extension replaced by extension (given in upper case),
// written in lower case when the file name is.
std::string withExtension(std::string_view path, std::string_view extension) {
  std::string_view name = platform::baseNameOf(path);
  size_t dot = name.rfind('.');
  std::string result(path.substr(0, path.size() - name.size()));
  result += name.substr(0, dot == std::string_view::npos ? name.size() : dot);
  result += '.';
  bool lower = hasLowerCase(name);
  for (char c : extension) {
    result += lower ? platform::asciiLower(c) : c;
  }
  return result;
}

// The record of the node table that node is (or a copy of), for the dates
// the bundler keeps; nullptr when it is in no table.
NodeRecord* tableRecord(MailTables& tables, const NodeRecord& node) {
  if (&node == &tables.defaultNode) return &tables.defaultNode;
  for (NodeRecord& record : tables.nodes) {
    if (&record == &node) return &record;
  }
  for (NodeRecord& record : tables.nodes) {
    if (record.node == node.node) return &record;
  }
  return nullptr;
}

// The file under its name for the archiver (".pkt"/".bcl"): a second name
// of the waiting file, so that a crash at any moment leaves the waiting
// file for the retry. Where the file system has no links, the file is
// renamed instead and named back when the work fails.
class ArchiverName {
 public:
  ArchiverName(std::string waiting, std::string final)
      : waiting_(std::move(waiting)), final_(std::move(final)) {}
  ArchiverName(const ArchiverName&) = delete;
  ArchiverName& operator=(const ArchiverName&) = delete;
  ~ArchiverName() {
    if (!made_) return;
    if (renamed_) {
      (void)platform::renameFileNoReplace(final_, waiting_);
    } else {
      (void)platform::removeFile(final_);
    }
  }

  [[nodiscard]] bool make() {
    if (platform::linkFile(waiting_, final_)) {
      made_ = true;
      return true;
    }
    if (errno == EEXIST) {
      // Left by a run that ended while compressing this file.
      if (!platform::sameFile(waiting_, final_)) return false;
      made_ = true;
      return true;
    }
    if (!platform::renameFileNoReplace(waiting_, final_)) return false;
    made_ = true;
    renamed_ = true;
    return true;
  }

  // The file is inside its bundle: both names go. The waiting name first,
  // so that a crash in between leaves no packet to be bundled twice.
  void consume() {
    if (!renamed_) (void)platform::removeFile(waiting_);
    (void)platform::removeFile(final_);
    made_ = false;
  }

  const std::string& final() const { return final_; }

 private:
  std::string waiting_;
  std::string final_;
  bool made_ = false;
  bool renamed_ = false;
};

struct BundleChoice {
  std::string path;      // full path of the bundle
  std::string name;      // its file name
  long tableIndex = -1;  // a BundleTable entry that is reused
  bool newSequence = false;
};

// Steps 8 to 10 of choosing the bundle for own -> destination in dir.
BundleChoice chooseBundle(const BundleTable& table, const std::string& dir, const NodeAddress& own,
                          const NodeAddress& destination, const NodeRecord& node, bool bso) {
  const Run& r = run();
  const Config& c = r.config;
  BundleChoice choice;
  for (size_t i = 0; i < table.entries.size(); ++i) {
    const BundleEntry& entry = table.entries[i];
    if (!(entry.own == own) || !(entry.destination == destination)) continue;
    std::string path = dir + std::string(fieldText(entry.name));
    if (!platform::fileExists(path)) continue;
    uint8_t type = detectArchiveType(path);
    if (type == kArchiveUnreadable || type == kArchiveUnrecognised) continue;
    choice.path = path;
    choice.name = fieldText(entry.name);
    choice.tableIndex = static_cast<long>(i);
    return choice;
  }

  bool extended = (c.mailOptions & kMailExtBundleNames) != 0;
  const int last = sequenceLength(extended) - 1;
  const uint64_t maxBytes = static_cast<uint64_t>(c.maxBundleSize);
  std::string stem = bundleBaseName(own, destination, node, c) + "." +
                     std::string(bundleDay(r.log.startLocal.weekday));
  int highest = -1;
  int reusable = -1;
  std::string reusableName;
  std::vector<std::string> names(static_cast<size_t>(last + 1));  // existing name per index
  for (const platform::DirEntry& entry : platform::findFiles(dir, stem + "?")) {
    if (!entry.regular) continue;
    int index = sequenceIndex(entry.name.back(), extended);
    if (index < 0) continue;
    if (entry.size == 0 && index == last && platform::removeFile(dir + entry.name)) continue;
    names[static_cast<size_t>(index)] = entry.name;
    if (index > highest) highest = index;
    if (bso && entry.size > 0 && (maxBytes == 0 || entry.size / 1024 < maxBytes) &&
        index > reusable) {
      reusable = index;
      reusableName = entry.name;
    }
  }
  for (const BundleEntry& entry : table.entries) {
    std::string_view name = fieldText(entry.name);
    if (name.size() != stem.size() + 1 || !platform::startsWithIgnoringAsciiCase(name, stem)) {
      continue;
    }
    int index = sequenceIndex(name.back(), extended);
    if (index > highest) highest = index;
  }

  if (bso && reusable >= 0) {
    choice.name = reusableName;
  } else {
    int index = highest + 1;
    if (index > last) index = last;
    choice.newSequence = index == 0;
    const std::string& existing = names[static_cast<size_t>(index)];
    choice.name = existing.empty() ? stem + sequenceChar(index) : existing;
  }
  choice.path = dir + choice.name;
  return choice;
}

// Runs a Pre-Pack or Post-Pack command when it is defined and found; its
// failure is only logged.
void runSideCommand(const ArcProgram& command, const char* methodName, std::string_view bundle,
                    std::string_view packet, std::string_view pktOutPath,
                    std::string_view workingDirectory) {
  std::string_view text = fieldText(command.command);
  if (text.empty()) return;
  std::string program;
  std::string arguments;
  if (findUtility(text, program, arguments) != 0) return;
  (void)runUtility(methodName, program, arguments, bundle, packet, pktOutPath, workingDirectory);
}

// Makes the bundle's data durable; its size, or nullopt when it cannot be
// read or synced.
std::optional<uint64_t> syncedSize(const std::string& bundle) {
  platform::File file = platform::File::open(bundle, {});
  if (!file.isOpen()) return std::nullopt;
  int64_t size = file.size();
  if (size < 0 || !file.sync()) return std::nullopt;
  return static_cast<uint64_t>(size);
}

void makeDirectoryWhenMissing(const std::string& dir) {
  if (!platform::directoryExists(dir)) (void)platform::makeDirectory(dir);
}

constexpr unsigned long kMaxPktPathTries = 1000;

// Moves a file of a node without archiver into its "PKT path".
int moveToPktPath(const std::string& waiting, std::string_view pktOutPath,
                  std::string_view finalExtension) {
  if (pktOutPath.find_first_of("/\\") == std::string_view::npos) {
    std::string setting(pktOutPath);
    logWrite(format("Cannot move %s to PKT path %s", waiting.c_str(), setting.c_str()), kLogAlways);
    return 1;
  }
  const std::string dir = directorySetting(pktOutPath);
  const std::string name(platform::baseNameOf(withExtension(waiting, finalExtension)));
  std::string target = dir + name;
  if (platform::renameFileNoReplace(waiting, target)) return 0;
  const bool taken = errno == EEXIST;
  // The name is taken (a packet of an earlier run that the mailer has not
  // sent yet: serials come again after a run was cut short). An eight-digit
  // hex name is counted on until a free one is found.
  const size_t dot = name.find('.');
  char* end = nullptr;
  const unsigned long serial = std::strtoul(name.c_str(), &end, 16);
  if (taken && dot == 8 && end == name.c_str() + 8) {
    for (unsigned long n = 1; n <= kMaxPktPathTries; ++n) {
      char base[9];
      std::snprintf(base, sizeof base, "%08lx", (serial + n) & 0xFFFFFFFFUL);
      target = dir + base + name.substr(dot);
      if (platform::renameFileNoReplace(waiting, target)) return 0;
      if (errno != EEXIST) break;
    }
  }
  logWrite(format("Cannot move %s to %s: %s", waiting.c_str(), target.c_str(),
                  platform::lastErrorText().c_str()),
           kLogAlways);
  return 1;
}

}  // namespace

int packPacket(BundleTable& table, MailTables& tables, std::string_view path,
               const NodeAddress& ownAddress, const NodeAddress& destinationAddress,
               const NodeRecord& nodeRecord) {
  Run& r = run();
  const Config& c = r.config;
  const std::string given = platform::hostPath(path);
  const bool bcl = platform::endsWithIgnoringAsciiCase(given, "$$$");
  const std::string_view waitingExtension = bcl ? "$$$" : "QQQ";
  const std::string_view finalExtension = bcl ? "BCL" : "PKT";

  // The file waits under its waiting name from here on: a committed packet
  // that is still ".tmp" gets it first.
  std::string waiting = withExtension(given, waitingExtension);
  if (waiting != given && !platform::renameFileNoReplace(given, waiting)) {
    logWrite(format("Cannot rename %s to %s: %s", given.c_str(), waiting.c_str(),
                    platform::lastErrorText().c_str()),
             kLogAlways);
    return 1;
  }

  uint8_t archiver = nodeRecord.archiver;
  if (archiver == kArcNone) {
    std::string_view pktOutPath = fieldText(nodeRecord.pktOutPath);
    if (!pktOutPath.empty()) return moveToPktPath(waiting, pktOutPath, finalExtension);
  }

  ArchiverName packet(waiting, withExtension(waiting, finalExtension));
  if (!packet.make()) {
    logWrite(format("Cannot rename %s to %s: %s", waiting.c_str(), packet.final().c_str(),
                    platform::lastErrorText().c_str()),
             kLogAlways);
    return 1;
  }

  // Mail for a node routed via another system goes into that system's bundle.
  NodeAddress own = ownAddress;
  NodeAddress destination = destinationAddress;
  const NodeRecord* node = &nodeRecord;
  if (nodeRecord.viaNode.zone != 0) {
    destination = nodeRecord.viaNode;
    node = &findNode(tables, destination);
    own = c.akaList[selectAka(destination, nodeUseAkaIndex(*node) + 1)].address;
  }
  if (node->archiver != kArcNone) {
    archiver = node->archiver;
  } else if (archiver == kArcNone) {
    archiver = static_cast<uint8_t>(c.defaultArc);
  }

  const uint16_t mailer = c.mailer & 0xFF;
  const bool bso = mailer == kMailerBinkley || mailer == kMailerXenia;
  const std::string outbound = directorySetting(fieldText(c.outPath));
  std::string bundleDir = outbound;
  if (bso) {
    bundleDir = bsoDirectory(outbound, destination, c.akaList[0].address.zone);
    std::string zoneDir =
        bsoDirectory(outbound, {destination.zone, 0, 0, 0}, c.akaList[0].address.zone);
    makeDirectoryWhenMissing(zoneDir);
    makeDirectoryWhenMissing(bundleDir);
  }

  BusyFlag busy;
  BusyState state =
      acquireBusyFlag(mailer, destination, directorySetting(fieldText(c.semaphorePath)), bundleDir,
                      (c.mailOptions & kMailBusyFlags) != 0, busy);
  if (state != kNodeFree) {
    if (state == kNodeOnLine) {
      logWrite(format(kNodeOnLineText, formatAddress(destination).c_str()), kLogOutbound);
    } else {
      logWrite(format("Cannot create busy flag for %s: %s", formatAddress(destination).c_str(),
                      platform::lastErrorText().c_str()),
               kLogAlways);
    }
    newLine();
    return 1;
  }

  BundleChoice bundle = chooseBundle(table, bundleDir, own, destination, *node, bso);
  if (bundle.newSequence) {
    if (NodeRecord* record = tableRecord(tables, *node)) {
      record->lastNewBundleDate = r.log.startTime;
      record->referenceDate = r.log.startTime;
    }
  }

  const ArcProgram* slot = compressionProgram(c, archiver);
  if (slot == nullptr) {
    logWrite(format(kUnknownUtilityForNodeText, formatAddress(destination).c_str()), kLogAlways);
    newLine();
    return 1;
  }
  std::string method(archiveMethodName(archiver));
  std::string_view command = fieldText(slot->command);
  std::string program;
  std::string arguments;
  if (command.empty() || findUtility(command, program, arguments) != 0) {
    logWrite(format(kCompressionNotFoundText, method.c_str()), kLogAlways);
    newLine();
    return 1;
  }

  // The archivers run in the packet's directory and get its bare name, so
  // that every one of them stores the name without a directory.
  const std::string bundlePath = platform::absolutePath(bundle.path);
  const std::string packetDir = platform::absolutePath(platform::directoryOf(packet.final()));
  const std::string packetName(platform::baseNameOf(packet.final()));
  const std::string pktOutPath = platform::hostPath(fieldText(node->pktOutPath));
  const bool bundleExisted = platform::fileExists(bundlePath);

  runSideCommand(c.preArc16, "Pre-Pack", bundlePath, packetName, pktOutPath, packetDir);
  if (runUtility(method, program, arguments, bundlePath, packetName, pktOutPath, packetDir) != 0) {
    // What a failing archiver left of a new bundle would block the node's
    // next bundles.
    if (!bundleExisted) (void)platform::removeFile(bundlePath);
    newLine();
    return 1;
  }
  runSideCommand(c.postArc16, "Post-Pack", bundlePath, packetName, pktOutPath, packetDir);

  std::optional<uint64_t> size = syncedSize(bundlePath);
  if (!size) {
    logWrite(
        format("Cannot read bundle %s: %s", bundlePath.c_str(), platform::lastErrorText().c_str()),
        kLogAlways);
    newLine();
    return 1;
  }
  const uint64_t maxBytes = static_cast<uint64_t>(c.maxBundleSize) * 1024;
  const bool belowMaximum = c.maxBundleSize == 0 || *size < maxBytes;
  const std::string ownText = formatAddress(own);
  const std::string destinationText = formatAddress(destination);

  if (bundle.tableIndex >= 0) {
    if (!belowMaximum) table.remove(static_cast<size_t>(bundle.tableIndex));
    logWrite(format(kBundleAlreadyGoingText, ownText.c_str(), destinationText.c_str()),
             kLogOutbound);
  } else {
    bool announced = false;
    if (bso) {
      std::string flow = flowFilePath(bundleDir, destination, node->outStatus);
      switch (addToFlowFile(flow, bundlePath)) {
        case kFlowAdded:
          logWrite(format(kSendingNewMailText, ownText.c_str(), destinationText.c_str()),
                   kLogOutbound);
          announced = true;
          break;
        case kFlowAlreadyListed:
          logWrite(format(kBundleAlreadyGoingText, ownText.c_str(), destinationText.c_str()),
                   kLogOutbound);
          announced = true;
          break;
        case kFlowFailed:
          logWrite(format("Cannot write flow file %s: %s", flow.c_str(),
                          platform::lastErrorText().c_str()),
                   kLogAlways);
          break;
      }
    } else {
      announced = writeBundleAttach(bundlePath, own, destination, *node) == 0;
    }
    if (!announced) {
      // An unannounced bundle is never sent; a new one holds only this
      // packet, which waits for the next try.
      if (!bundleExisted) (void)platform::removeFile(bundlePath);
      newLine();
      return 1;
    }
    if (!table.full() && belowMaximum) (void)table.add(bundle.name, own, destination);
  }

  if (!platform::syncDirectory(bundleDir)) {
    logWrite(format("Cannot sync directory %s: %s", bundleDir.c_str(),
                    platform::lastErrorText().c_str()),
             kLogAlways);
  }
  packet.consume();
  return 0;
}

void retryPendingPackets(BundleTable& bundles, MailTables& tables) {
  Run& r = run();
  const std::string outbound = directorySetting(fieldText(r.config.outPath));
  std::vector<platform::DirEntry> files = platform::findFiles(outbound, "*.QQQ");
  if (files.empty()) return;
  logWrite(kRetryingText, kLogOutbound);
  for (const platform::DirEntry& entry : files) {
    if (r.breakFlag) break;
    if (!entry.regular || entry.readOnly || entry.hidden) continue;
    std::string path = outbound + entry.name;
    uint8_t header[kPacketHeaderSize];
    {
      platform::File file = platform::File::open(path, {});
      if (!file.isOpen() || !file.readExact(header, sizeof header)) continue;
    }
    NodeAddress own{loadLe16(header + kOrigZoneOffset), loadLe16(header + kOrigNetOffset),
                    loadLe16(header + kOrigNodeOffset), loadLe16(header + kOrigPointOffset)};
    NodeAddress destination{loadLe16(header + kDestZoneOffset), loadLe16(header + kDestNetOffset),
                            loadLe16(header + kDestNodeOffset),
                            loadLe16(header + kDestPointOffset)};
    NodeAddress lookup = destination;
    (void)fromFakenetForm(lookup);
    (void)packPacket(bundles, tables, path, own, destination, findNode(tables, lookup));
  }
  newLine();
}

}  // namespace norva
