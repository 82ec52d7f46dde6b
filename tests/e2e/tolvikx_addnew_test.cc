// tolvikx AddNew with the real programs: the areas a toss found become
// areas, AutoExport follows with /A, and the next toss stores their mail;
// killed at any instant it never leaves NORVA.AR torn, unsorted or with an
// area twice.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/area_record.h"
#include "common/bad_echo_file.h"
#include "common/system_file.h"
#include "platform/ascii_case.h"
#include "tests/support/packets.h"
#include "tests/support/records.h"
#include "tests/support/system_dir.h"

namespace norva {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Builds the area defaults that new areas are copied from: the default record with the given board
// and message-base directory, written with the system's export count so the file layout matches
// what the programs read.
void writeDefaults(const test::SystemDir& sys, uint16_t board, const std::string& jamDir) {
  AreaRecord defaults = defaultAreaDefaults();
  defaults.board = board;
  setFieldText(defaults.msgBasePath, jamDir);
  test::writeAreaDefaultsFile(sys.path(), sys.config.maxExports, defaults);
}

// Builds one packet with an echomail message per tag, each from 2:250/10 to 2:250/1; `body` is
// both the text and the source of a one-letter MSGID suffix.
std::string echoPacket(const std::vector<std::string>& areas, const std::string& body) {
  std::vector<test::MessageSpec> messages;
  int n = 0;
  for (const std::string& area : areas) {
    test::EchoText text;
    text.area = area;
    // The serial starts at 0x1000 and the suffix is the body's first letter, so "First" yields
    // "4096F" and "Second" yields "4096S". The two packets' messages therefore never share a
    // MSGID.
    text.kludges = {"MSGID: 2:250/10 " + std::to_string(0x1000 + n++) + body.substr(0, 1)};
    text.lines = {body};
    text.seenBy = {"250/10"};
    test::MessageSpec m;
    m.text = test::echomailText(text);
    // n was already incremented above, so the first message is stamped ":01" and the second ":02".
    // This keeps a single digit only up to nine tags.
    m.dateText = "01 Jan 24  12:00:0" + std::to_string(n);
    m.origin = {2, 250, 10, 0};
    m.destination = {2, 250, 1, 0};
    messages.push_back(m);
  }
  test::PacketSpec spec;
  return test::buildPacket(spec, messages);
}

TEST(TolvikxAddNew, TheAreasATossFoundAreAddedAndTheNextTossFillsThem) {
  test::SystemDir sys;
  fs::create_directories(sys.file("jam"));
  fs::create_directories(sys.file("bbs"));
  setFieldText(sys.config.autoAreasBbsPath, sys.file("bbs/"));
  sys.config.genOptions |= kGenLongFileNames;
  sys.save();
  test::writeNodeFile(sys.path(), {test::makeNode({2, 250, 10, 0})});
  writeDefaults(sys, 2, sys.file("jam/"));
  test::writeFile(sys.file("inbound/first.pkt"), echoPacket({"NEW.ONE", "NEW.TWO"}, "First"));
  // The first toss meets two unknown tags, and Norva.BDE is the record of the areas it found.
  ASSERT_EQ(test::runNorvax({"toss"}, sys.path()).exitCode, 0);
  ASSERT_TRUE(fs::exists(sys.file("Norva.BDE")));

  const test::RunResult r = test::runTolvikx({"addnew", "/A"}, sys.path());
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_THAT(r.output, HasSubstr("Adding area NEW.TWO"));
  EXPECT_THAT(r.output, HasSubstr("Areas added: 2, areas already present: 0"));
  // AddNew consumes the found-areas file once every tag has become an area.
  EXPECT_FALSE(fs::exists(sys.file("Norva.BDE")));
  // The area file comes back sorted, so NEW.ONE is first. Its base path is the JAM defaults
  // directory plus the tag without the dot, and its first export is the node the mail came from.
  const std::vector<AreaRecord> areas = test::readAreaFile(sys.path(), sys.config.maxExports);
  ASSERT_EQ(areas.size(), 2u);
  EXPECT_STREQ(areas[0].areaName, "NEW.ONE");
  EXPECT_EQ(std::string(areas[0].msgBasePath), sys.file("jam/NEWONE"));
  EXPECT_EQ(areas[0].exports[0].address, (NodeAddress{2, 250, 10, 0}));
  // The AREAS.BBS entry carries the base path with a leading "!".
  EXPECT_THAT(test::readFile(sys.file("bbs/AREAS.BBS")), HasSubstr("!" + sys.file("jam/NEWTWO")));

  test::writeFile(sys.file("inbound/second.pkt"), echoPacket({"NEW.ONE", "NEW.TWO"}, "Second"));
  ASSERT_EQ(test::runNorvax({"toss"}, sys.path()).exitCode, 0);
  // Now that both tags are areas, the second toss finds nothing new and writes no found-areas
  // file; its text lands in the JAM data file of NEW.ONE.
  EXPECT_FALSE(fs::exists(sys.file("Norva.BDE")));
  EXPECT_THAT(test::readFile(sys.file("jam/NEWONE.jdt")), HasSubstr("Second"));
}

// 50 found areas on a system of 3,000: SIGKILL at 24 points of a run, each
// followed by a normal run. NORVA.AR is never torn or unsorted, and in the
// end every area is there once.
TEST(TolvikxAddNew, KilledAnywhereItLeavesEveryAreaOnce) {
  test::SystemDir sys;
  // Board 0 and an empty base path are enough here; only the area file's order and contents are
  // checked.
  writeDefaults(sys, 0, "");
  std::vector<AreaRecord> existing;
  // Tags OLD.10000 to OLD.12999 all have the same width, so their text order is their numeric
  // order. They also all sort after the FOUND tags.
  for (int i = 0; i < 3000; ++i)
    existing.push_back(test::makeArea("OLD." + std::to_string(10000 + i)));
  std::vector<std::string> found;
  for (int i = 0; i < kMaxBadEchoes; ++i)
    found.push_back("FOUND." + std::to_string(100 + i * 7 % 50));
  std::string bde;
  for (const std::string& tag : found) {
    BadEchoRecord record;
    setFieldText(record.tag, tag);
    record.origin = {2, 250, 10, 0};
    // Zero-filled so that bytes the encoder does not set are zero in every record.
    std::array<uint8_t, kBadEchoRecordSize> bytes{};
    encodeBadEcho(record, bytes);
    bde.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  // Restores the 3,000-area file and the found-areas file before each run, so every kill starts
  // from the same state.
  auto reset = [&] {
    test::writeAreaFile(sys.path(), sys.config.maxExports, existing);
    test::writeFile(sys.file("Norva.BDE"), bde);
  };
  // How long an uninterrupted run takes.
  reset();
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(test::runTolvikx({"addnew"}, sys.path()).exitCode, 0);
  // The length of one whole run, used to spread the kill instants across it.
  const auto full = std::chrono::steady_clock::now() - start;

  constexpr int kKills = 24;
  int killedInside = 0;
  for (int k = 0; k < kKills; ++k) {
    SCOPED_TRACE(k);
    reset();
    test::RunningProgram program = test::startTolvikx({"addnew"}, sys.path());
    // Waits full*(k+1)/25, so the 24 kills fall at 1/25 to 24/25 of a normal run.
    std::this_thread::sleep_for(full * (k + 1) / (kKills + 1));
    ::kill(program.pid(), SIGKILL);
    if (program.wait().exitCode == -1) ++killedInside;
    // Whatever the kill left: a readable, sorted area file without a tag twice.
    std::vector<AreaRecord> now = test::readAreaFile(sys.path(), sys.config.maxExports);
    // No pre-existing area may be lost, whatever point the kill interrupted.
    ASSERT_GE(now.size(), existing.size());
    // Strictly increasing names, compared case-blind, prove both the order and that no two
    // neighbours share a tag.
    for (size_t i = 1; i < now.size(); ++i) {
      ASSERT_LT(platform::toAsciiUpper(now[i - 1].areaName),
                platform::toAsciiUpper(now[i].areaName));
    }
    // The follow-up run has to finish whatever work the kill left undone.
    ASSERT_EQ(test::runTolvikx({"addnew"}, sys.path()).exitCode, 0);
    now = test::readAreaFile(sys.path(), sys.config.maxExports);
    // Exactly 50 new areas, even though the found list may repeat tags.
    ASSERT_EQ(now.size(), existing.size() + 50);
    std::set<std::string> tags;
    for (const AreaRecord& a : now) EXPECT_TRUE(tags.insert(a.areaName).second) << a.areaName;
    EXPECT_FALSE(fs::exists(sys.file("Norva.BDE")));
  }
  EXPECT_GT(killedInside, 0) << "no kill landed inside a run";
}

}  // namespace
}  // namespace norva
