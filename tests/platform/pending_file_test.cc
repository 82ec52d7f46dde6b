/*
 * Tests PendingFile, which writes to a temporary file and moves it over the real target only on
 * commit. open() is given both paths; createBeside() picks its own hidden temporary name in the
 * target's directory. Every way of ending without a commit is expected to delete the temporary and
 * leave the target untouched, except release(). A temporary that cannot be deleted goes to the
 * reporter installed with setPendingFileReporter.
 */
#include "platform/pending_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "platform/faults.h"
#include "tests/support/temp_dir.h"

namespace norva::platform {
namespace {

using test::TempDir;

// Read-write, no sharing, truncating: the mode most tests here use to open the temporary.
constexpr OpenMode kWriteNew{Access::ReadWrite, Share::DenyAll, Create::Truncate};

// What the reporter was told, for the test that installs it.
std::vector<std::pair<std::string, int>> reported;
// Each report is appended, so a test can count how many times one temporary was reported and with
// which errno.
void collect(const std::string& path, int err) { reported.emplace_back(path, err); }

// The constructor clears earlier reports and installs collect, and the destructor installs
// nullptr, so the global reporter only applies while one test runs.
class ReporterScope {
 public:
  ReporterScope() {
    reported.clear();
    setPendingFileReporter(collect);
  }
  ~ReporterScope() { setPendingFileReporter(nullptr); }
  ReporterScope(const ReporterScope&) = delete;
  ReporterScope& operator=(const ReporterScope&) = delete;
};

// The commit finds the target ignoring case and keeps its disk spelling. Writing through
// "NORVA.AR" leaves a single "norva.ar", and "NORVA.$$$" is gone.
TEST(PendingFile, CommitPutsTheFileInPlaceUnderTheExistingNamesCase) {
  TempDir dir;
  dir.write("norva.ar", "old records");
  {
    PendingFile file = PendingFile::open(dir / "NORVA.$$$", dir / "NORVA.AR", kWriteNew);
    ASSERT_TRUE(file.pending());
    ASSERT_TRUE(file.file().writeAll(std::string_view("new records")));
    EXPECT_EQ(dir.read("norva.ar"), "old records");  // nothing changes before the commit
    ASSERT_TRUE(file.commit());
    EXPECT_FALSE(file.pending());
  }
  EXPECT_EQ(dir.list(), std::vector<std::string>{"norva.ar"});
  EXPECT_EQ(dir.read("norva.ar"), "new records");

  // A file of its own name beside the target: hidden, never the target's
  // name, and gone once committed.
  PendingFile beside = PendingFile::createBeside(dir / "NORVA.JNL");
  ASSERT_TRUE(beside.pending());
  // The temporary is named with a dot, then the target's name, then a dot and a suffix; rfind at
  // position 0 checks that prefix.
  EXPECT_EQ(beside.path().rfind(dir / ".NORVA.JNL.", 0), 0u) << beside.path();
  ASSERT_TRUE(beside.file().writeAll(std::string_view("journal")));
  ASSERT_TRUE(beside.commit({PendingFile::Sync::All, true}));
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"NORVA.JNL", "norva.ar"}));
  EXPECT_EQ(dir.read("NORVA.JNL"), "journal");
}

// Every way of not committing leaves the real file as it was and no
// temporary file, except release, which hands the file over.
TEST(PendingFile, WithoutCommitTheTemporaryFileGoesAndTheRealOneStays) {
  struct Case {
    const char* name;
    void (*finish)(PendingFile&);
    bool tempStays;
  } cases[] = {
      {"out of scope", [](PendingFile&) {}, false},
      {"discarded", [](PendingFile& f) { EXPECT_TRUE(f.discard()); }, false},
      {"moved over", [](PendingFile& f) { f = PendingFile(); }, false},
      {"commit whose sync fails",
       [](PendingFile& f) {
         // The fault plan is keyed on "$$$", which appears in the temporary's name, so the commit
         // fails and the target keeps its old records.
         faults::ScopedFaults failing(faults::FaultPlan::failingSync("$$$"));
         errno = 0;
         EXPECT_FALSE(f.commit());
         EXPECT_EQ(errno, EIO);  // the reason of the failed step, not of the clean-up
       },
       false},
      {"released",
       [](PendingFile& f) {
         // release hands over the open File and ends the pending state, so nothing deletes
         // "NORVA.$$$".
         File file = f.release();
         EXPECT_TRUE(file.isOpen());
       },
       true},
  };
  // Each case gets a fresh directory, so a temporary left by one case cannot be mistaken for
  // another's.
  for (const Case& c : cases) {
    TempDir dir;
    dir.write("NORVA.AR", "old records");
    {
      PendingFile file = PendingFile::open(dir / "NORVA.$$$", dir / "NORVA.AR", kWriteNew);
      ASSERT_TRUE(file.pending()) << c.name;
      ASSERT_TRUE(file.file().writeAll(std::string_view("half"))) << c.name;
      c.finish(file);
    }
    EXPECT_EQ(dir.read("NORVA.AR"), "old records") << c.name;
    EXPECT_EQ(dir.has("NORVA.$$$"), c.tempStays) << c.name;
  }
}

// With removal failing for "$$$", discard returns false with EACCES and makes one report. The
// second PendingFile goes out of scope without a commit and reports again. Both reports carry the
// same path and EACCES, and no commit ever creates the target.
TEST(PendingFile, ATemporaryFileThatCannotBeDeletedIsReported) {
  ReporterScope scope;
  TempDir dir;
  std::string tempPath;
  {
    faults::ScopedFaults undeletable(faults::FaultPlan{.removeFailPath = "$$$"});
    {
      PendingFile file = PendingFile::open(dir / "NORVA.$$$", dir / "NORVA.AR", kWriteNew);
      ASSERT_TRUE(file.pending());
      tempPath = file.path();
      EXPECT_FALSE(file.discard());
      EXPECT_EQ(errno, EACCES);
      EXPECT_EQ(reported.size(), 1u);
    }
    {
      PendingFile file = PendingFile::open(dir / "NORVA.$$$", dir / "NORVA.AR", kWriteNew);
      ASSERT_TRUE(file.pending());
      errno = ENOSPC;  // the caller's reason survives the clean-up
    }
    EXPECT_EQ(errno, ENOSPC);
  }
  ASSERT_EQ(reported.size(), 2u);
  for (const auto& [path, err] : reported) {
    EXPECT_EQ(path, tempPath);
    EXPECT_EQ(err, EACCES);
  }
  EXPECT_TRUE(dir.has("NORVA.$$$"));
  EXPECT_FALSE(dir.has("NORVA.AR"));
}

// The existing file differs from the temporary only in case, yet the exclusive open still gives
// FileError::Exists. The failed PendingFile must not delete a file it did not create.
TEST(PendingFile, ExclusiveOpenNeverTakesOverAnExistingFile) {
  TempDir dir;
  dir.write("0000abcd.tmp", "committed mail");
  FileError error = FileError::None;
  {
    PendingFile file =
        PendingFile::open(dir / "0000ABCD.TMP", dir / "0000abcd.qqq",
                          {Access::Write, Share::DenyAll, Create::Exclusive}, &error);
    EXPECT_FALSE(file.pending());
  }
  EXPECT_EQ(error, FileError::Exists);
  // The failed open removed nothing.
  EXPECT_EQ(dir.read("0000abcd.tmp"), "committed mail");
}

}  // namespace
}  // namespace norva::platform
