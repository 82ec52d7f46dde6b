/*
 * Runs norvadump. The command line gives one path and perhaps a forced format. readSource turns
 * the path into a DumpSource: a directory flag, or the file's size and first bytes, with a JAM
 * base redirected to its ".jhr". recogniseFormat asks every entry of kFormats and keeps the
 * strongest match. The chosen print function fills one string, which is written to the saved
 * standard output at once, while diagnostics go to descriptor 2.
 */
#include "dump/dump_main.h"

#include <string>
#include <string_view>
#include <vector>

#include "common/console.h"
#include "dump/dump_dupe_checks.h"
#include "dump/dump_dupes.h"
#include "dump/dump_hudson.h"
#include "dump/dump_jam.h"
#include "dump/dump_pack_rules.h"
#include "dump/dump_packet.h"
#include "dump/dump_stored.h"
#include "platform/file.h"
#include "platform/names.h"
#include "platform/terminal.h"

namespace norva::dump {
namespace {

// Between equal matches the earlier entry wins, so the more particular
// weak marks come first: NORVA.DUP's exact size of 65536 bytes before a
// packet header whose first message cannot be read.
constexpr DumpFormat kFormats[] = {
    {"dupes", "NORVA.DUP, the duplicate signatures", recogniseDupes, printDupes},
    {"checks", "NORVA.DUX, the checks beside the duplicate signatures", recogniseDupeChecks,
     printDupeChecks},
    // Before the packet: a MSGINFO.DAT can look like a packet header.
    {"hudson", "Hudson message base: its MSGINFO.DAT or its directory", recogniseHudson,
     printHudson},
    {"jam", "JAM message base: its .jhr, or the base path", recogniseJam, printJam},
    {"packet", "FTS-0001 packet (type 2, 2+ or 2.2)", recognisePacket, printPacket},
    {"pack", "Norva.PCK, the pack manager's routing rules", recognisePackRules, printPackRules},
    // Last: its marks are only plain texts at fixed places.
    {"msg", "FTS-0001 stored message (*.MSG)", recogniseStored, printStored},
};

// Exact, case-sensitive comparison with the table names; null lets the caller report the name as
// bad usage.
const DumpFormat* formatNamed(std::string_view name) {
  for (const DumpFormat& format : kFormats) {
    if (format.name == name) return &format;
  }
  return nullptr;
}

// The size and the first bytes of path (nothing of a directory); the
// error is the reason alone.
platform::Expected<DumpSource> readSource(const std::string& path) {
  DumpSource source;
  // A directory gets no head and no size, only its path, so a Hudson base directory reaches the
  // recognisers as such.
  if (platform::directoryExists(path)) {
    source.path = path;
    source.directory = true;
    return source;
  }
  // A JAM base may be named by its base path or any file of it.
  const std::string jamHeader = jamHeaderFileFor(path);
  // When jamHeaderFileFor finds no ".jhr", the path is opened as given; otherwise source.path
  // becomes the ".jhr", and the printers and error texts use that file.
  const std::string& name = jamHeader.empty() ? path : jamHeader;
  platform::FileError fileError = platform::FileError::None;
  platform::File file = platform::File::open(name, platform::OpenMode{}, &fileError);
  if (!file.isOpen()) return platform::Error{.reason = platform::fileErrorText(fileError)};
  const int64_t size = file.size();
  source.path = name;
  source.head.resize(kDumpHeadSize);
  size_t got = 0;
  // Reads repeat until the head is full or the file ends, since one read may return fewer bytes
  // than asked; a negative count is a read error.
  while (got < source.head.size()) {
    const long n = file.read(source.head.data() + got, source.head.size() - got);
    if (n < 0) return platform::Error{.reason = platform::fileErrorText(file.lastError())};
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  // A file shorter than the head keeps only the bytes read, so head.size() is what the recognisers
  // can look at.
  source.head.resize(got);
  // A size the file cannot report (zero or negative) falls back to the bytes read, e.g. 200 read
  // bytes give size 200.
  source.size = size > 0 ? static_cast<uint64_t>(size) : got;
  return source;
}

void complain(std::string_view text) { (void)platform::writeDescriptor(2, text); }

// E.g. badUsage("no file given") writes "norvadump: no file given", a blank line and the usage
// text, and yields errorlevel 2.
int badUsage(std::string_view problem) {
  complain("norvadump: " + std::string(problem) + "\n\n" + usageText());
  return kDumpBadUsage;
}

}  // namespace

std::span<const DumpFormat> dumpFormats() { return kFormats; }

// A later entry replaces the best only with a strictly greater match, so ties keep the earlier
// one; starting at kNo makes a source that no entry matches return null.
const DumpFormat* recogniseFormat(const DumpSource& source) {
  const DumpFormat* best = nullptr;
  DumpMatch bestMatch = DumpMatch::kNo;
  for (const DumpFormat& format : kFormats) {
    const DumpMatch match = format.recognise(source);
    if (match > bestMatch) {
      best = &format;
      bestMatch = match;
    }
  }
  return best;
}

std::string usageText() {
  std::string text =
      "Usage: norvadump [--format NAME] FILE\n"
      "\n"
      "Prints a file of the Norva suite in a readable, stable text form. The kind\n"
      "of file is recognised by its content; --format NAME takes it as that kind:\n";
  for (const DumpFormat& format : kFormats) {
    text += "  " + std::string(format.name);
    // Names shorter than 8 characters are padded to 8 columns, so "msg" gets 5 spaces; longer
    // names get one space.
    text.append(format.name.size() < 8 ? 8 - format.name.size() : 1, ' ');
    text += std::string(format.description) + "\n";
  }
  text +=
      "\n"
      "Errorlevels: 0 printed, 1 unreadable, damaged or unknown file, 2 bad usage.\n";
  return text;
}

int norvadumpMain(int argc, char** argv) {
  const DumpFormat* forced = nullptr;
  std::vector<std::string> files;
  bool optionsDone = false;
  // Arguments are taken left to right: a bare "-" and every word not starting with '-' are files,
  // and after "--" every argument is a file.
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (optionsDone || arg.empty() || arg[0] != '-' || arg == "-") {
      files.emplace_back(arg);
    } else if (arg == "--") {
      optionsDone = true;
    } else if (arg == "-h" || arg == "--help") {
      // Help ends the run at once, whatever follows it; a failed write of the help gives
      // errorlevel 1.
      return platform::writeDescriptor(1, usageText()) ? kDumpOk : kDumpBadFile;
    } else if (arg == "--format" || arg.starts_with("--format=")) {
      std::string_view name;
      if (arg == "--format") {
        if (i + 1 >= argc) return badUsage("--format needs a name");
        name = argv[++i];
      } else {
        name = arg.substr(std::string_view("--format=").size());
      }
      // A later --format replaces an earlier one; "--format=" with an empty name matches no entry
      // and is bad usage.
      forced = formatNamed(name);
      if (forced == nullptr) return badUsage("unknown format \"" + std::string(name) + "\"");
    } else {
      return badUsage("unknown option \"" + std::string(arg) + "\"");
    }
  }
  if (files.size() != 1) return badUsage(files.empty() ? "no file given" : "one file at a time");

  // The suite's modules may print notes on the console (a packet's
  // "Skipping garbage"): they go to standard error, the dump alone to
  // standard output.
  int output = platform::divertStdoutToStderr();
  if (output < 0) output = 1;
  consoleInit();

  const std::string& path = files.front();
  const platform::Expected<DumpSource> read = readSource(path);
  if (!read.ok()) {
    complain("norvadump: " + path + ": " + read.error().text() + "\n");
    return kDumpBadFile;
  }
  const DumpSource& source = *read;
  // A forced format skips recognition, so its printer may get a source that its own recogniser
  // would reject.
  const DumpFormat* format = forced != nullptr ? forced : recogniseFormat(source);
  if (format == nullptr) {
    complain("norvadump: " + path + ": not a kind of file that norvadump knows\n");
    return kDumpBadFile;
  }
  std::string out;
  const platform::Status printed = format->print(source, out);
  // The output is written before the print status is looked at, so a damaged file still shows
  // everything printed up to the finding; a failed write is reported in place of the print error.
  if (!platform::writeDescriptor(output, out)) {
    complain("norvadump: cannot write the output\n");
    return kDumpBadFile;
  }
  if (!printed.ok()) {
    complain("norvadump: " + path + ": " + printed.error().text() + "\n");
    return kDumpBadFile;
  }
  return kDumpOk;
}

}  // namespace norva::dump
