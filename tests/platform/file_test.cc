/*
 * Checks File and the whole-file helpers, which give POSIX files DOS semantics. An existing name
 * is found by matching each path component ignoring ASCII case, with backslashes accepted as
 * separators, and a new file is spelled as given. Share modes and region locks exclude other
 * opens, including other opens in the same process. Failures are reported as DOS-like FileError
 * classes. Atomic writes replace a file keeping its spelling and mode, and a failed write leaves
 * both the old contents and no temporary file.
 */
#include "platform/file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "platform/faults.h"
#include "tests/support/lock_holder.h"
#include "tests/support/temp_dir.h"

namespace norva::platform {
namespace {

using test::TempDir;

constexpr OpenMode kRead{Access::Read, Share::DenyNone, Create::OpenExisting};

// Seeks to 0 first, then reads 256-byte chunks until read returns 0 at the end or a negative value
// on error. Either way, whatever was read so far is returned.
std::string readAll(File& file) {
  std::string out;
  char buffer[256];
  EXPECT_TRUE(file.seek(0));
  while (true) {
    long n = file.read(buffer, sizeof buffer);
    if (n <= 0) break;
    out.append(buffer, static_cast<size_t>(n));
  }
  return out;
}

TEST(FileOpen, FindsExistingNamesIgnoringCasePerComponent) {
  TempDir dir;
  dir.write("Mail/Inbound/0001abcd.Pkt", "packet");
  dir.write("Norva.cfg", "config");

  struct Case {
    std::string asked;
    std::string found;
  } cases[] = {
      {"NORVA.CFG", "Norva.cfg"},
      {"norva.cfg", "Norva.cfg"},
      {"MAIL/INBOUND/0001ABCD.PKT", "Mail/Inbound/0001abcd.Pkt"},
      {"mail\\inbound\\0001abcd.pkt", "Mail/Inbound/0001abcd.Pkt"},  // a stored DOS path
  };
  for (const Case& c : cases) {
    // Starts at a non-None value so the test proves that a successful open sets the error to None.
    FileError error = FileError::Io;
    File file = File::open(dir / c.asked, kRead, &error);
    ASSERT_TRUE(file.isOpen()) << c.asked;
    EXPECT_EQ(error, FileError::None);
    // path() reports the spelling actually found on disk, not the spelling asked for.
    EXPECT_EQ(file.path(), dir / c.found) << c.asked;
  }
}

TEST(FileOpen, ExactNameWinsOverCaseVariant) {
  TempDir dir;
  dir.write("a.txt", "lower");
  dir.write("A.TXT", "upper");
  // When both spellings exist, each open takes its exact match rather than the first case variant
  // found.
  File lower = File::open(dir / "a.txt", kRead);
  File upper = File::open(dir / "A.TXT", kRead);
  ASSERT_TRUE(lower.isOpen() && upper.isOpen());
  EXPECT_EQ(readAll(lower), "lower");
  EXPECT_EQ(readAll(upper), "upper");
}

TEST(FileOpen, CreateReusesEntryEqualIgnoringCaseElseSpellsNameAsGiven) {
  TempDir dir;
  dir.write("norva.ar", "old contents");
  dir.mkdir("netmail");
  {
    // Truncating NORVA.AR rewrites the existing norva.ar rather than creating a second file.
    File file = File::open(dir / "NORVA.AR", {Access::Write, Share::DenyNone, Create::Truncate});
    ASSERT_TRUE(file.isOpen());
    EXPECT_TRUE(file.writeAll("new"));
  }
  {
    File file =
        File::open(dir / "NETMAIL/12.MSG", {Access::Write, Share::DenyNone, Create::OpenOrCreate});
    ASSERT_TRUE(file.isOpen());
    // The directory part is matched to the existing netmail, while the new file name keeps the
    // asked spelling 12.MSG.
    EXPECT_EQ(file.path(), dir / "netmail/12.MSG");
  }
  // Only the two original entries exist, so no upper-case copy was created.
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"netmail", "norva.ar"}));
  EXPECT_EQ(dir.read("norva.ar"), "new");
  EXPECT_EQ(dir.list("netmail"), std::vector<std::string>{"12.MSG"});
}

TEST(FileOpen, OpenOrCreateKeepsContentsAndAppendWritesAtTheEnd) {
  TempDir dir;
  dir.write("LOG.TXT", "one\n");
  File file = File::open(dir / "log.txt", {Access::Write, Share::DenyNone, Create::OpenOrCreate,
                                           /*append=*/true});
  ASSERT_TRUE(file.isOpen());
  EXPECT_TRUE(file.seek(0));
  // In append mode the seek to 0 has no effect on where the write lands, so the write goes after
  // "one\n".
  EXPECT_TRUE(file.writeAll("two\n"));
  EXPECT_EQ(dir.read("LOG.TXT"), "one\ntwo\n");
}

TEST(FileOpen, ErrorClasses) {
  TempDir dir;
  dir.write("present.txt", "x");
  dir.mkdir("sub");
  dir.write("READONLY.TXT", "x");
  ::chmod((dir / "READONLY.TXT").c_str(), 0444);
  const OpenMode kWrite{Access::Write, Share::DenyNone, Create::OpenOrCreate};
  const OpenMode kExclusive{Access::Write, Share::DenyNone, Create::Exclusive};

  struct Case {
    std::string path;
    OpenMode mode;
    FileError expected;
  } cases[] = {
      {dir / "missing.txt", kRead, FileError::NotFound},
      {dir / "nodir/missing.txt", kRead, FileError::PathNotFound},
      {dir / "nodir/new.txt", kWrite, FileError::PathNotFound},
      {dir / "present.txt/x", kRead, FileError::PathNotFound},
      {"C:\\FD\\NORVA.CFG", kRead, FileError::PathNotFound},
      {dir / "sub", kRead, FileError::AccessDenied},
      {dir / "SUB", kWrite, FileError::AccessDenied},
      {dir / "PRESENT.TXT", kExclusive, FileError::Exists},
      {dir / "readonly.txt", kWrite, FileError::AccessDenied},  // also for root
      {dir / "readonly.txt", {Access::ReadWrite}, FileError::AccessDenied},
      {"missing-in-current-dir.txt", kRead, FileError::NotFound},
  };
  for (const Case& c : cases) {
    FileError error = FileError::None;
    File file = File::open(c.path, c.mode, &error);
    EXPECT_FALSE(file.isOpen()) << c.path;
    EXPECT_EQ(error, c.expected) << c.path << ": " << fileErrorText(error);
  }
  // None of the refused opens, including the Exclusive one on PRESENT.TXT, touched the file's
  // contents.
  EXPECT_EQ(dir.read("present.txt"), "x");
}

TEST(FileOpen, ErrnoClasses) {
  struct Case {
    int err;
    FileError expected;
  } cases[] = {
      {ENOENT, FileError::NotFound},
      {EMFILE, FileError::TooManyOpen},
      {ENFILE, FileError::TooManyOpen},
      {ENOSPC, FileError::DiskFull},
      {EDQUOT, FileError::DiskFull},
      {EACCES, FileError::AccessDenied},
      {EPERM, FileError::AccessDenied},
      {EISDIR, FileError::AccessDenied},
      {EROFS, FileError::AccessDenied},
      {EEXIST, FileError::Exists},
      {EIO, FileError::Io},
  };
  // EISDIR maps to AccessDenied, which matches the directory cases above.
  for (const Case& c : cases) EXPECT_EQ(fileErrorFromErrno(c.err), c.expected) << c.err;
}

// With the handle table really full, every open says TooManyOpen, also
// one that must read the directory to find the name.
TEST(FileOpen, FullHandleTableIsTooManyOpen) {
  TempDir dir;
  dir.write("Exact.PKT", "");
  std::vector<int> filler;
  int fd;
  while ((fd = ::dup(0)) >= 0) filler.push_back(fd);
  ASSERT_EQ(errno, EMFILE);
  struct Case {
    std::string path;
    OpenMode mode;
  } cases[] = {
      {dir / "Exact.PKT", kRead},
      {dir / "EXACT.PKT", kRead},
      {dir / "new.pkt", {Access::Write, Share::DenyNone, Create::OpenOrCreate}},
  };
  std::vector<FileError> errors;
  for (const Case& c : cases) {
    FileError error = FileError::None;
    EXPECT_FALSE(File::open(c.path, c.mode, &error).isOpen());
    errors.push_back(error);
  }
  // The errors are compared only after the filler descriptors are closed, so the process has
  // descriptors again.
  for (int f : filler) ::close(f);
  for (FileError error : errors) EXPECT_EQ(error, FileError::TooManyOpen) << fileErrorText(error);
}

// flock belongs to the open file description, so two opens in one process
// exclude each other just as two programs do.
TEST(FileSharing, DenyModesConflictAsSharingViolation) {
  struct Case {
    Share first;
    Share second;
    bool conflict;
  } cases[] = {
      {Share::DenyAll, Share::DenyAll, true},     {Share::DenyWrite, Share::DenyWrite, true},
      {Share::DenyWrite, Share::DenyAll, true},   {Share::DenyAll, Share::DenyNone, false},
      {Share::DenyNone, Share::DenyWrite, false}, {Share::DenyNone, Share::DenyNone, false},
  };
  TempDir dir;
  dir.write("NORVA.LOC", "");
  for (const Case& c : cases) {
    // holder is destroyed at the end of each iteration, which releases its share before the next
    // case.
    File holder = File::open(dir / "NORVA.LOC", {Access::Write, c.first, Create::OpenOrCreate});
    ASSERT_TRUE(holder.isOpen());
    FileError error = FileError::None;
    File second =
        File::open(dir / "norva.loc", {Access::ReadWrite, c.second, Create::OpenExisting}, &error);
    EXPECT_EQ(second.isOpen(), !c.conflict);
    EXPECT_EQ(error, c.conflict ? FileError::SharingViolation : FileError::None);
  }
}

TEST(FileSharing, HolderClosingReleasesTheFile) {
  TempDir dir;
  const OpenMode kLock{Access::Write, Share::DenyWrite, Create::Truncate};
  File holder = File::open(dir / "NORVA.LOC", kLock);
  ASSERT_TRUE(holder.isOpen());
  EXPECT_FALSE(File::open(dir / "NORVA.LOC", kLock).isOpen());
  // After the move, the moved-from File is closed, and the new File still excludes other opens.
  File moved = std::move(holder);  // the lock moves with the descriptor
  EXPECT_FALSE(holder.isOpen());
  EXPECT_FALSE(File::open(dir / "NORVA.LOC", kLock).isOpen());
  EXPECT_TRUE(moved.close());
  EXPECT_TRUE(File::open(dir / "NORVA.LOC", kLock).isOpen());
}

TEST(FileSharing, RefusedTruncatingOpenLeavesContents) {
  TempDir dir;
  dir.write("NORVA.DUP", "signatures");
  File holder = File::open(dir / "NORVA.DUP", {Access::ReadWrite, Share::DenyAll});
  ASSERT_TRUE(holder.isOpen());
  FileError error = FileError::None;
  EXPECT_FALSE(
      File::open(dir / "NORVA.DUP", {Access::Write, Share::DenyWrite, Create::Truncate}, &error)
          .isOpen());
  // The truncating open is refused before any truncation, so the contents survive.
  EXPECT_EQ(error, FileError::SharingViolation);
  EXPECT_EQ(dir.read("NORVA.DUP"), "signatures");
}

TEST(FileRegionLock, ConflictsBetweenOpensAndReleasesOnUnlock) {
  TempDir dir;
  dir.write("base.jhr", std::string(1024, '\0'));
  const OpenMode kRw{Access::ReadWrite, Share::DenyNone, Create::OpenExisting};
  File a = File::open(dir / "base.jhr", kRw);
  File b = File::open(dir / "BASE.JHR", kRw);
  File reader = File::open(dir / "base.jhr", kRead);
  ASSERT_TRUE(a.isOpen() && b.isOpen() && reader.isOpen());

  ASSERT_TRUE(a.lockRegion(0, 1));
  // A second open of the same file by another name conflicts with a's lock on byte 0.
  EXPECT_FALSE(b.lockRegion(0, 1));
  EXPECT_EQ(b.lastError(), FileError::LockViolation);
  // A read-only File still cannot lock a byte that another open has locked.
  EXPECT_FALSE(reader.lockRegion(0, 1));
  EXPECT_EQ(reader.lastError(), FileError::LockViolation);
  EXPECT_TRUE(b.lockRegion(1, 1));  // bytes that do not overlap
  ASSERT_TRUE(a.unlockRegion(0, 1));
  // A read-only File takes a read lock, and that lock still refuses a's write lock on the same
  // byte below.
  EXPECT_TRUE(reader.lockRegion(0, 1));  // read-only: a read lock, still keeps writers out
  EXPECT_FALSE(a.lockRegion(0, 1));
  EXPECT_TRUE(reader.close());  // closing drops the locks of the description
  EXPECT_TRUE(a.lockRegion(0, 1));
}

// The region locks conflict with the POSIX record locks other Linux
// programs take on message bases.
TEST(FileRegionLock, ConflictsWithPosixRecordLockOfAnotherProcess) {
  TempDir dir;
  dir.write("MSGINFO.DAT", std::string(1024, '\0'));
  test::LockSpec spec;
  spec.offset = 1013;
  // Holds a POSIX record lock on byte 1013 of the file, which the File below cannot lock.
  test::LockHolder holder(dir / "MSGINFO.DAT", spec);
  ASSERT_TRUE(holder.held());
  File file = File::open(dir / "msginfo.dat", {Access::ReadWrite});
  ASSERT_TRUE(file.isOpen());
  EXPECT_FALSE(file.lockRegion(1013, 1));
  EXPECT_EQ(file.lastError(), FileError::LockViolation);
  // Only byte 1013 is held, so the neighbouring byte 1012 can still be locked.
  EXPECT_TRUE(file.lockRegion(1012, 1));
  holder.release();
  EXPECT_TRUE(file.lockRegion(1013, 1));
}

TEST(FileIo, ReadExactFailsOnShortFileAndSizeTellTruncateWork) {
  TempDir dir;
  File file = File::open(dir / "DATA.BIN", {Access::ReadWrite, Share::DenyNone, Create::Truncate});
  ASSERT_TRUE(file.isOpen());
  ASSERT_TRUE(file.writeAll("0123456789"));
  EXPECT_EQ(file.size(), 10);
  // After writing, the position is at the end, 10.
  EXPECT_EQ(file.tell(), 10);
  ASSERT_TRUE(file.truncate(4));
  ASSERT_TRUE(file.seek(0));
  char buffer[8] = {};
  // After truncating to 4 bytes, a 5-byte exact read from 0 fails.
  EXPECT_FALSE(file.readExact(buffer, 5));
  ASSERT_TRUE(file.seek(1));
  EXPECT_TRUE(file.readExact(buffer, 3));
  // Reading 3 bytes from offset 1 of "0123" gives "123".
  EXPECT_EQ(std::string(buffer, 3), "123");
  EXPECT_TRUE(file.sync());
}

TEST(FileIo, ReadUpToStopsAtTheSizeOrTheEndAndReportsAnError) {
  TempDir dir;
  dir.write("DATA.BIN", "0123456789");
  File file = File::open(dir / "DATA.BIN", kRead);
  ASSERT_TRUE(file.isOpen());
  char buffer[16] = {};
  File::ReadResult got = file.readUpTo(buffer, 4);
  EXPECT_EQ(got.count, 4u);
  EXPECT_FALSE(got.failed);
  EXPECT_EQ(file.tell(), 4);
  got = file.readUpTo(buffer, sizeof buffer);  // the rest: the file ends first
  EXPECT_EQ(got.count, 6u);
  EXPECT_FALSE(got.failed);
  EXPECT_EQ(std::string(buffer, 6), "456789");
  got = file.readUpTo(buffer, sizeof buffer);
  // At the end, readUpTo returns a count of 0 with failed false, which is how end of file is told
  // apart from an error.
  EXPECT_EQ(got.count, 0u);
  EXPECT_FALSE(got.failed);

  File writeOnly = File::open(dir / "DATA.BIN", {Access::Write, Share::DenyNone});
  ASSERT_TRUE(writeOnly.isOpen());
  got = writeOnly.readUpTo(buffer, sizeof buffer);
  EXPECT_EQ(got.count, 0u);
  // Reading through a write-only File is an error: count 0 with failed true.
  EXPECT_TRUE(got.failed);
}

TEST(WholeFile, ReadWholeFileReportsTheErrorClass) {
  TempDir dir;
  // The 200000-byte file is far larger than one read, so the whole-file read must loop.
  dir.write("AREAS.BBS", std::string(200000, 'a'));
  std::string out;
  FileError error = FileError::Io;
  ASSERT_TRUE(readWholeFile(dir / "areas.bbs", out, &error));
  EXPECT_EQ(out.size(), 200000u);
  EXPECT_EQ(error, FileError::None);
  EXPECT_FALSE(readWholeFile(dir / "none/AREAS.BBS", out, &error));
  // The missing directory is reported as PathNotFound, not NotFound.
  EXPECT_EQ(error, FileError::PathNotFound);
}

TEST(WholeFile, AtomicWriteReplacesKeepingNameCaseAndMode) {
  TempDir dir;
  dir.write("norva.dup", "old");
  ::chmod((dir / "norva.dup").c_str(), 0640);
  ASSERT_TRUE(writeFileAtomic(dir / "NORVA.DUP", std::string_view("new contents")));
  // The replacement keeps the existing lower-case spelling, with no NORVA.DUP beside it.
  EXPECT_EQ(dir.list(), std::vector<std::string>{"norva.dup"});
  EXPECT_EQ(dir.read("norva.dup"), "new contents");
  struct stat st;
  ASSERT_EQ(::stat((dir / "norva.dup").c_str(), &st), 0);
  // The earlier mode 0640 carries over to the new file.
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  // Empty contents still create the file, spelled as asked.
  ASSERT_TRUE(writeFileAtomic(dir / "AREAS.NEW", std::string_view("")));
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"AREAS.NEW", "norva.dup"}));

  ::chmod((dir / "norva.dup").c_str(), 0440);  // read-only: not replaced
  EXPECT_FALSE(writeFileAtomic(dir / "NORVA.DUP", std::string_view("newer")));
  EXPECT_EQ(dir.read("norva.dup"), "new contents");
  // After the refused replace of the read-only file, only the two files remain, so no temporary
  // was left behind.
  EXPECT_EQ(dir.list().size(), 2u);
}

TEST(WholeFile, FailedAtomicWriteLeavesOldFileAndNoTemporary) {
  TempDir dir;
  dir.write("NORVA.CFG", "the old configuration");
  std::string big(100000, 'n');
  struct Case {
    const char* name;
    faults::FaultPlan plan;
  } cases[] = {
      {"write fails", faults::FaultPlan::failingWrite("NORVA.CFG", 50000)},
      {"disk full", faults::FaultPlan::diskFull("NORVA.CFG", 10)},
      {"sync fails", faults::FaultPlan::failingSync("NORVA.CFG")},
  };
  for (const Case& c : cases) {
    {
      // The faults apply only inside this block, so the reads that follow run without them.
      faults::ScopedFaults injected(c.plan);
      EXPECT_FALSE(writeFileAtomic(dir / "NORVA.CFG", big)) << c.name;
    }
    EXPECT_EQ(dir.read("NORVA.CFG"), "the old configuration") << c.name;
    // After each failure, the old contents are kept and NORVA.CFG is the only entry.
    EXPECT_EQ(dir.list(), std::vector<std::string>{"NORVA.CFG"}) << c.name;
  }
}

TEST(WholeFile, AtomicWriteIntoMissingDirectoryFails) {
  TempDir dir;
  EXPECT_FALSE(writeFileAtomic(dir / "nodir/NORVA.CFG", std::string_view("x")));
  // The atomic write fails without creating the missing directory or leaving any file behind.
  EXPECT_TRUE(dir.list().empty());
}

}  // namespace
}  // namespace norva::platform
