// The Hudson base's hot paths: appending tossed echomail messages (the
// text buffer, header buffers and a commit after every 50 messages, as
// after an inbound packet), and reading them back for the scan.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "common/config.h"
#include "common/message_record.h"
#include "common/run.h"
#include "mailproc/session/console_reporter.h"
#include "msgbase/hudson_base.h"
#include "msgbase/hudson_read.h"

namespace {

// The text field holds the AREA line, kludges, body, tearline and origin, while SEEN-BY and PATH
// go into fields of their own.
constexpr char kText[] =
    "AREA:BENCH.ECHO\r"
    "\x01MSGID: 2:250/30.1 5f3a9c01\r"
    "\x01PID: crashwrite 1.7\r"
    "Hello All,\r"
    "\r"
    "Line 1 of a small test body, quoting nothing in particular.\r"
    "Line 2 of a small test body, quoting nothing in particular.\r"
    "\r"
    "--- crashwrite\r"
    " * Origin: Peer origin node (2:250/30)\r";
constexpr char kSeenBy[] = "SEEN-BY: 250/1 10 20 30 40 251/5 7 252/1\rSEEN-BY: 253/1\r";
constexpr char kPath[] = "\x01PATH: 250/30 10\r";
// The number of appends between commits in benchHudsonAppend. Buffers are flushed and the base
// committed each time the counter reaches it.
constexpr int kPerPacket = 50;

// A "Message base" directory of its own for one benchmark.
class BaseDir {
 public:
  // Resets the run's config to defaults and points bbsPath at a fresh temporary directory. If
  // mkdtemp fails, path_ stays empty, ok() reports false and bbsPath gets the empty text.
  BaseDir() {
    char pattern[] = "/tmp/norva-hudson-bench.XXXXXX";
    if (::mkdtemp(pattern) != nullptr) path_ = std::string(pattern) + "/";
    norva::Run& r = norva::run();
    r.config = norva::Config{};
    norva::setFieldText(r.config.bbsPath, path_);
    r.log.mask = 0;
  }
  ~BaseDir() {
    // Closes only a base that is still open, passing the direct flag it was opened with. The
    // directory and everything written into it are then removed.
    if (hudson_.base) norva::closeHudsonBase(hudson_, hudson_.base->direct);
    if (!path_.empty()) std::filesystem::remove_all(path_);
  }
  bool ok() const { return !path_.empty(); }
  norva::HudsonState& hudson() { return hudson_; }

 private:
  std::string path_;
  norva::ConsoleReporter console_;
  // Declared after console_ because members are built in declaration order, so the reporter exists
  // before hudson_ is built from it and outlives it.
  norva::HudsonState hudson_{console_};
};

std::unique_ptr<norva::MessageRecord> makeMessage() {
  auto message = std::make_unique<norva::MessageRecord>();
  norva::setFieldText(message->fromUserName, "Point User 1");
  norva::setFieldText(message->toUserName, "All");
  norva::setFieldText(message->subject, "Test message");
  message->year = 2024;
  message->month = 5;
  message->day = 17;
  message->hour = 12;
  return message;
}

// Copies the three buffers in again on every call, each with its terminating NUL since sizeof
// counts it. writeHudsonMessage returning 0 counts as success.
bool append(norva::HudsonState& hudson, norva::MessageRecord& message) {
  std::memcpy(message.text, kText, sizeof kText);
  std::memcpy(message.seenByLines, kSeenBy, sizeof kSeenBy);
  std::memcpy(message.pathLines, kPath, sizeof kPath);
  return norva::writeHudsonMessage(hudson, message, 5, true) == 0;
}

void benchHudsonAppend(benchmark::State& state) {
  BaseDir dir;
  if (!dir.ok()) {
    state.SkipWithError("no temporary directory");
    return;
  }
  auto message = makeMessage();
  norva::HudsonState& hudson = dir.hudson();
  // The same false flag goes to commitHudsonBase and closeHudsonBase below, and benchHudsonRead
  // passes true to all three.
  norva::openHudsonBase(hudson, false);
  int inPacket = 0;
  for (auto _ : state) {
    if (!append(hudson, *message)) {
      state.SkipWithError("append failed");
      break;
    }
    // With 120 iterations, commits happen at 50 and 100, and the last 20 messages are flushed and
    // committed after the loop.
    if (++inPacket == kPerPacket) {
      inPacket = 0;
      if (norva::flushHudsonBuffers(hudson) != 0 || norva::commitHudsonBase(hudson, false) != 0) {
        state.SkipWithError("commit failed");
        break;
      }
    }
  }
  (void)norva::flushHudsonBuffers(hudson);
  (void)norva::commitHudsonBase(hudson, false);
  norva::closeHudsonBase(hudson, false);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(benchHudsonAppend)->Unit(benchmark::kMicrosecond);

void benchHudsonRead(benchmark::State& state) {
  constexpr uint32_t kMessages = 2000;
  BaseDir dir;
  if (!dir.ok()) {
    state.SkipWithError("no temporary directory");
    return;
  }
  auto message = makeMessage();
  norva::HudsonState& hudson = dir.hudson();
  norva::openHudsonBase(hudson, true);
  // The 2000 appends ignore their results. The single flush and commit that follow must both
  // return 0 before any read is timed.
  for (uint32_t i = 0; i < kMessages; ++i) (void)append(hudson, *message);
  if (norva::flushHudsonBuffers(hudson) != 0 || norva::commitHudsonBase(hudson, true) != 0) {
    state.SkipWithError("setup failed");
    return;
  }
  uint32_t position = 0;
  for (auto _ : state) {
    // A result of 0 or below stops the benchmark. Otherwise position wraps from 1999 back to 0, so
    // the reads cycle through the whole base.
    if (norva::readHudsonMessage(hudson, position, *message, norva::HudsonReadMode::kRescan) <= 0) {
      state.SkipWithError("read failed");
      break;
    }
    position = (position + 1) % kMessages;
  }
  norva::closeHudsonBase(hudson, true);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(benchHudsonRead)->Unit(benchmark::kMicrosecond);

}  // namespace
