// End-to-end Export: the live messages of a Hudson board as a text file,
// every switch, and the refusals (a JAM area, no base, no output file).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/tools_site.h"
#include "tests/support/toss_system.h"
#include "tests/support/run_scope.h"

namespace norva {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Each test gets a tools site whose HUDSON.ECHO board holds three posts (one private, and the last
// marked deleted), plus one netmail post on another board.
class ExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    write("first.txt", "Line one\nLine two\n");
    post({"post", root() + "first.txt", "HUDSON.ECHO", "-subj", "First", "-to", "Anna"});
    write("second.txt", "Secret\n");
    post({"post", root() + "second.txt", "HUDSON.ECHO", "-subj", "Private", "/P"});
    // This netmail goes to a different board, so it must never appear in the HUDSON.ECHO export.
    post({"post", "-", "#netm", "-dest", "2:280/1", "-subj", "Other board"});
    write("third.txt", "Gone\n");
    post({"post", root() + "third.txt", "HUDSON.ECHO", "-subj", "Deleted"});
    // The third message of the board is deleted by a reader.
    std::string header = test::readFile(site.msgbase() + "MSGHDR.DAT");
    // Index 3 of the header file is the fourth post made above, the "Deleted" one. OR-ing the bit
    // in leaves the byte's other bits as they were.
    header[3 * 198 + 32] = static_cast<char>(header[3 * 198 + 32] | 0x01);
    test::writeFile(site.msgbase() + "MSGHDR.DAT", header);
  }
  const std::string& root() const { return site.root(); }
  void write(const std::string& name, const std::string& bytes) {
    test::writeFile(root() + name, bytes);
  }
  void post(const std::vector<std::string>& args) {
    test::RunResult r = site.tolvikx(args);
    ASSERT_EQ(r.exitCode, 0) << r.output;
  }
  // Runs Export of HUDSON.ECHO to out.txt with the given switches and returns the file. A failed
  // exit is only an EXPECT, so the test still gets whatever file was written.
  std::string exported(const std::vector<std::string>& switches) {
    std::vector<std::string> args = {"export", "HUDSON.ECHO", root() + "out.txt"};
    args.insert(args.end(), switches.begin(), switches.end());
    test::RunResult r = site.tolvikx(args);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return test::readFile(root() + "out.txt");
  }
  // The date line of message n (0-based) of the base.
  std::string dateLine(size_t n) {
    // `at` throws if the base holds fewer than n+1 messages, so a missing message fails the test
    // instead of reading past the end.
    const test::HudsonRaw m = test::readHudson(site.msgbase()).at(n);
    return "Date : " + m.date + " " + m.time + "\r\n";
  }
  test::RunScope scope;
  test::ToolsSite site{scope.session()};
};

// Each message block opens with a line of 79 '=', and a line of 79 '-' separates its header lines
// from its text.
const std::string kEquals = std::string(79, '=') + "\r\n";
const std::string kDashes = std::string(79, '-') + "\r\n";

TEST_F(ExportTest, EveryLiveMessageOfTheBoardWithItsHeaderLinesAndText) {
  // Only the first two board messages are exported: the private one is included by default, the
  // deleted one and the other board's netmail are not. Each text ends with two empty CRLF lines.
  EXPECT_EQ(exported({}), kEquals + dateLine(0) + "From : Sysop Name\r\nTo   : Anna\r\n" +
                              "Subj : First\r\n" + kDashes + "Line one\r\nLine two\r\n\r\n\r\n" +
                              kEquals + dateLine(1) + "From : Sysop Name\r\nTo   : All\r\n" +
                              "Subj : Private\r\n" + kDashes + "Secret\r\n\r\n\r\n");
  // The log names the output path in upper case, so the expected path is upper-cased in full, root
  // included.
  EXPECT_THAT(site.log(), HasSubstr("Exporting messages in board 5 to file " + [&] {
                std::string upper = root() + "OUT.TXT";
                for (char& c : upper) c = static_cast<char>(std::toupper(c));
                return upper;
              }()));
}

TEST_F(ExportTest, SwitchesLeaveOutLinesTextAndPrivateMessages) {
  // With these switches every header line and all text are dropped. Only the two separators of the
  // two live messages are left.
  EXPECT_EQ(exported({"/D", "/F", "/T", "/S", "/X"}), kEquals + kEquals);
  // Adding /P drops the private message, so only the first message remains, with nothing but its
  // subject line.
  EXPECT_EQ(exported({"/D", "/F", "/T", "/X", "/P"}), kEquals + "Subj : First\r\n");
  const std::string withKludges = exported({"/D", "/F", "/T", "/S", "/K"});
  EXPECT_THAT(withKludges, HasSubstr(kDashes + "@MSGID: 2:250/1 "));
  EXPECT_THAT(withKludges, HasSubstr("\r\n@PID: TolvikX 1.60\r\nLine one\r\n"));
  EXPECT_THAT(exported({"/S"}), ::testing::Not(HasSubstr("MSGID")));
}

TEST_F(ExportTest, RefusalsEndWithTheirErrorlevel) {
  const struct {
    std::vector<std::string> args;
    int exitCode;
    std::string text;
  } cases[] = {
      {{"export", "JAM.ONE", root() + "out.txt"},
       4,
       "This function does not yet support the JAM base"},
      {{"export", "NO.AREA", root() + "out.txt"}, 4, "Bad or missing area tag"},
      {{"export", "PASS.THRU", root() + "out.txt"}, 4, "Pass-through area is not allowed"},
      {{"export", "HUDSON.ECHO", root() + "nodir/out.txt"}, 1, "Can't open output file"},
      {{"export", "HUDSON.ECHO", root() + "out.txt", "/A"}, 4, "Illegal switch: /A"},
  };
  // Every refusal has to leave no output file behind.
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    test::RunResult r = site.tolvikx(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.output;
    EXPECT_THAT(r.output, HasSubstr(c.text));
    EXPECT_FALSE(fs::exists(root() + "out.txt"));
  }
  // Without the header file the board cannot be opened, which is exit code 1 rather than the 4
  // given to bad arguments.
  fs::remove(site.msgbase() + "MSGHDR.DAT");
  test::RunResult r = site.tolvikx({"export", "HUDSON.ECHO", root() + "out.txt"});
  EXPECT_EQ(r.exitCode, 1) << r.output;
  EXPECT_THAT(r.output, HasSubstr("Can't open message base files for input"));
}

// A board that the toss wrote (through the temporary files and the merge):
// every tossed message of the area is exported, with its text and without
// its control lines, SEEN-BY and PATH.
TEST(ExportTossTest, EveryMessageTheTossStoredIsExported) {
  test::RunScope scope;
  test::TossSystem system;
  constexpr int kMessages = 12;
  // One packet of 12 messages to HUDSON.ECHO, each with three text lines.
  system.drop("00000001.pkt", test::TossSystem::packet(0, kMessages, "HUDSON.ECHO", 3));
  test::RunResult toss = test::runNorvax({"toss"}, system.sys.path());
  ASSERT_EQ(toss.exitCode, 0) << toss.output;
  const std::string out = system.sys.path() + "board.txt";
  // The tag is given in lower case and still matches the area.
  test::RunResult r = test::runTolvikx({"export", "hudson.echo", out, "/D"}, system.sys.path());
  ASSERT_EQ(r.exitCode, 0) << r.output;
  const std::string text = test::readFile(out);
  // Each message's header lines and its body lines, in the order tossed.
  size_t at = 0;
  for (int n = 0; n < kMessages; ++n) {
    std::string block = kEquals + "From : " + test::kPacketMessage.from +
                        "\r\nTo   : " + test::kPacketMessage.to + "\r\nSubj : Subject " +
                        std::to_string(n) + "\r\n" + kDashes;
    for (int line = 0; line < 3; ++line) {
      block += "Line " + std::to_string(line) + " of message " + std::to_string(n) +
               " in HUDSON.ECHO, which says nothing in particular.\r\n";
    }
    // Each search starts where the previous block was found, so the blocks must appear in the
    // order they were tossed.
    at = text.find(block, at);
    ASSERT_NE(at, std::string::npos) << n << "\n" << text;
  }
  EXPECT_EQ(text.find("SEEN-BY"), std::string::npos);
  EXPECT_EQ(text.find("PATH"), std::string::npos);
  EXPECT_EQ(text.find("MSGID"), std::string::npos);
  // No raw control character may remain anywhere in the file.
  EXPECT_EQ(text.find('\x01'), std::string::npos);
  size_t blocks = 0;
  // The separator ends in CRLF and so cannot overlap itself. Counting it therefore counts blocks,
  // and there must be one per tossed message with none extra.
  for (size_t p = text.find(kEquals); p != std::string::npos; p = text.find(kEquals, p + 1))
    ++blocks;
  EXPECT_EQ(blocks, size_t{kMessages});
}

}  // namespace
}  // namespace norva
