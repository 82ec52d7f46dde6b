// Import of netmail that another program wrote: crashwrite makes netmail
// from 2:250/10 to this system (2:250/1) and crashmail, tossing on this
// system with the netmail directory as its *.MSG netmail area, writes it
// there. `norvax import` moves every message into the Hudson netmail board
// of 2:250/1 with its header and text, and the *.MSG files are gone.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "tests/support/import_system.h"
#include "tests/support/crashmail.h"
#include "tests/support/peers.h"

namespace norva {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

TEST(ImportPeersTest, NetmailThatCrashmailWroteIsImported) {
  for (const char* peer : {"crashmail", "crashwrite", "timeout"}) {
    if (!test::havePeer(peer)) GTEST_SKIP() << peer << " is not installed";
  }
  test::ImportSystem system;
  const std::string w = system.sys.path() + "peer/";
  fs::create_directories(w + "cw");
  constexpr int kNetmails = 3;
  for (int i = 0; i < kNetmails; ++i) {
    const std::string body = w + "body" + std::to_string(i);
    test::writeFile(body, "Hello Bert,\nthis is netmail " + std::to_string(i) + ".\n");
    // The working directory for crashwrite is w, so any file it writes besides the packets stays
    // under peer/.
    const test::RunResult r =
        test::runProgram(test::peerProgram("crashwrite"),
                         {"DIR", w + "cw", "FROMNAME", "Ingrid Halvorsen", "FROMADDR", "2:250/10",
                          "TONAME", "Bert Receiver", "TOADDR", "2:250/1", "SUBJECT",
                          "Interop netmail " + std::to_string(i), "TEXT", body},
                         w);
    ASSERT_EQ(r.exitCode, 0) << r.output;
  }
  std::string netDir = system.netDir();
  // pop_back drops the trailing separator of netDir(), so the quoted path in the NETMAIL line ends
  // at the directory name.
  netDir.pop_back();
  test::writeFile(w + "crashmail.prefs", test::crashmailPrefs(w, "2:250/1", {}, {}) +
                                             "NETMAIL \"NETMAIL\" 2:250/1 MSG \"" + netDir +
                                             "\"\n");
  const test::RunResult tossed = test::runPeer(
      "crashmail", {"SETTINGS", w + "crashmail.prefs", "TOSSDIR", w + "cw", "NOSECURITY"}, w);
  ASSERT_EQ(tossed.exitCode, 0) << tossed.output;
  ASSERT_EQ(system.msgFilesLeft(), 0u);  // crashmail names them in lower case
  // A zero above does not prove that anything was written, so this loop counts the lower-case .msg
  // files directly.
  size_t written = 0;
  for (const auto& e : fs::directory_iterator(system.netDir())) {
    if (e.path().extension() == ".msg") ++written;
  }
  ASSERT_EQ(written, size_t{kNetmails}) << test::readFile(w + "crashmail.log");

  // norvax runs in the system directory. Afterwards the netmail directory must be empty and the
  // Hudson base must hold exactly one header per netmail.
  const test::RunResult r = test::runNorvax({"import"}, system.sys.path());
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_TRUE(fs::is_empty(system.netDir())) << r.output;
  const hudsontest::RawBase base = hudsontest::readBase(system.baseDir());
  ASSERT_EQ(base.headers(), size_t{kNetmails});
  // Texts are keyed by subject, so the checks below do not depend on the order in which import
  // stored the messages.
  std::map<std::string, std::string> texts;
  for (size_t i = 0; i < base.headers(); ++i) {
    const hudsontest::RawHeader h = base.header(i);
    EXPECT_EQ(h.board, test::ImportSystem::kBoard);
    EXPECT_EQ(h.sender, "Ingrid Halvorsen");
    EXPECT_EQ(h.receiver, "Bert Receiver");
    EXPECT_EQ(h.origNet, 250);
    EXPECT_EQ(h.origNode, 10);
    EXPECT_EQ(h.destNode, 1);
    EXPECT_EQ(h.origZone, 2);
    texts[h.subject] = base.text(i);
  }
  for (int i = 0; i < kNetmails; ++i) {
    const std::string& text = texts["Interop netmail " + std::to_string(i)];
    // Both the INTL kludge and the body must survive the import, with crashwrite's LF line ends
    // turned into CR.
    EXPECT_THAT(text, HasSubstr("\x01INTL 2:250/1 2:250/10\r"));
    EXPECT_THAT(text, HasSubstr("Hello Bert,\rthis is netmail " + std::to_string(i) + ".\r"));
  }
  // The log line names both addresses and the board, which shows where each netmail was routed.
  EXPECT_THAT(test::readFile(system.sys.file("norva.log")),
              HasSubstr("from 2:250/10 to 2:250/1 (board #1)"));
}

}  // namespace
}  // namespace norva
