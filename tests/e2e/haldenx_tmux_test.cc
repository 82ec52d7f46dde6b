// The real haldenx in an 80x25 tmux pane: the screen it draws, one setting
// edited through the menus and saved, the DOS shell on Alt-Z and a resize.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include <chrono>
#include <filesystem>
#include <thread>

#include "common/area_record.h"
#include "common/config.h"
#include "common/node_record.h"
#include "common/system_file.h"
#include "platform/spawn.h"
#include "tests/support/lock_holder.h"
#include "tests/support/records.h"
#include "tests/support/system_dir.h"

namespace norva {
namespace {

// Every wait on the pane or on a file gives up after 10 s, and a failure then holds the last
// screen or the path, so a stuck program fails the test instead of hanging it.
constexpr std::chrono::seconds kWaitLimit{10};
// Pause between two checks, so a full wait makes at most about 400 captures.
constexpr std::chrono::milliseconds kPollInterval{25};

// One tmux server of its own for the test, so that nothing else on the
// machine is touched.
class TmuxPane {
 public:
  // The socket name carries the test process's id, so test processes running side by side each get
  // their own server. -f /dev/null keeps any user tmux configuration out. The pane is 80x25, the
  // size haldenx needs (the resize test shows a 60x20 pane refused).
  TmuxPane(const test::SystemDir& sys, const std::string& command)
      : socket_("norva-haldenx-" + std::to_string(::getpid())), sys_(sys) {
    // A detached session named "setup" whose single pane runs command; all later calls address it
    // by that name.
    test::RunResult r = tmux(
        {"-f", "/dev/null", "new-session", "-d", "-x", "80", "-y", "25", "-s", "setup", command});
    // Every test ASSERTs started() first, so a failed start ends the test before any wait runs
    // against a missing session.
    started_ = r.exitCode == 0;
    if (!started_) ADD_FAILURE() << "tmux did not start: " << r.output;
    // With manual window sizing, the window keeps the size given by new-session and later by
    // resize-window, instead of one tmux picks itself.
    tmux({"set-option", "-g", "window-size", "manual"});
  }
  // Killing the server ends the pane and whatever it still runs, such as the trailing sleep of the
  // pane command.
  ~TmuxPane() { tmux({"kill-server"}); }

  // Each call gets -L socket_ put in front, so it reaches this test's server and no other.
  test::RunResult tmux(std::vector<std::string> args) const {
    args.insert(args.begin(), {"-L", socket_});
    // Looked up once for the whole test process. When no tmux is on the path, the placeholder text
    // is run instead and shows up in the failure that follows.
    static const std::string program = platform::findProgram("tmux").value_or("tmux (not found)");
    return test::runProgram(program, args, sys_.path());
  }
  // The process id of the program the pane's shell runs.
  int programPid() const {
    std::string shell = tmux({"list-panes", "-t", "setup", "-F", "#{pane_pid}"}).output;
    int pid = std::atoi(shell.c_str());
    std::string children = test::readFile("/proc/" + std::to_string(pid) + "/task/" +
                                          std::to_string(pid) + "/children");
    return std::atoi(children.c_str());
  }
  // -p prints the visible pane text to the output instead of a paste buffer.
  std::string capture() const { return tmux({"capture-pane", "-p", "-t", "setup"}).output; }
  // tmux key names such as Enter, Escape, C-y, M-z, F1 or IC, sent in order by a single send-keys.
  void keys(std::vector<std::string> names) const {
    names.insert(names.begin(), {"send-keys", "-t", "setup"});
    tmux(names);
  }
  // -l sends the characters as typed, so "exit" or "a" is never taken for a key name.
  void text(const std::string& literal) const { tmux({"send-keys", "-t", "setup", "-l", literal}); }

  // Polls the pane until it shows text and, when gone is given, no longer
  // shows gone; false (with the screen in the failure) when that does not
  // come within kWaitLimit.
  bool waitFor(const std::string& text, const std::string& gone = "") const {
    // do-while, so the screen is looked at at least once even when the deadline is already near.
    const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
    std::string screen;
    do {
      screen = capture();
      bool shown = screen.find(text) != std::string::npos;
      // gone is only checked once text is there. An empty gone adds no condition, so a window
      // still closing does not count as the wanted screen.
      if (shown && (gone.empty() || screen.find(gone) == std::string::npos)) return true;
      std::this_thread::sleep_for(kPollInterval);
    } while (std::chrono::steady_clock::now() < deadline);
    ADD_FAILURE() << "the pane never showed \"" << text << "\""
                  << (gone.empty() ? "" : " without \"" + gone + "\"") << ":\n"
                  << screen;
    return false;
  }
  // Esc, then a wait for the screen it leads to: shown appears and, when
  // given, the window that shows gone closes. Only then does the next key
  // go, so that the program has read the Esc on its own (an Esc with a
  // letter within 50 ms is Alt with that letter). shown must be new, or gone
  // on the screen before the Esc: else the wait would prove nothing.
  bool escapeTo(const std::string& shown, const std::string& gone = "") const {
    // The check of gone comes before the Esc; otherwise a gone that was never on screen would pass
    // the wait at once.
    std::string screen = capture();
    if (!gone.empty() && screen.find(gone) == std::string::npos) {
      ADD_FAILURE() << "before the Esc the pane should show \"" << gone << "\":\n" << screen;
      return false;
    }
    keys({"Escape"});
    return waitFor(shown, gone);
  }
  bool started() const { return started_; }

 private:
  // The tmux socket name, unique per test process.
  std::string socket_;
  // Held by reference, so the SystemDir must outlive the pane; each test declares it before the
  // pane, so it is destroyed after.
  const test::SystemDir& sys_;
  bool started_ = false;
};

// NORVA_BINARY_DIR comes from the build, so the test runs the binary built beside it.
std::string haldenxPath() { return std::string(NORVA_BINARY_DIR) + "/haldenx"; }

// The command of the pane: haldenx on the fixture, its exit code left in rc.
std::string paneCommand(const test::SystemDir& sys) {
  // After haldenx ends, the shell writes its exit status to rc and the terminal modes to stty. The
  // sleep keeps the pane, and so capture, alive. PS1 gives a shell started from haldenx a known
  // prompt, which the Alt-Z test waits for. A signal death shows in rc as 128 plus the signal
  // number.
  return "env NORVA=" + sys.path() +
         " LANG=C.UTF-8 TERM=screen-256color SHELL=/bin/sh PS1=shell-prompt: " + haldenxPath() +
         "; echo $? > " + sys.file("rc") + "; stty -a > " + sys.file("stty") + "; sleep 60";
}

// Polls for a file the pane's command writes when haldenx has ended.
bool waitForFile(const std::string& path) {
  const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
  do {
    // An empty file does not count: the redirection creates the file before echo or stty has
    // written into it.
    if (std::filesystem::exists(path) && std::filesystem::file_size(path) > 0) return true;
    std::this_thread::sleep_for(kPollInterval);
  } while (std::chrono::steady_clock::now() < deadline);
  ADD_FAILURE() << path << " was not written within " << kWaitLimit.count() << " s";
  return false;
}

TEST(Haldenx, WithoutATerminalEndsAtOnceAndTouchesNoFile) {
  test::SystemDir sys;
  // Bytes of the configuration before the run, so that any write, even of the same length, is
  // seen.
  const std::vector<uint8_t> before = test::readBytes(sys.file("NORVA.CFG"));
  test::RunResult r = test::runProgram(haldenxPath(), {}, sys.path());
  // With no terminal on standard input and output, haldenx ends with 1 and the message, before it
  // writes the configuration or creates NORVA.ARD.
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.output, "haldenx: standard input and output must be a terminal\n");
  EXPECT_EQ(test::readBytes(sys.file("NORVA.CFG")), before);
  EXPECT_FALSE(std::filesystem::exists(sys.file("NORVA.ARD")));
}

TEST(Haldenx, ExportsAndImportsTheConfigurationAsText) {
  test::SystemDir sys;
  test::TempDir other;
  // Export into a directory apart from the system, then import in that other directory. The files
  // rebuilt from the text must match the originals byte for byte.
  test::RunResult out =
      test::runProgram(haldenxPath(), {"--export-config", other / "config.txt"}, sys.path());
  ASSERT_EQ(out.exitCode, 0) << out.output;
  EXPECT_EQ(out.output, "");
  test::RunResult in =
      test::runProgram(haldenxPath(), {"--import-config", other / "config.txt"}, other.path());
  ASSERT_EQ(in.exitCode, 0) << in.output;
  EXPECT_EQ(test::readBytes(other / "NORVA.CFG"), test::readBytes(sys.file("NORVA.CFG")));
  EXPECT_EQ(test::readBytes(other / "NORVA.AR"), test::readBytes(sys.file("NORVA.AR")));

  other.write("bad.txt", "begin config\n  colorSet = 9x\nend config\n");
  test::RunResult bad =
      test::runProgram(haldenxPath(), {"--import-config", other / "bad.txt"}, other.path());
  EXPECT_EQ(bad.exitCode, 1);
  EXPECT_EQ(bad.output, "haldenx: " + other / "bad.txt" +
                            ": line 2: colorSet: \"9x\" is not a number\nhaldenx: nothing was "
                            "written\n");
  // --export-config without its FILE argument gives the usage line and exit code 1.
  test::RunResult usage = test::runProgram(haldenxPath(), {"--export-config"}, sys.path());
  EXPECT_EQ(usage.exitCode, 1);
  EXPECT_EQ(usage.output, "usage: haldenx --export-config FILE\n");
}

TEST(HaldenxInTmux, EditsOneSettingAndSavesExactlyThatField) {
  test::SystemDir sys;
  const std::vector<uint8_t> before = test::readBytes(sys.file("NORVA.CFG"));
  TmuxPane pane(sys, paneCommand(sys));
  ASSERT_TRUE(pane.started());
  // The main menu is drawn once this entry shows; the checks after it look at the title, the drawn
  // bar and the status line.
  ASSERT_TRUE(pane.waitFor("║ Miscellaneous"));
  std::string screen = pane.capture();
  EXPECT_NE(screen.find("NorvaXG 1.60 ∙ Setup Utility"), std::string::npos) << screen;
  EXPECT_NE(screen.find("▄▄▄▄▄▄▄▄"), std::string::npos) << screen;
  EXPECT_NE(screen.find(" Miscellaneous options"), std::string::npos) << screen;

  pane.keys({"Enter"});
  ASSERT_TRUE(pane.waitFor("General options"));
  pane.keys({"Enter"});
  ASSERT_TRUE(pane.waitFor("SysOp name     Sysop Name"));
  // Enter opens the field for editing; C-y goes before the new name is typed.
  pane.keys({"Enter", "C-y"});
  pane.text("Jane Doe");
  pane.keys({"Enter"});
  ASSERT_TRUE(pane.waitFor("SysOp name     Jane Doe"));
  // Each Esc leaves one level, and the next key waits until the window left is gone, so a
  // following Esc is never read together with it as Alt.
  ASSERT_TRUE(pane.escapeTo("Message base", "SysOp name"));
  ASSERT_TRUE(pane.escapeTo("║ System info", "Message base"));
  // From the main menu, Esc asks whether to save; y saves and ends haldenx.
  ASSERT_TRUE(pane.escapeTo("Save changes ?"));
  pane.keys({"y"});
  ASSERT_TRUE(waitForFile(sys.file("rc")));
  EXPECT_EQ(test::readFile(sys.file("rc")), "0\n");

  const std::vector<uint8_t> after = test::readBytes(sys.file("NORVA.CFG"));
  ASSERT_EQ(after.size(), kConfigSize);
  // Every byte outside sysOpName must be unchanged: the loop skips offsets field through field +
  // sizeof - 1 and compares all the others.
  const size_t field = offsetof(Config, sysOpName);
  for (size_t i = 0; i < kConfigSize; ++i) {
    if (i < field || i >= field + sizeof(Config::sysOpName)) {
      ASSERT_EQ(after[i], before[i]) << "offset " << i;
    }
  }
  // The field is read as text up to its first NUL byte.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&after[field])), "Jane Doe");
}

// jamnntpd's groups file from the area file: the JAM areas, a local one
// marked '$'; what the file cannot carry is named and left out.
TEST(Haldenx, WritesTheJamnntpdGroupsFile) {
  test::SystemDir sys;
  // A local area: the groups file marks it with '$' in front of its tag.
  AreaRecord local = test::makeArea("SYSOP.NOTES", {}, 0, sys.file("msgbase/notes"));
  local.options |= kAreaLocal;
  // Four areas: FIDO.TALK and the local one are written to the file; HUDSON.ONLY, made without a
  // path, does not appear; SPACED, whose path holds a blank, is named as left out in the output.
  test::writeAreaFile(sys.path(), sys.config.maxExports,
                      {test::makeArea("FIDO.TALK", {}, 0, sys.file("msgbase/talk")),
                       test::makeArea("HUDSON.ONLY", {}, 3), local,
                       test::makeArea("SPACED", {}, 0, sys.file("msgbase/with blank"))});
  const test::RunResult r =
      test::runProgram(haldenxPath(), {"--jamnntpd-groups", sys.file("groups")}, sys.path());
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find("area SPACED left out"), std::string::npos) << r.output;
  // One line per area kept: tag, "A", the address 2:250/1 and the area's path.
  EXPECT_EQ(test::readFile(sys.file("groups")), "FIDO.TALK A 2:250/1 " + sys.file("msgbase/talk") +
                                                    "\n$SYSOP.NOTES A 2:250/1 " +
                                                    sys.file("msgbase/notes") + "\n");
}

// Every end of haldenx writes the files of AutoExport, saved or not.
TEST(HaldenxInTmux, LeavingWritesTheAutoExportFiles) {
  test::SystemDir sys;
  std::filesystem::create_directory(sys.file("bbs"));
  // The AREAS.BBS path given with a trailing slash is the directory haldenx writes into on
  // leaving.
  setFieldText(sys.config.autoAreasBbsPath, sys.file("bbs/"));
  // Saved before haldenx starts, so the program reads the path from NORVA.CFG.
  sys.save();
  TmuxPane pane(sys, paneCommand(sys));
  ASSERT_TRUE(pane.started());
  ASSERT_TRUE(pane.waitFor("║ Miscellaneous"));
  // Esc at the main menu with nothing changed ends haldenx without the save question, yet
  // AREAS.BBS must still be written.
  pane.keys({"Escape"});
  ASSERT_TRUE(waitForFile(sys.file("rc")));
  EXPECT_EQ(test::readFile(sys.file("rc")), "0\n");
  // The first 24 characters: "2:250/1" (7), " ! " (10), "Sysop Name" (20), CRLF (22), "; " (24).
  EXPECT_EQ(test::readFile(sys.file("bbs/AREAS.BBS")).substr(0, 24), "2:250/1 ! Sysop Name\r\n; ");
}

TEST(HaldenxInTmux, AltZRunsTheShellAndAResizeRedraws) {
  test::SystemDir sys;
  const std::vector<uint8_t> before = test::readBytes(sys.file("NORVA.CFG"));
  TmuxPane pane(sys, paneCommand(sys));
  ASSERT_TRUE(pane.started());
  ASSERT_TRUE(pane.waitFor("║ Miscellaneous"));

  pane.keys({"M-z"});
  ASSERT_TRUE(pane.waitFor("shell-prompt:"));
  // The typed line holds "$((6*7))", so "inside-the-shell-42" can only be the shell's output, not
  // the echo of the typing.
  pane.text("echo inside-the-shell-$((6*7))");
  pane.keys({"Enter"});
  ASSERT_TRUE(pane.waitFor("inside-the-shell-42"));
  pane.text("exit");
  pane.keys({"Enter"});
  ASSERT_TRUE(pane.waitFor("║ Miscellaneous"));
  // After the shell exits, haldenx redraws its own screen, and the shell's text must be gone from
  // the pane.
  EXPECT_EQ(pane.capture().find("inside-the-shell"), std::string::npos) << pane.capture();

  // 60x20 is below 80x25: haldenx shows the size it needs and hides the menu.
  pane.tmux({"resize-window", "-t", "setup", "-x", "60", "-y", "20"});
  ASSERT_TRUE(pane.waitFor("at least 80 columns and 25 rows"));
  EXPECT_EQ(pane.capture().find("Miscellaneous"), std::string::npos) << pane.capture();
  // A larger pane than needed redraws the menu centred in it.
  pane.tmux({"resize-window", "-t", "setup", "-x", "100", "-y", "30"});
  ASSERT_TRUE(pane.waitFor("║ Miscellaneous"));
  std::string screen = pane.capture();
  // The whole 80x25 screen, centred: the status line and both lines show.
  EXPECT_NE(screen.find("          ▀▀▀▀"), std::string::npos) << screen;
  EXPECT_NE(screen.find(" Miscellaneous options"), std::string::npos) << screen;

  pane.keys({"Escape"});
  ASSERT_TRUE(waitForFile(sys.file("rc")));
  EXPECT_EQ(test::readFile(sys.file("rc")), "0\n");
  // Alt-Z and the resizes changed nothing, so NORVA.CFG stays as before.
  EXPECT_EQ(test::readBytes(sys.file("NORVA.CFG")), before);
}

// NORVA.LOC held as a running norvax holds it.
test::LockSpec wholeFileLock() {
  test::LockSpec spec;
  spec.kind = test::LockKind::WholeFile;
  return spec;
}

TEST(HaldenxInTmux, ARefusedRevisionIsShownAndNothingIsWritten) {
  test::SystemDir sys;
  // A minor version that is not among the ones accepted: haldenx shows the refusal instead of the
  // menu.
  sys.config.versionMinor = 95;
  sys.save();
  const std::vector<uint8_t> before = test::readBytes(sys.file("NORVA.CFG"));
  TmuxPane pane(sys, paneCommand(sys));
  ASSERT_TRUE(pane.started());
  ASSERT_TRUE(pane.waitFor("NORVA.CFG was not created by Halden version 0.90/0.92/0.94/0.96"));
  // Any key dismisses the refusal; haldenx ends with 0 and writes nothing.
  pane.keys({"x"});
  ASSERT_TRUE(waitForFile(sys.file("rc")));
  EXPECT_EQ(test::readFile(sys.file("rc")), "0\n");
  EXPECT_EQ(test::readBytes(sys.file("NORVA.CFG")), before);
}

TEST(HaldenxInTmux, WaitsInAWindowWhileAnotherProgramHoldsTheLock) {
  test::SystemDir sys;
  // The lock is taken before the pane starts, so haldenx finds it held at its start.
  test::LockHolder holder(sys.file("msgbase/NORVA.LOC"), wholeFileLock());
  ASSERT_TRUE(holder.held());
  TmuxPane pane(sys, paneCommand(sys));
  ASSERT_TRUE(pane.started());
  ASSERT_TRUE(pane.waitFor("Waiting for another copy of Norva, Tolvik or Halden to finish"));
  // While it waits, the main menu must not be drawn yet.
  EXPECT_EQ(pane.capture().find("Miscellaneous"), std::string::npos);
  // The other program ends: the main menu comes.
  holder.release();
  ASSERT_TRUE(pane.waitFor("║ Miscellaneous"));
  pane.keys({"Escape"});
  ASSERT_TRUE(waitForFile(sys.file("rc")));
  EXPECT_EQ(test::readFile(sys.file("rc")), "0\n");
}

TEST(HaldenxInTmux, EscEndsTheLockWaitSilently) {
  test::SystemDir sys;
  test::LockHolder holder(sys.file("msgbase/NORVA.LOC"), wholeFileLock());
  ASSERT_TRUE(holder.held());
  TmuxPane pane(sys, paneCommand(sys));
  ASSERT_TRUE(pane.started());
  ASSERT_TRUE(pane.waitFor("Waiting for another copy"));
  pane.keys({"Escape"});
  ASSERT_TRUE(waitForFile(sys.file("rc")));
  EXPECT_EQ(test::readFile(sys.file("rc")), "0\n");
  // Leaving the wait with Esc gives exit code 0 and no "did not finish" message.
  EXPECT_EQ(pane.capture().find("did not finish"), std::string::npos) << pane.capture();
}

TEST(HaldenxInTmux, ATerminationSignalGivesTheTerminalBack) {
  // Each signal gets its own system and pane; the pane's destructor kills its server at the end of
  // each pass.
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
    test::SystemDir sys;
    TmuxPane pane(sys, paneCommand(sys));
    ASSERT_TRUE(pane.started());
    ASSERT_TRUE(pane.waitFor("║ Miscellaneous"));
    int pid = pane.programPid();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid, sig), 0);
    ASSERT_TRUE(waitForFile(sys.file("rc")));
    // For example SIGTERM is 15, so rc must read "143".
    EXPECT_EQ(test::readFile(sys.file("rc")), std::to_string(128 + sig) + "\n");
    ASSERT_TRUE(waitForFile(sys.file("stty")));
    std::string modes = test::readFile(sys.file("stty"));
    // Line editing and echo are back on.
    EXPECT_NE(modes.find(" icanon"), std::string::npos) << modes;
    // Blanks on both sides match "echo" alone, not "-echo" or "echoe".
    EXPECT_NE(modes.find(" echo "), std::string::npos) << modes;
    // The menu must be gone from the pane once haldenx has ended.
    EXPECT_EQ(pane.capture().find("Miscellaneous"), std::string::npos) << pane.capture();
  }
}

// The area manager in the real program: browse, speed search, one field
// edited, NORVA.AR written with exactly that field changed.
TEST(HaldenxInTmux, AreaManagerEditsOneFieldOfOneArea) {
  test::SystemDir sys;
  // Three areas in tag order, so GAMMA is record 2, counting from 0.
  test::writeAreaFile(sys.path(), sys.config.maxExports,
                      {test::makeArea("ALPHA"), test::makeArea("BETA"), test::makeArea("GAMMA")});
  const std::vector<uint8_t> before = test::readBytes(sys.file("NORVA.AR"));
  TmuxPane pane(sys, paneCommand(sys));
  ASSERT_TRUE(pane.started());
  ASSERT_TRUE(pane.waitFor("║ Miscellaneous"));
  // The letter, then Enter, opens the area manager from the main menu.
  pane.text("a");
  pane.keys({"Enter"});
  ASSERT_TRUE(pane.waitFor("Area name   ALPHA"));
  EXPECT_NE(pane.capture().find(" 1/3"), std::string::npos) << pane.capture();
  EXPECT_NE(pane.capture().find("F1 Edit  F3 Global"), std::string::npos) << pane.capture();
  // Typing a letter while browsing jumps to the area whose tag starts with it.
  pane.text("g");
  ASSERT_TRUE(pane.waitFor("Area name   GAMMA"));
  pane.keys({"F1"});
  ASSERT_TRUE(pane.waitFor("Name of the area (echo tag)"));
  // The letter picks the field; Enter opens it for the new value.
  pane.text("D");
  pane.keys({"Enter"});
  pane.text("30");
  pane.keys({"Enter"});
  ASSERT_TRUE(pane.waitFor("# Days old  30"));
  ASSERT_TRUE(pane.escapeTo("F1 Edit  F3 Global", "Delete messages older than"));
  ASSERT_TRUE(pane.escapeTo("║ Miscellaneous", "F1 Edit  F3 Global"));
  ASSERT_TRUE(pane.escapeTo("Save changes ?"));
  // n refuses the configuration save only; NORVA.AR is still expected to hold the edit.
  pane.keys({"n"});
  ASSERT_TRUE(waitForFile(sys.file("rc")));
  EXPECT_EQ(test::readFile(sys.file("rc")), "0\n");

  const std::vector<uint8_t> after = test::readBytes(sys.file("NORVA.AR"));
  ASSERT_EQ(after.size(), before.size());
  const size_t recordSize = areaRecordSize(sys.config.maxExports);
  // GAMMA's days-old field: header, plus two records, plus its offset in a record.
  const size_t daysOld = kSystemFileHeaderSize + 2 * recordSize + area_layout::kDaysOld;
  // The header is skipped; from there on only the two bytes of the field may differ.
  for (size_t i = kSystemFileHeaderSize; i < after.size(); ++i) {
    if (i != daysOld && i != daysOld + 1) {
      ASSERT_EQ(after[i], before[i]) << "offset " << i;
    }
  }
  // A 16-bit field with its low byte first: 30 is stored as 30, 0.
  EXPECT_EQ(after[daysOld], 30);
  EXPECT_EQ(after[daysOld + 1], 0);
}

// The node manager in the real program: browse, one field of one node
// edited and saved, NORVA.NOD written with exactly that field changed.
TEST(HaldenxInTmux, NodeManagerEditsOneFieldOfOneNode) {
  test::SystemDir sys;
  // Two nodes; Right moves from the first (Anna) to the second (Bert).
  test::writeNodeFile(sys.path(), {test::makeNode(NodeAddress{2, 280, 1, 0}, kArcZIP, "Anna"),
                                   test::makeNode(NodeAddress{2, 280, 2, 0}, kArcZIP, "Bert")});
  const std::vector<uint8_t> before = test::readBytes(sys.file("NORVA.NOD"));
  TmuxPane pane(sys, paneCommand(sys));
  ASSERT_TRUE(pane.started());
  ASSERT_TRUE(pane.waitFor("║ Miscellaneous"));
  pane.text("n");
  pane.keys({"Enter"});
  ASSERT_TRUE(pane.waitFor("SysOp Name  Anna"));
  EXPECT_NE(pane.capture().find("F1 Edit  F2 Search"), std::string::npos) << pane.capture();
  pane.keys({"Right"});
  ASSERT_TRUE(pane.waitFor("SysOp Name  Bert"));
  pane.keys({"F1"});
  ASSERT_TRUE(pane.waitFor("Name of the SysOp"));
  pane.text("W");
  pane.keys({"Enter"});
  pane.text("77");
  pane.keys({"Enter"});
  ASSERT_TRUE(pane.waitFor("Write level 77"));
  ASSERT_TRUE(pane.escapeTo("F1 Edit  F2 Search", "Level should be"));
  // Leaving the node manager asks to save the node file on its own, before and apart from the
  // configuration question.
  ASSERT_TRUE(pane.escapeTo("Save changes in node setup ?", "F1 Edit  F2 Search"));
  pane.keys({"y"});
  ASSERT_TRUE(pane.waitFor("║ Miscellaneous", "Save changes in node setup ?"));
  ASSERT_TRUE(pane.escapeTo("Save changes ?"));
  pane.keys({"n"});
  ASSERT_TRUE(waitForFile(sys.file("rc")));
  EXPECT_EQ(test::readFile(sys.file("rc")), "0\n");

  const std::vector<uint8_t> after = test::readBytes(sys.file("NORVA.NOD"));
  ASSERT_EQ(after.size(), before.size());
  // Bert is record 1, so the field lies one record past the header.
  const size_t writeLevel = kSystemFileHeaderSize + kNodeRecordSize + node_layout::kWriteLevel;
  for (size_t i = kSystemFileHeaderSize; i < after.size(); ++i) {
    if (i != writeLevel && i != writeLevel + 1) {
      ASSERT_EQ(after[i], before[i]) << "offset " << i;
    }
  }
  // 77 is stored low byte first, as 77, 0.
  EXPECT_EQ(after[writeLevel], 77);
  EXPECT_EQ(after[writeLevel + 1], 0);
}

// The pack manager in the real program: a line typed in lower case,
// checked, stored upper-cased in Norva.PCK.
TEST(HaldenxInTmux, PackManagerAddsARoutingLine) {
  test::SystemDir sys;
  TmuxPane pane(sys, paneCommand(sys));
  ASSERT_TRUE(pane.started());
  ASSERT_TRUE(pane.waitFor("║ Miscellaneous"));
  pane.text("p");
  pane.keys({"Enter"});
  ASSERT_TRUE(pane.waitFor("**** Empty ****"));
  // IC is tmux's name for the Insert key, which starts a new line here.
  pane.keys({"IC"});
  pane.text("2:280/* via 2:280/1 /x");
  pane.keys({"Enter"});
  // The /x switch is flagged as illegal; n to "Edit ?" keeps the line as typed, upper-cased.
  ASSERT_TRUE(pane.waitFor("Illegal switch. Edit ?"));
  pane.text("n");
  ASSERT_TRUE(pane.waitFor("2:280/* VIA 2:280/1 /X"));
  // F10 leaves the pack manager and writes Norva.PCK.
  pane.keys({"F10"});
  ASSERT_TRUE(pane.waitFor("║ Miscellaneous", "2:280/* VIA 2:280/1 /X"));
  ASSERT_TRUE(pane.escapeTo("Save changes ?"));
  pane.keys({"n"});
  ASSERT_TRUE(waitForFile(sys.file("rc")));
  EXPECT_EQ(test::readFile(sys.file("rc")), "0\n");
  // The file is 8192 bytes: the single line at the start, zero bytes after it.
  std::vector<uint8_t> expected(8192, 0);
  const std::string line = "2:280/* VIA 2:280/1 /X";
  std::copy(line.begin(), line.end(), expected.begin());
  EXPECT_EQ(test::readBytes(sys.file("Norva.PCK")), expected);
}

// The uplink editor in the real program: the entry's label follows its
// address, and the configuration saved on exit holds it.
TEST(HaldenxInTmux, UplinkEditorSetsAnUplinkSavedWithTheConfiguration) {
  test::SystemDir sys;
  TmuxPane pane(sys, paneCommand(sys));
  ASSERT_TRUE(pane.started());
  ASSERT_TRUE(pane.waitFor("║ Miscellaneous"));
  pane.text("u");
  pane.keys({"Enter"});
  ASSERT_TRUE(pane.waitFor(" Uplink Manager "));
  pane.keys({"Enter"});
  // Enter on the manager opens the first uplink; the next Enter edits its address.
  ASSERT_TRUE(pane.waitFor(" Uplink 1 "));
  pane.keys({"Enter"});
  pane.text("2:280/7");
  pane.keys({"Enter"});
  ASSERT_TRUE(pane.waitFor("2:280/7"));
  // Back in the list, the entry's label shows the new address.
  ASSERT_TRUE(pane.escapeTo(" 1  2:280/7", " Uplink 1 "));
  ASSERT_TRUE(pane.escapeTo("║ Miscellaneous", " Uplink Manager "));
  ASSERT_TRUE(pane.escapeTo("Save changes ?"));
  pane.keys({"y"});
  ASSERT_TRUE(waitForFile(sys.file("rc")));
  EXPECT_EQ(test::readFile(sys.file("rc")), "0\n");
  const std::vector<uint8_t> after = test::readBytes(sys.file("NORVA.CFG"));
  ASSERT_EQ(after.size(), kConfigSize);
  NodeAddress stored;
  // The NodeAddress-sized bytes at the start of uplinks must hold 2:280/7, point 0.
  std::memcpy(&stored, after.data() + offsetof(Config, uplinks), sizeof stored);
  EXPECT_EQ(stored, (NodeAddress{2, 280, 7, 0}));
}

}  // namespace
}  // namespace norva
