/*
 * Writes the messages of a Hudson board to a text file: it resolves the area argument, ends on JAM
 * areas, reads MSGHDR.DAT in blocks of headers, and writes each undeleted message of the board
 * (its header lines and its text from MSGTXT.DAT) through ExportOutput. Switches D, F, T and S
 * drop header lines, X drops the separator and text, K shows control lines and P skips private
 * messages. Read and write failures log and end the program.
 */
#include "tools/export_command.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "common/config.h"
#include "common/console.h"
#include "common/log.h"
#include "common/run.h"
#include "common/switches.h"
#include "common/text_lines.h"
#include "msgbase/hudson_base.h"
#include "msgbase/hudson_format.h"
#include "platform/ascii_case.h"
#include "platform/file.h"
#include "platform/names.h"
#include "platform/pending_file.h"
#include "tools/post_area.h"

namespace norva {
namespace {

constexpr size_t kHeaderBlock = 32;
// Reading stops at the first record that brings the text to 32000 bytes or more, so the result can
// exceed that by up to one record's characters.
constexpr size_t kTextCollectLimit = 32000;

bool has(char letter) { return (run().switches & switchBit(letter)) != 0; }

// An errno of 0 gives "unknown error" rather than strerror's success text.
std::string osError() { return errno != 0 ? std::strerror(errno) : "unknown error"; }

// The output in text mode: every '\n' is written as CR LF.
class ExportOutput {
 public:
  explicit ExportOutput(std::string path) : path_(std::move(path)) {
    // A regular file (or a new one) is written beside its name and takes
    // it when complete; anything else (a device, a pipe) is written as it is.
    const std::optional<std::string> existing = platform::findExisting(path_);
    if (!existing || platform::fileExists(*existing)) {
      pending_ = platform::PendingFile::createBeside(path_);
      return;
    }
    direct_ = platform::File::open(*existing, {platform::Access::Write, platform::Share::DenyNone,
                                               platform::Create::Truncate});
  }
  bool isOpen() { return pending_.pending() || direct_.isOpen(); }
  void write(std::string_view text) {
    for (char c : text) {
      if (c == '\n') buffer_.push_back('\r');
      buffer_.push_back(c);
    }
    // Output reaches the file in chunks of at least 65536 bytes, plus the rest at commit.
    if (buffer_.size() >= 65536) flush();
  }
  void flush() {
    if (buffer_.empty()) return;
    platform::File& file = pending_.pending() ? pending_.file() : direct_;
    if (!file.writeAll(buffer_)) fail();
    buffer_.clear();
  }
  void commit() {
    flush();
    const bool ok = pending_.pending() ? pending_.commit() : direct_.close();
    if (!ok) fail();
  }

 private:
  // The reason is taken first so the discard cannot change errno before it is read.
  [[noreturn]] void fail() {
    const std::string reason = osError();
    (void)pending_.discard();
    logWriteAndEnd(format(kExportCantWriteFormat, path_.c_str(), reason.c_str()), kLogAlways, 1);
  }
  std::string path_;
  platform::PendingFile pending_;
  platform::File direct_;
  std::string buffer_;
};

platform::File openForInput(const char* name) {
  return platform::File::open(hudsonPath(name), {platform::Access::Read, platform::Share::DenyNone,
                                                 platform::Create::OpenExisting});
}

std::string readStoredText(platform::File& text, const HudsonHeader& header) {
  std::string stored;
  std::vector<uint8_t> record(kHudsonTextRecordSize);
  for (uint32_t i = 0; i < header.textCount && stored.size() < kTextCollectLimit; ++i) {
    // 64-bit arithmetic keeps the offset of a large record index from wrapping.
    const uint64_t offset = (uint64_t{header.firstText} + i) * kHudsonTextRecordSize;
    if (!text.readExactAt(offset, record.data(), record.size())) {
      logWriteAndEnd(format(kExportCantReadFormat, text.path().c_str(), osError().c_str()),
                     kLogAlways, 1);
    }
    // The first byte is the length; clamping it keeps the append inside the record.
    const size_t length = std::min<size_t>(record[0], kHudsonTextChars);
    stored.append(reinterpret_cast<const char*>(record.data() + 1), length);
  }
  return stored;
}

void exportMessage(ExportOutput& out, platform::File& text, const HudsonHeader& header) {
  auto field = [](std::span<const uint8_t> bytes) { return pascalText(bytes); };
  out.write(std::string(79, '=') + "\n");
  if (!has('D')) {
    out.write("Date : " + std::string(field(header.date)) + " " + std::string(field(header.time)) +
              "\n");
  }
  if (!has('F')) out.write("From : " + std::string(field(header.sender)) + "\n");
  if (!has('T')) out.write("To   : " + std::string(field(header.receiver)) + "\n");
  if (!has('S')) out.write("Subj : " + std::string(field(header.subject)) + "\n");
  // X keeps only the header lines: no dashes, text or blank lines.
  if (has('X')) return;
  out.write(std::string(79, '-') + "\n");
  out.write(exportText(readStoredText(text, header), has('K')));
  out.write("\n\n");
}

}  // namespace

// Two passes. The first turns soft CRs into CRs and each CR into '\n' unless a '\n' already
// follows, so "one\r\ntwo" gives "one\ntwo". The second handles \x01 only at a line start, either
// showing it as '@' or dropping the line with its end.
std::string exportText(std::string_view stored, bool showKludges) {
  std::string lines;
  lines.reserve(stored.size());
  for (size_t i = 0; i < stored.size(); ++i) {
    const char c = stored[i] == kSoftCr ? '\r' : stored[i];
    if (c != '\r') {
      lines.push_back(c);
      continue;
    }
    const bool lineFeedFollows = i + 1 < stored.size() && stored[i + 1] == '\n';
    if (!lineFeedFollows) lines.push_back('\n');
  }
  std::string text;
  text.reserve(lines.size());
  for (size_t i = 0; i < lines.size();) {
    const bool lineStart = i == 0 || lines[i - 1] == '\n';
    if (!lineStart || lines[i] != '\x01') {
      text.push_back(lines[i++]);
      continue;
    }
    if (showKludges) {
      text.push_back('@');
      ++i;
      continue;
    }
    const size_t end = lines.find('\n', i);
    // A control line without an end drops the rest, so "Hi\r\x01PATH: 280/1" gives "Hi\n".
    if (end == std::string::npos) break;
    i = end + 1;
  }
  return text;
}

void exportCommand(int argc, char** argv, const ToolsSystem&) {
  // Usage is also shown for "?" or for a second character '?', as in "/?"; the empty-string check
  // keeps argv[2][1] from being read past the terminator.
  if (argc < 4 || argv[2][0] == '?' || (argv[2][0] != '\0' && argv[2][1] == '?')) {
    writeText(kExportUsage);
    endProgram(0);
  }
  const PostArea area = resolvePostArea(argv[2]);
  if (area.kind == PostAreaKind::Jam)
    logWriteAndEnd(kExportJamText, kLogAlways, kExportJamExitCode);

  platform::File header = openForInput("MSGHDR.DAT");
  platform::File text = openForInput("MSGTXT.DAT");
  if (!header.isOpen() || !text.isOpen()) logWriteAndEnd(kExportCantOpenBaseText, kLogAlways, 1);
  const std::string outputName = argv[3];
  ExportOutput out(outputName);
  if (!out.isOpen()) logWriteAndEnd(kExportCantOpenOutputText, kLogAlways, 1);
  std::string shownName = outputName;
  // Upper case is used only for the log line; the file is opened as named.
  for (char& c : shownName) c = platform::asciiUpper(c);
  logWrite(
      format("Exporting messages in board %u to file %s", unsigned(area.board), shownName.c_str()),
      kLogAlways);

  std::vector<uint8_t> block(kHeaderBlock * kHudsonHeaderSize);
  for (;;) {
    const platform::File::ReadResult read = header.readUpTo(block.data(), block.size());
    if (read.failed) {
      logWriteAndEnd(format(kExportCantReadFormat, header.path().c_str(), osError().c_str()),
                     kLogAlways, 1);
    }
    // A partial header at the end of the file is ignored.
    const size_t count = read.count / kHudsonHeaderSize;
    for (size_t i = 0; i < count; ++i) {
      const HudsonHeader h = decodeHudsonHeader(std::span<const uint8_t, kHudsonHeaderSize>(
          &block[i * kHudsonHeaderSize], kHudsonHeaderSize));
      if (h.attribute & kHudsonDeleted) continue;
      if (has('P') && (h.attribute & kHudsonPrivate)) continue;
      if (h.board != area.board) continue;
      exportMessage(out, text, h);
    }
    // A short read means end of file; a file of whole blocks ends after one read that returns
    // nothing.
    if (read.count < block.size()) break;
  }
  out.commit();
}

}  // namespace norva
