/*
 * Checks the fault injector that makes file operations fail on purpose. A plan is parsed from a
 * comma-separated string or built with named constructors, and it is installed for a scope by
 * ScopedFaults, by faults::set, or by reading NORVA_FAULTS on first use. While a plan is active,
 * File writes, syncs, opens and renames fail or kill the process according to the plan. Files
 * whose names do not match the plan's fragment are not affected.
 */
#include "platform/faults.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "platform/file.h"
#include "platform/names.h"
#include "tests/support/temp_dir.h"

namespace norva::platform {
namespace {

using faults::FaultPlan;
using faults::ScopedFaults;
using test::TempDir;

// Write access with Truncate, so each open starts from an empty file.
constexpr OpenMode kCreate{Access::Write, Share::DenyNone, Create::Truncate};

TEST(Faults, ParsesTheEnvironmentForm) {
  FaultPlan plan;
  // Each item is kind:fragment[:number]. A writefail without a number fails from byte 0, and
  // handles stays at -1, meaning no limit.
  ASSERT_TRUE(faults::parse("enospc:.pkt:1000,emfile:5,writefail:NORVA.DUP,syncfail:.jdt", plan));
  EXPECT_EQ(plan.enospcPath, ".pkt");
  EXPECT_EQ(plan.enospcBytes, 1000u);
  EXPECT_EQ(plan.emfileAfterOpens, 5);
  EXPECT_EQ(plan.writeFailPath, "NORVA.DUP");
  EXPECT_EQ(plan.writeFailAfterBytes, 0u);
  EXPECT_EQ(plan.syncFailPath, ".jdt");
  EXPECT_EQ(plan.handleLimit, -1);

  ASSERT_TRUE(faults::parse("writefail:msghdr:512,handles:12", plan));
  EXPECT_EQ(plan.writeFailAfterBytes, 512u);
  EXPECT_EQ(plan.handleLimit, 12);
  EXPECT_TRUE(plan.enospcPath.empty());  // a parse replaces the whole plan

  for (const char* bad :
       {"enospc:x", "enospc::10", "enospc:x:ten", "emfile:", "emfile:-1", "writefail:", "unknown:1",
        "handles:2:3", "syncfail", "killat:0", "killat:"}) {
    // Each bad string starts from a plan with a known field, proving that a failed parse leaves
    // the plan untouched. killat:0 is refused, so change counting starts at 1.
    FaultPlan kept = FaultPlan::failingSync("kept");
    EXPECT_FALSE(faults::parse(bad, kept)) << bad;
    EXPECT_EQ(kept.syncFailPath, "kept") << bad;
  }
}

TEST(Faults, DiskFullAfterBytesOnMatchingFilesOnly) {
  TempDir dir;
  ScopedFaults injected(FaultPlan::diskFull(".pkt", 100));
  File first = File::open(dir / "a.pkt", kCreate);
  File second = File::open(dir / "b.pkt", kCreate);
  File other = File::open(dir / "norva.log", kCreate);
  ASSERT_TRUE(first.isOpen() && second.isOpen() && other.isOpen());
  EXPECT_TRUE(first.writeAll(std::string(60, '1')));
  // The two .pkt files share one 100-byte budget: the first file takes 60, and the second gets 40
  // bytes written before the write fails.
  EXPECT_FALSE(second.writeAll(std::string(60, '2')));  // the limit counts both files
  EXPECT_EQ(second.lastError(), FileError::DiskFull);
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_EQ(second.size(), 40);  // the bytes up to the limit went to disk
  // The budget is used up, so any matching file now fails, even for one byte.
  EXPECT_FALSE(first.writeAll("x"));
  // norva.log does not match ".pkt" and writes without limit.
  EXPECT_TRUE(other.writeAll(std::string(1000, 'l')));
}

TEST(Faults, WriteFailsAfterBytes) {
  TempDir dir;
  ScopedFaults injected(FaultPlan::failingWrite("MSGTXT", 256));
  File file = File::open(dir / "MSGTXT.DAT", kCreate);
  ASSERT_TRUE(file.isOpen());
  EXPECT_TRUE(file.writeAll(std::string(256, 't')));
  // Exactly 256 bytes pass, and byte 257 fails with EIO.
  EXPECT_FALSE(file.writeAll("t"));
  EXPECT_EQ(file.lastError(), FileError::Io);
  EXPECT_EQ(errno, EIO);
}

TEST(Faults, SyncFails) {
  TempDir dir;
  ScopedFaults injected(FaultPlan::failingSync(".jdt"));
  File data = File::open(dir / "base.jdt", kCreate);
  File header = File::open(dir / "base.jhr", kCreate);
  EXPECT_FALSE(data.sync());
  // Only the .jdt file matches, so the .jhr sync still succeeds.
  EXPECT_TRUE(header.sync());
}

TEST(Faults, HandleTableFullAfterOpens) {
  TempDir dir;
  dir.write("x", "");
  ScopedFaults injected(FaultPlan::handleTableFull(2));
  std::vector<File> files;
  for (int i = 0; i < 2; ++i) files.push_back(File::open(dir / "x", {}));
  FileError error = FileError::None;
  EXPECT_FALSE(File::open(dir / "x", {}, &error).isOpen());
  EXPECT_EQ(error, FileError::TooManyOpen);
  files.clear();
  // handleTableFull counts opens ever made, so closing the files does not free room; contrast
  // handleLimit below.
  EXPECT_FALSE(File::open(dir / "x", {}, &error).isOpen());  // stays full
}

TEST(Faults, HandleLimitCountsOpenFiles) {
  TempDir dir;
  dir.write("x", "");
  FaultPlan plan;
  plan.handleLimit = 2;
  ScopedFaults injected(plan);
  File a = File::open(dir / "x", {});
  File b = File::open(dir / "x", {});
  FileError error = FileError::None;
  EXPECT_FALSE(File::open(dir / "x", {}, &error).isOpen());
  EXPECT_EQ(error, FileError::TooManyOpen);
  // handleLimit counts files currently open, so closing one lets the next open through.
  EXPECT_TRUE(a.close());  // closing a packet makes room, as the writer's recovery expects
  File c = File::open(dir / "x", {});
  EXPECT_TRUE(c.isOpen());
  File moved = std::move(b);  // a move keeps the count
  // After the move, c and moved are still two open files, so the limit of 2 is reached again.
  EXPECT_FALSE(File::open(dir / "x", {}).isOpen());
}

// A crash at an exact point: the process dies by SIGKILL on entering its
// third change of a file (a write, a sync, a rename), before the change.
TEST(Faults, KillsOnEnteringTheNthChange) {
  FaultPlan plan;
  ASSERT_TRUE(faults::parse("killat:3", plan));
  EXPECT_EQ(plan.killAtChange, 3u);
  TempDir dir;
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The plan is set only in the child, so the parent's later file reads run without faults.
    faults::set(plan);
    File file = File::open(dir / "a", kCreate);
    // writeAll is change 1 and sync is change 2, so the child is killed on entering the rename,
    // the third change.
    const bool ok = file.writeAll("one") && file.sync() && file.close();
    (void)renameFile(dir / "a", dir / "b");
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  EXPECT_EQ(dir.read("a"), "one");
  EXPECT_FALSE(dir.has("b"));
}

TEST(Faults, PlanFromTheEnvironmentIsReadOnFirstUse) {
  TempDir dir;
  ::setenv("NORVA_FAULTS", "enospc:FULL:3", 1);
  // Resetting the state makes the next file operation read NORVA_FAULTS again.
  faults::detail::state = -1;  // as at the start of a program
  File file = File::open(dir / "FULL.DAT", kCreate);
  ASSERT_TRUE(file.isOpen());
  // "four" needs 4 bytes, but FULL.DAT matches a 3-byte budget.
  EXPECT_FALSE(file.writeAll("four"));
  EXPECT_EQ(file.lastError(), FileError::DiskFull);
  ::unsetenv("NORVA_FAULTS");
  faults::clear();
  // Once the plan is cleared, the same handle writes normally.
  EXPECT_TRUE(file.writeAll("four"));
  EXPECT_FALSE(faults::active());
}

}  // namespace
}  // namespace norva::platform
