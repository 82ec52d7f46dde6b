/*
 * Finds a node's flow file and adds a "#<path>" line to it unless a line names the path already.
 * flowFilePath prefers any existing regular "<base>.?lo" file over the name built from the out
 * status. addToFlowFile holds the file open against other writers while it reads it whole, scans
 * each line with namesFile, appends, and syncs. If the write fails, it truncates the file back to
 * its old length.
 */
#include "mailproc/bundles/flow_files.h"

#include "mailproc/bundles/bundle_names.h"
#include "platform/file.h"
#include "platform/names.h"

namespace norva {
namespace {

// Trailing CR and LF are stripped and at most one leading mark character is skipped, then the rest
// must equal filePath exactly: "^/out/a.pkt\r" names "/out/a.pkt".
bool namesFile(std::string_view line, std::string_view filePath) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  if (!line.empty() && std::string_view("#^~-!@").find(line.front()) != std::string_view::npos) {
    line.remove_prefix(1);
  }
  return line == filePath;
}

}  // namespace

std::string flowFilePath(std::string_view dir, const NodeAddress& destination, uint8_t outStatus) {
  std::string base = bsoBaseName(destination);
  // The first regular match in the order findFiles returns wins.
  for (const platform::DirEntry& entry : platform::findFiles(dir, base + ".?lo")) {
    if (entry.regular) return std::string(dir) + entry.name;
  }
  return std::string(dir) + base + "." + flowLetter(outStatus) + "lo";
}

FlowResult addToFlowFile(std::string_view flowPath, std::string_view filePath) {
  platform::File file = platform::File::open(
      flowPath,
      {platform::Access::ReadWrite, platform::Share::DenyWrite, platform::Create::OpenOrCreate});
  if (!file.isOpen()) return kFlowFailed;
  std::string contents;
  char buffer[4096];
  while (true) {
    long n = file.read(buffer, sizeof buffer);
    if (n < 0) return kFlowFailed;
    if (n == 0) break;
    contents.append(buffer, static_cast<size_t>(n));
  }
  // Lines are split at LF only; a last line without LF is still checked, and namesFile drops any
  // CR.
  size_t start = 0;
  while (start < contents.size()) {
    size_t end = contents.find('\n', start);
    if (end == std::string::npos) end = contents.size();
    if (namesFile(std::string_view(contents).substr(start, end - start), filePath)) {
      return kFlowAlreadyListed;
    }
    start = end + 1;
  }
  std::string line;
  // When the last line lacks its end, CRLF goes first so the new entry does not join that line.
  if (!contents.empty() && contents.back() != '\n') line = "\r\n";
  line += '#';
  line += filePath;
  line += "\r\n";
  if (!file.seekEnd() || !file.writeAll(line)) {
    // Leave the file as it was: a cut line would name a file that does not exist.
    (void)file.truncate(contents.size());
    return kFlowFailed;
  }
  // Added is reported only after sync and close succeed.
  if (!file.sync() || !file.close()) return kFlowFailed;
  return kFlowAdded;
}

}  // namespace norva
