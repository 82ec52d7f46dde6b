// Appending small tossed echomail messages (MSGID, PID, a few body lines,
// tearline, origin, two SEEN-BY lines and a PATH line) to one JAM base,
// with the lock byte taken and released and the header info block updated
// for every message, and no sync.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "common/le.h"
#include "common/message_record.h"
#include "mailproc/session/console_reporter.h"
#include "msgbase/jam_base.h"

namespace {

constexpr char kText[] =
    "\x01MSGID: 2:250/30.1 5f3a9c01\r"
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

void benchJamAppend(benchmark::State& state) {
  char pattern[] = "/tmp/norva-jam-bench.XXXXXX";
  if (::mkdtemp(pattern) == nullptr) {
    state.SkipWithError("no temporary directory");
    return;
  }
  const std::string dir = pattern;
  const std::string basePath = dir + "/bench";
  norva::ConsoleReporter console;
  norva::JamSession jam(console);
  auto message = std::make_unique<norva::MessageRecord>();
  norva::setFieldText(message->fromUserName, "Point User 1");
  norva::setFieldText(message->toUserName, "All");
  norva::setFieldText(message->subject, "Test message");
  message->year = 2024;
  message->month = 5;
  message->day = 17;
  message->hour = 12;
  for (auto _ : state) {
    std::memcpy(message->text, kText, sizeof kText);
    if (!norva::writeJamMessage(jam, basePath, *message, false)) {
      state.SkipWithError("append failed");
      break;
    }
  }
  norva::closeJamBase(jam);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  std::filesystem::remove_all(dir);
}
BENCHMARK(benchJamAppend)->Unit(benchmark::kMicrosecond);

}  // namespace
