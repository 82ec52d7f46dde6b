// What the scan reads in a JAM base of 100,000 messages of which 10 were
// written on this system: through the ECHOMAIL.JAM numbers (each tested on
// its own) and with a full scan (/S) from the first message. Prints the
// read system calls of each way (from /proc/self/io) and the headers
// tested per second by the full scan.
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/le.h"
#include "common/message_record.h"
#include "common/run.h"
#include "mailproc/session/console_reporter.h"
#include "msgbase/jam_base.h"
#include "msgbase/jam_scan.h"

namespace {

constexpr uint32_t kMessages = 100000;
constexpr uint32_t kLocal = 10;

constexpr char kText[] =
    "\x01MSGID: 2:250/30.1 5f3a9c01\r"
    "Hello All,\r"
    "Line 1 of a small test body, quoting nothing in particular.\r"
    "--- crashwrite\r"
    " * Origin: Peer origin node (2:250/30)\r"
    "SEEN-BY: 250/1 10 20 30\r"
    "\x01PATH: 250/30\r";

// Read system calls of this process so far.
long readCalls() {
  std::ifstream io("/proc/self/io");
  std::string key;
  long value = 0;
  while (io >> key >> value) {
    if (key == "syscr:") return value;
  }
  return -1;
}

}  // namespace

int main() {
  char pattern[] = "/tmp/norva-scan-bench.XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  const std::string dir = pattern;
  const std::string basePath = dir + "/echo";
  norva::Run& r = norva::run();
  norva::ConsoleReporter console;
  norva::JamSession jam(console);

  norva::setFieldText(r.config.bbsPath, dir + "/");
  r.log.mask = 0;
  const auto record = std::make_unique<norva::MessageRecord>();
  norva::MessageRecord& message = *record;

  // Every 10,000th message (and no other) was written here.
  std::vector<uint32_t> local;
  for (uint32_t n = 1; n <= kMessages; ++n) {
    norva::clearMessage(message);
    norva::setFieldText(message.fromUserName, "Point User 1");
    norva::setFieldText(message.toUserName, "All");
    norva::setFieldText(message.subject, "Test message");
    message.year = 2024;
    message.month = 5;
    message.day = 17;
    std::memcpy(message.text, kText, sizeof kText);
    const bool isLocal = n % (kMessages / kLocal) == 0;
    if (!norva::writeJamMessage(jam, basePath, message, isLocal)) return 1;
    if (isLocal) local.push_back(n);
  }
  norva::closeJamBase(jam);
  const norva::JamArea area{basePath, "BENCH.ECHO", {2, 250, 1, 0}};

  long before = readCalls();
  int found = 0;
  for (uint32_t n : local) found += norva::jamFindNextExport(jam, area, n, true, message) == n;
  const long listed = readCalls() - before;

  before = readCalls();
  const auto start = std::chrono::steady_clock::now();
  int fullFound = 0;
  for (uint32_t n = norva::jamFindNextExport(jam, area, 0, false, message); n != 0;
       n = norva::jamFindNextExport(jam, area, n + 1, false, message)) {
    ++fullFound;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const long full = readCalls() - before;

  std::printf("base: %u messages, %u written here\n", kMessages, kLocal);
  std::printf("through ECHOMAIL.JAM: %d found, %ld read calls (%.1f per listed message)\n", found,
              listed, static_cast<double>(listed) / kLocal);
  std::printf("full scan: %d found, %ld read calls, %.3f s, %.0f headers/s\n", fullFound, full,
              seconds, kMessages / seconds);
  std::filesystem::remove_all(dir);
  return found == static_cast<int>(kLocal) && fullFound == static_cast<int>(kLocal) ? 0 : 1;
}
