#include "mailproc/bundle_unpack.h"

#include <optional>
#include <string>
#include <vector>

#include "common/config.h"
#include "common/console.h"
#include "common/le.h"
#include "common/log.h"
#include "common/run.h"
#include "common/startup.h"
#include "mailproc/archive_detect.h"
#include "mailproc/utility_run.h"
#include "platform/clock.h"
#include "platform/file.h"

namespace norva {
namespace {

constexpr std::string_view kMonths = "JanFebMarAprMayJunJulAugSepOctNovDec";

// "              \300\304 %uk, %u-%.3s-%u %u:%02u": size and file time.
std::string sizeAndDateLine(const platform::DirEntry& entry) {
  uint64_t kilobytes = (entry.size + 512) / 1024;
  if (kilobytes == 0) kilobytes = 1;
  platform::LocalTime t = platform::localTime(entry.mtime);
  std::string month(kMonths.substr(
      static_cast<size_t>((t.month >= 1 && t.month <= 12 ? t.month : 1) - 1) * 3, 3));
  return format("              \300\304 %uk, %u-%.3s-%u %u:%02u", static_cast<unsigned>(kilobytes),
                static_cast<unsigned>(t.day), month.c_str(), static_cast<unsigned>(t.year),
                static_cast<unsigned>(t.hour), static_cast<unsigned>(t.minute));
}

// Runs a Pre or Post command when it is defined and found.
void runSideCommand(const ArcProgram& command, const char* methodName, std::string_view bundle,
                    std::string_view inbound) {
  std::string_view text = fieldText(command.command);
  if (text.empty()) return;
  std::string program;
  std::string arguments;
  if (findUtility(text, program, arguments) != 0) return;
  (void)runUtility(methodName, program, arguments, bundle, inbound, std::nullopt, inbound);
}

// A name an unpacker took over from a bundle as it was: a '\\' in it would
// be read as a directory separator, so the path would name another file,
// possibly outside the inbound directory. Such files are never touched.
bool hasBackslash(const std::string& name) { return name.find('\\') != std::string::npos; }

std::vector<std::string> unpackedFiles(const std::string& inbound) {
  std::vector<std::string> files;
  for (const char* pattern : {"*.PKT", "*.BCL"}) {
    for (const platform::DirEntry& entry : platform::findFiles(inbound, pattern)) {
      if (entry.regular && !hasBackslash(entry.name)) files.push_back(inbound + entry.name);
    }
  }
  return files;
}

// Makes the unpacked files and their directory entries durable, so that
// deleting the bundle can never lose them.
bool syncUnpacked(const std::vector<std::string>& files, const std::string& inbound) {
  for (const std::string& path : files) {
    platform::File file = platform::File::open(path, {});
    if (!file.isOpen() || !file.sync()) return false;
  }
  return platform::syncDirectory(inbound);
}

}  // namespace

void unpackBundle(std::string_view path, const platform::DirEntry& entry) {
  const Config& config = run().config;
  std::string bundle(path);
  uint8_t method = detectArchiveType(bundle);
  if (method == kArchiveUnreadable) return;

  std::string methodName(archiveMethodName(method));
  const ArcProgram* slot = decompressionProgram(config, method);
  std::string_view command = slot != nullptr ? fieldText(slot->command) : std::string_view();
  if (command.empty()) {
    command = fieldText(config.unArc16[7].command);
    if (command.empty()) {
      if (method == kArchiveUnrecognised) {
        logWrite(format(kUnknownUtilityUsedText, bundle.c_str()), kLogAlways);
      } else {
        logWrite(format(kDecompressionNotDefinedText, methodName.c_str()), kLogAlways);
      }
      return;
    }
    methodName = "GUS";
  }
  std::string program;
  std::string arguments;
  if (findUtility(command, program, arguments) != 0) {
    logWrite(format(kDecompressionNotFoundText, methodName.c_str()), kLogAlways);
    return;
  }

  logWrite(format(kDecompressingText, bundle.c_str(), methodName.c_str()), kLogInbound);
  logWrite(sizeAndDateLine(entry), kLogInbound);

  // Every program runs in the inbound directory, so that one that unpacks
  // into its current directory puts the packets there too; it gets the
  // bundle by its full path.
  std::string inbound = directorySetting(fieldText(config.inPath));
  std::string archive = platform::absolutePath(bundle);
  std::string inboundAbsolute = platform::absolutePath(inbound);
  runSideCommand(config.preUnarc16, "Pre-Unpack", archive, inboundAbsolute);

  std::string target = inboundAbsolute;
  if (method == kArcZOO) {
    target.clear();  // ZOO extracts into the current directory
  } else if (method == kArcUC2) {
    target = "#" + inboundAbsolute;
  }
  if (runUtility(methodName, program, arguments, archive, target, std::nullopt, inboundAbsolute) !=
      0) {
    for (const platform::DirEntry& packet : platform::findFiles(inbound, "*.PKT")) {
      if (packet.regular && !hasBackslash(packet.name)) {
        (void)platform::removeFile(inbound + packet.name);
      }
    }
    logWrite(format(kCannotUnpackText, bundle.c_str()), kLogAlways);
    newLine();
    return;
  }
  runSideCommand(config.postUnarc16, "Post-Unpack", archive, inboundAbsolute);

  std::vector<std::string> files = unpackedFiles(inbound);
  if (files.empty()) {
    std::string name = methodName;
    logWrite(format(kNoPacketsFoundText, name.c_str(), bundle.c_str()), kLogAlways);
    return;
  }
  if (!syncUnpacked(files, inbound)) {
    // The packets are there but not yet safe on disk: the bundle stays, the
    // worst case is a second toss of it, which duplicate detection catches.
    logWrite(format("Cannot make unpacked files durable, keeping bundle %s", bundle.c_str()),
             kLogAlways);
    return;
  }
  (void)platform::removeFile(bundle);
}

}  // namespace norva
