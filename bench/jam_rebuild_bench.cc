// The JAM rebuild of a 100,000-message base: every tenth message deleted,
// every other one a reply (MSGID and REPLY lines), four last-read records.
// The base is written once with writeJamMessage; each iteration copies it
// to the working name (not timed) and rebuilds it with rebuildJamBase,
// syncs and the swap included.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "common/le.h"
#include "common/message_record.h"
#include "common/run.h"
#include "mailproc/session/console_reporter.h"
#include "msgbase/jam_base.h"
#include "msgbase/jam_format.h"
#include "msgbase/jam_rebuild.h"

namespace {

namespace fs = std::filesystem;

// The count of messages written. It is also the item count per iteration and the bound of the
// deletion loop.
constexpr int kMessages = 100000;

// The message text of number n (the lines that become subfields first).
std::string textOf(int n) {
  // 128 bytes holds the longer form: two kludge lines, each with the fixed address and 8 hex
  // digits.
  char kludges[128];
  // Even n from 2 up get a REPLY naming the serial of message n/2. For example, n 10 gets MSGID
  // 0000000a and REPLY 00000005. Odd n get a MSGID alone, so half the messages are replies.
  if (n % 2 == 0 && n > 1) {
    std::snprintf(kludges, sizeof kludges, "\x01MSGID: 2:250/30 %08x\r\x01REPLY: 2:250/30 %08x\r",
                  n, n / 2);
  } else {
    std::snprintf(kludges, sizeof kludges, "\x01MSGID: 2:250/30 %08x\r", n);
  }
  return std::string(kludges) +
         "\x01PID: crashwrite 1.7\r"
         "Hello All,\r"
         "\r"
         "Line 1 of a small test body, quoting nothing in particular.\r"
         "Line 2 of a small test body, quoting nothing in particular.\r"
         "\r"
         "--- crashwrite\r"
         " * Origin: Peer origin node (2:250/30)\r"
         "SEEN-BY: 250/1 10 20 30 40 251/5 7 252/1\r"
         "SEEN-BY: 253/1\r"
         "\x01PATH: 250/30 10\r";
}

// Writes the base and marks every tenth message deleted; false on failure.
bool writeBase(const std::string& basePath) {
  norva::ConsoleReporter console;
  norva::JamSession jam(console);
  auto message = std::make_unique<norva::MessageRecord>();
  for (int n = 1; n <= kMessages; ++n) {
    norva::clearMessage(*message);
    norva::setFieldText(message->fromUserName, "Point User 1");
    norva::setFieldText(message->toUserName, "All");
    norva::setFieldText(message->subject, "Test message");
    message->year = 2024;
    message->month = 5;
    message->day = 17;
    message->hour = 12;
    norva::setFieldText(message->text, textOf(n));
    if (!norva::writeJamMessage(jam, basePath, *message, false)) return false;
  }
  // The write session is closed before JamBase opens the same files to change headers in place.
  norva::closeJamBase(jam);
  norva::JamBase base(jam);
  if (!base.open(basePath)) return false;
  // Index positions 9, 19, … 99999 are marked, 10,000 of the 100,000.
  for (uint64_t position = 9; position < kMessages; position += 10) {
    norva::JamIndexRecord index;
    norva::JamMessageHeader header;
    // The header is found through its index record's offset, gets the deleted bit and is written
    // back at that same offset.
    if (!base.readIndexAt(position, index) || !base.readHeader(index.headerOffset, header)) {
      return false;
    }
    header.attribute |= norva::kJamDeleted;
    if (!base.rewriteHeader(index.headerOffset, header)) return false;
  }
  base.close();
  // Four zero-filled last-read records of kJamLastReadSize bytes. Little-endian words at offsets
  // 4, 8 and 12 get the user number and 25000*user+5 twice; user 2, for example, gets 50005.
  std::string lastRead(4 * norva::kJamLastReadSize, '\0');
  for (uint32_t user = 0; user < 4; ++user) {
    auto* p = reinterpret_cast<uint8_t*>(lastRead.data()) + user * norva::kJamLastReadSize;
    norva::storeLe32(p + 4, user);
    norva::storeLe32(p + 8, 25000 * user + 5);
    norva::storeLe32(p + 12, 25000 * user + 5);
  }
  FILE* file = std::fopen((basePath + ".jlr").c_str(), "wb");
  if (file == nullptr) return false;
  const bool ok = std::fwrite(lastRead.data(), 1, lastRead.size(), file) == lastRead.size();
  // True only if the whole buffer was written and fclose succeeded. fclose still runs when fwrite
  // fell short.
  return std::fclose(file) == 0 && ok;
}

void benchJamRebuild(benchmark::State& state) {
  // On the disk, not in memory: the syncs are part of the rebuild.
  char pattern[] = "/var/tmp/norva-jam-rebuild-bench.XXXXXX";
  if (::mkdtemp(pattern) == nullptr) {
    state.SkipWithError("no temporary directory");
    return;
  }
  const std::string dir = pattern;
  const std::string original = dir + "/original";
  const std::string work = dir + "/bench";
  // On failure the temporary directory is removed before returning, since no iteration will run.
  if (!writeBase(original)) {
    state.SkipWithError("writing the base failed");
    fs::remove_all(dir);
    return;
  }
  uintmax_t baseBytes = 0;
  // base_bytes is the summed size of the four files of the written base.
  for (const char* extension : {".jhr", ".jdt", ".jdx", ".jlr"}) {
    baseBytes += fs::file_size(original + extension);
  }
  state.counters["base_bytes"] = static_cast<double>(baseBytes);
  // msgBasePath names the working copy, so each rebuild changes bench.* and original.* stays as
  // written.
  norva::AreaRecord area{};
  norva::setFieldText(area.areaName, "BENCH.ECHO");
  norva::setFieldText(area.msgBasePath, work);
  // The console line of each rebuild goes nowhere.
  const int quiet = ::open("/dev/null", O_WRONLY);
  // stdout is kept in savedOut and pointed at /dev/null only around rebuildJamBase, so the
  // benchmark library's own report still reaches the terminal.
  const int savedOut = ::dup(1);
  norva::ConsoleReporter console;
  norva::JamSession jam(console);
  norva::JamRebuildWork rebuildWork;
  int64_t freed = 0;
  for (auto _ : state) {
    // Copying the original over the working files is left out of the timing, so every iteration
    // rebuilds the same base with the same deleted messages.
    state.PauseTiming();
    for (const char* extension : {".jhr", ".jdt", ".jdx", ".jlr"}) {
      fs::copy_file(original + extension, work + extension, fs::copy_options::overwrite_existing);
    }
    state.ResumeTiming();
    ::dup2(quiet, 1);
    // freed is passed by reference and read only once, after the loop.
    const int result = norva::rebuildJamBase(jam, rebuildWork, area, freed);
    ::dup2(savedOut, 1);
    if (result != norva::kJamRebuildDone) {
      state.SkipWithError("the rebuild failed");
      break;
    }
  }
  ::close(quiet);
  ::close(savedOut);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kMessages);
  // freed is divided by the iteration count, taken as at least 1, so a run that stopped with no
  // iterations does not divide by zero.
  state.counters["freed_bytes"] =
      static_cast<double>(freed) / static_cast<double>(std::max<int64_t>(1, state.iterations()));
  fs::remove_all(dir);
}
// Real time, because the syncs spend their time waiting on the disk, which CPU time would not
// show. Five iterations keep the 100,000-message rebuilds few.
BENCHMARK(benchJamRebuild)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
