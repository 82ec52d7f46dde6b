// A fresh mail-processor run for the bundle tests: a system directory
// (main address 2:250/1, inbound/, outbound/, netmail/), the log open with
// every category on, the run started on a Monday, the console captured, and
// a directory of stand-in archivers put in front of PATH.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "common/config.h"
#include "common/console.h"
#include "common/le.h"
#include "common/log.h"
#include "common/node_record.h"
#include "common/run.h"
#include "mailproc/tables/mail_tables.h"
#include "tests/support/records.h"
#include "tests/support/run_scope.h"
#include "tests/support/stdout_capture.h"
#include "tests/support/system_dir.h"

namespace norva::test {

class BundleTest : public ::testing::Test {
 protected:
  BundleTest() {
    norva::Run& r = run();
    r.systemDir = sys.path();
    sys.config.logInfo = kLogAlways;  // every category goes to the log
    sys.config.mailer = kMailerBinkley;
    r.config = sys.config;
    consoleInit();
    openLog("TOSS", 0);
    r.log.startTime = 1700000000;
    r.log.startLocal.weekday = 1;  // Monday: bundles are "*.mo?"
    std::filesystem::create_directories(tools());
    if (const char* old = std::getenv("PATH")) oldPath_ = old;
    ::setenv("PATH", (tools() + ":" + oldPath_).c_str(), 1);
  }
  ~BundleTest() override {
    // Failure messages went to the captured standard output: show them.
    if (HasFailure()) std::cerr << console.take();
    ::setenv("PATH", oldPath_.c_str(), 1);
  }

  static Config& config() { return run().config; }
  MailSession& session() { return runScope.session(); }
  MailTables& tables() { return runScope.session().tables; }
  BundleTable& bundles() { return runScope.session().bundles; }
  OutboundWriterState& writer() { return runScope.session().outbound; }
  std::string inbound() const { return sys.file("inbound/"); }
  std::string outbound() const { return sys.file("outbound/"); }
  std::string netmail() const { return sys.file("netmail/"); }
  std::string tools() const { return sys.file("tools/"); }

  // A stand-in archiver in tools/, found on PATH by its name.
  void tool(const std::string& name, const std::string& body) const {
    writeFile(tools() + name, "#!/bin/sh\n" + body);
    ::chmod((tools() + name).c_str(), 0755);
  }

  void setCommand(ArcProgram& slot, const std::string& command) {
    setFieldText(slot.command, command);
  }

  // Names in a directory, sorted ("" when it does not exist).
  static std::vector<std::string> list(const std::string& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (auto& entry : std::filesystem::directory_iterator(dir, ec)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string log() const { return readFile(sys.file("norva.log")); }
  bool logHas(const std::string& text) const { return log().find(text) != std::string::npos; }

  RunScope runScope;
  SystemDir sys;
  StdoutCapture console;

 private:
  std::string oldPath_;
};

// A 58-byte type 2+ packet header from origin to destination and a few
// bytes of body: enough for the retry to read its addresses.
inline std::string packetBytes(const NodeAddress& origin, const NodeAddress& destination,
                               std::string_view body = "message bytes") {
  std::string bytes(58, '\0');
  auto* p = reinterpret_cast<uint8_t*>(bytes.data());
  storeLe16(p + 0, origin.node);
  storeLe16(p + 2, destination.node);
  storeLe16(p + 18, 2);
  storeLe16(p + 20, origin.net);
  storeLe16(p + 22, destination.net);
  storeLe16(p + 34, origin.zone);
  storeLe16(p + 36, destination.zone);
  storeLe16(p + 44, 1);
  storeLe16(p + 46, origin.zone);
  storeLe16(p + 48, destination.zone);
  storeLe16(p + 50, origin.point);
  storeLe16(p + 52, destination.point);
  bytes += body;
  bytes += std::string(2, '\0');
  return bytes;
}

}  // namespace norva::test
