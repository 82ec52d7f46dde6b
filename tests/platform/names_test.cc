/*
 * Tests the case-insensitive name layer: path splitting and separator conversion, DOS-style
 * wildcard matching, resolving each stored component to the spelling actually on disk, and the
 * file operations built on that resolution (existence, search, rename, link, remove, mkdir,
 * read-only, sync, free space, canonical paths). Each filesystem test builds its tree in a fresh
 * TempDir and then names it with a different case or with backslashes. A pass therefore shows that
 * the call found the real entry rather than the literal spelling. The drive-letter check changes
 * the working directory and puts it back before returning.
 */
#include "platform/names.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/faults.h"
#include "tests/support/temp_dir.h"

namespace norva::platform {
namespace {

using test::TempDir;

// hostPath turns backslashes into slashes and leaves everything else alone, trailing separator
// included. directoryOf keeps everything up to and including the last separator of either kind,
// and baseNameOf keeps the rest. So "/x" gives "/" and "x", a bare name gives an empty directory,
// and a trailing separator gives an empty base name.
TEST(Names, SplitsAndConvertsStoredPaths) {
  EXPECT_EQ(hostPath("C:\\FD\\MAIL\\"), "C:/FD/MAIL/");
  EXPECT_EQ(hostPath("/var/fido/in"), "/var/fido/in");
  struct Case {
    std::string_view path, dir, base;
  } cases[] = {
      {"/fido/in/0001abcd.pkt", "/fido/in/", "0001abcd.pkt"},
      {"fido\\OUT\\NORVA.CFG", "fido\\OUT\\", "NORVA.CFG"},
      {"/fido/in/", "/fido/in/", ""},
      {"NORVA.CFG", "", "NORVA.CFG"},
      {"/x", "/", "x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(directoryOf(c.path), c.dir) << c.path;
    EXPECT_EQ(baseNameOf(c.path), c.base) << c.path;
  }
}

// Matching ignores case on both sides. '*' matches any run and '?' matches exactly one character.
// A trailing ".*" also accepts a name with no dot at all, so "OUTBOUND.*" matches "outbound" but
// not "OUTBOUNDX". In "a*b*c" the stars must be able to skip past the first "b", and the pattern
// still needs the final "c".
TEST(Names, WildcardMatchTable) {
  struct Case {
    std::string_view pattern, name;
    bool match;
  } cases[] = {
      {"*.PKT", "0001abcd.pkt", true},
      {"*.PKT", "0001ABCD.PKT", true},
      {"*.PKT", "0001abcd.pkt.bak", false},
      {"*.PKT", "PKT", false},
      {"*.MO?", "00010002.MO0", true},
      {"*.MO?", "00010002.mo9", true},
      {"*.MO?", "00010002.MO", false},  // '?' is exactly one character
      {"*.MO?", "00010002.MO10", false},
      {"*.Su?", "0001abcd.SU1", true},
      {"MSG*.FMG", "MSGHDR.FMG", true},
      {"MSG*.FMG", "msg.fmg", true},
      {"MSG*.FMG", "MSGHDR.DAT", false},
      {"MSG*.FMG", "XMSGHDR.FMG", false},
      {"*.MSG", "12.MSG", true},
      {"*.MSG", "a.long.name.msg", true},  // long names match too
      {"?LO", "flo", true},
      {"?LO", "LO", false},
      {"*", "anything.at.all", true},
      {"*.*", "README", true},  // DOS: ".*" matches a missing extension
      {"OUTBOUND.*", "outbound", true},
      {"OUTBOUND.*", "OUTBOUND.002", true},
      {"OUTBOUND.*", "OUTBOUNDX", false},
      {"a*b*c", "aXXbYYbZZc", true},
      {"a*b*c", "aXXbYYbZZ", false},
      {"", "", true},
      {"", "x", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(wildcardMatch(c.pattern, c.name), c.match) << c.pattern << " vs " << c.name;
  }
}

// Each component is looked up in its own directory, ignoring case. The result spells every
// component as it is on disk, keeps "." and ".." literally, and turns backslashes into slashes,
// including a trailing one. A single absent component, or an empty path, gives nullopt.
TEST(Names, FindExistingResolvesEachComponentIgnoringCase) {
  TempDir dir;
  dir.write("Fido/Outbound.002/00010002.flo", "");
  dir.mkdir("Fido/Netmail");
  EXPECT_EQ(findExisting(dir / "FIDO/OUTBOUND.002/00010002.FLO"),
            dir / "Fido/Outbound.002/00010002.flo");
  EXPECT_EQ(findExisting(dir / "fido\\netmail\\"), dir / "Fido/Netmail/");
  EXPECT_EQ(findExisting(dir / "fido/./netmail/../NETMAIL"), dir / "Fido/./Netmail/../Netmail");
  EXPECT_EQ(findExisting(dir / "FIDO/INBOUND/X"), std::nullopt);
  EXPECT_EQ(findExisting(""), std::nullopt);
}

// Unlike findExisting, the last component may be absent. Components that exist take their disk
// spelling, and the absent one keeps the caller's, so "FIDO\\12.MSG" becomes "Fido/12.MSG". When
// the directory itself is absent, the path comes back as given.
TEST(Names, PathForCreateKeepsExistingCaseElseTheSpelling) {
  TempDir dir;
  dir.write("Fido/norva.ar", "");
  EXPECT_EQ(pathForCreate(dir / "FIDO/NORVA.AR"), dir / "Fido/norva.ar");
  EXPECT_EQ(pathForCreate(dir / "FIDO\\12.MSG"), dir / "Fido/12.MSG");
  EXPECT_EQ(pathForCreate(dir / "missing/12.MSG"), dir / "missing/12.MSG");
}

// directoryExists accepts either trailing separator and is false for a regular file. fileExists is
// false for a directory. Both find the entry ignoring case.
TEST(Names, ExistenceChecks) {
  TempDir dir;
  dir.write("Inbound/0001abcd.PKT", "");
  EXPECT_TRUE(directoryExists(dir / "INBOUND"));
  EXPECT_TRUE(directoryExists(dir / "inbound/"));
  EXPECT_TRUE(directoryExists(dir / "inbound\\"));
  EXPECT_FALSE(directoryExists(dir / "inbound/0001abcd.pkt"));
  EXPECT_FALSE(directoryExists(dir / "outbound/"));
  EXPECT_FALSE(directoryExists(""));
  EXPECT_TRUE(fileExists(dir / "INBOUND/0001ABCD.PKT"));
  EXPECT_FALSE(fileExists(dir / "inbound"));

  // A drive letter has no meaning here, even when such a name exists.
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  // The test runs inside the temp directory, so the relative name "C:/FD" really exists there.
  // Both spellings must still be rejected.
  dir.mkdir("C:/FD");
  EXPECT_FALSE(directoryExists("C:\\FD\\"));
  EXPECT_FALSE(directoryExists("c:/fd"));
  ASSERT_EQ(::chdir(cwd), 0);
}

// Only existing paths are compared; a path that does not exist gives false rather than an error.
// /proc, where present, is expected to be on a different device from the temp directory.
TEST(Names, SameFileSystemComparesDevices) {
  TempDir dir;
  dir.mkdir("in");
  dir.mkdir("out");
  EXPECT_TRUE(sameFileSystem(dir / "IN/", dir / "out"));
  EXPECT_FALSE(sameFileSystem(dir / "in", dir / "missing"));
  if (directoryExists("/proc")) {
    EXPECT_FALSE(sameFileSystem(dir / "in", "/proc"));
  }
}

// The directory and the pattern are both matched ignoring case. Dot-names are returned and flagged
// hidden, and a directory whose name matches is returned too. A file with no write bits reports
// readOnly.
TEST(Names, FindFilesMatchesIgnoringCaseAndReportsAttributes) {
  TempDir dir;
  dir.write("in/0001abcd.PKT", "12345");
  dir.write("in/0002ABCD.pkt", "");
  dir.write("in/.hidden.pkt", "");
  dir.write("in/locked.pkt", "");
  dir.write("in/00010002.mo0", "");
  dir.mkdir("in/dir.pkt");
  ::chmod((dir / "in/locked.pkt").c_str(), 0444);

  // findFiles promises no order, so the test sorts by name. In byte order '.' comes before digits,
  // and digits come before lower case.
  std::vector<DirEntry> found = findFiles(dir / "IN", "*.PKT");
  std::sort(found.begin(), found.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  // Five of the six entries match; only "00010002.mo0" fails "*.PKT".
  ASSERT_EQ(found.size(), 5u);
  EXPECT_EQ(found[0].name, ".hidden.pkt");
  EXPECT_TRUE(found[0].hidden);
  EXPECT_EQ(found[1].name, "0001abcd.PKT");
  EXPECT_EQ(found[1].size, 5u);
  EXPECT_TRUE(found[1].regular);
  EXPECT_FALSE(found[1].readOnly || found[1].hidden || found[1].directory);
  EXPECT_NE(found[1].mtime, 0);
  EXPECT_EQ(found[2].name, "0002ABCD.pkt");
  EXPECT_EQ(found[3].name, "dir.pkt");
  EXPECT_TRUE(found[3].directory);
  EXPECT_FALSE(found[3].regular);
  EXPECT_EQ(found[4].name, "locked.pkt");
  EXPECT_TRUE(found[4].readOnly);

  EXPECT_EQ(findFiles(dir / "in/", "*.mo?").size(), 1u);
  // A directory that does not exist gives an empty result, not a failure.
  EXPECT_TRUE(findFiles(dir / "none", "*").empty());
}

// An archiver may leave a file literally named "..\\x.pkt"; every open here
// would take it for "../x.pkt", outside the directory, so a search never
// returns it.
TEST(Names, FindFilesNeverReturnsANameWithABackslash) {
  TempDir dir;
  dir.write("in/good.pkt", "");
  dir.write("in/..\\x.pkt", "");
  // A real "x.pkt" one level up means that a search which did return the backslash name would lead
  // an open to an actual file outside "in".
  dir.write("x.pkt", "outside");
  std::vector<DirEntry> found = findFiles(dir / "in", "*.pkt");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].name, "good.pkt");
}

// When the target exists under another case, renameFile replaces it and keeps its spelling. The
// directory ends with a single "12.msg" holding the new text, not with both "12.MSG" and "12.msg".
TEST(Names, RenameKeepsTheCaseOfAnExistingTarget) {
  TempDir dir;
  dir.write("netmail/12.fmg", "new message");
  dir.write("netmail/12.msg", "older message");
  ASSERT_TRUE(renameFile(dir / "NETMAIL/12.FMG", dir / "NETMAIL/12.MSG"));
  EXPECT_EQ(dir.list("netmail"), std::vector<std::string>{"12.msg"});
  EXPECT_EQ(dir.read("netmail/12.msg"), "new message");

  // With no existing target, the new spelling is used exactly as given.
  ASSERT_TRUE(renameFile(dir / "netmail/12.msg", dir / "netmail/13.MSG"));
  EXPECT_EQ(dir.list("netmail"), std::vector<std::string>{"13.MSG"});

  // errno is cleared first, so the ENOENT checked below can only come from renaming the absent
  // source.
  errno = 0;
  EXPECT_FALSE(renameFile(dir / "netmail/14.msg", dir / "netmail/15.msg"));
  EXPECT_EQ(errno, ENOENT);
}

// Any case variant of the target counts as existing, so the call gives EEXIST and leaves both
// files. With no match, the source is still found ignoring case ("12.FMG" finds "12.fmg") and
// takes the given target spelling.
TEST(Names, RenameNoReplaceRefusesAnyCaseVariantOfTheTarget) {
  TempDir dir;
  dir.write("netmail/12.fmg", "new message");
  dir.write("netmail/12.msg", "older message");
  errno = 0;
  EXPECT_FALSE(renameFileNoReplace(dir / "NETMAIL/12.FMG", dir / "NETMAIL/12.MSG"));
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(dir.read("netmail/12.msg"), "older message");
  ASSERT_TRUE(renameFileNoReplace(dir / "netmail/12.FMG", dir / "netmail/13.MSG"));
  EXPECT_EQ(dir.list("netmail"), (std::vector<std::string>{"12.msg", "13.MSG"}));
  EXPECT_EQ(dir.read("netmail/13.MSG"), "new message");
}

// An existing target gives EEXIST and an absent source gives ENOENT. On failure both files stay as
// they were. The test uses exact spellings throughout.
TEST(Names, RenameExactNoReplaceNeverReplacesTheExactTarget) {
  TempDir dir;
  dir.write("net/7.MSG", "seven");
  dir.write("net/2.MSG", "two");
  errno = 0;
  EXPECT_FALSE(renameExactNoReplace(dir / "net/7.MSG", dir / "net/2.MSG"));
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(dir.read("net/2.MSG"), "two");
  errno = 0;
  EXPECT_FALSE(renameExactNoReplace(dir / "net/9.MSG", dir / "net/3.MSG"));
  EXPECT_EQ(errno, ENOENT);
  ASSERT_TRUE(renameExactNoReplace(dir / "net/7.MSG", dir / "net/3.MSG"));
  EXPECT_EQ(dir.list("net"), (std::vector<std::string>{"2.MSG", "3.MSG"}));
  EXPECT_EQ(dir.read("net/3.MSG"), "seven");
}

TEST(Names, ReadOnlyAttributeAndDirectorySync) {
  TempDir dir;
  dir.write("Transit.MSG", "");
  // setReadOnly finds "Transit.MSG" ignoring case. While the flag is set, removeFile refuses the
  // file and findFiles reports it.
  ASSERT_TRUE(setReadOnly(dir / "transit.msg", true));
  EXPECT_TRUE(findFiles(dir.path(), "*.msg").at(0).readOnly);
  EXPECT_FALSE(removeFile(dir / "transit.msg"));
  ASSERT_TRUE(setReadOnly(dir / "transit.msg", false));
  EXPECT_FALSE(findFiles(dir.path(), "*.msg").at(0).readOnly);
  EXPECT_FALSE(setReadOnly(dir / "missing.msg", true));

  EXPECT_TRUE(syncDirectory(dir.path()));
  EXPECT_FALSE(syncDirectory(dir / "missing/"));
  // The fault plan makes sync fail for this directory, so syncDirectory returns false even though
  // the directory exists.
  faults::ScopedFaults injected(faults::FaultPlan::failingSync(dir.path()));
  EXPECT_FALSE(syncDirectory(dir.path()));
}

TEST(Names, RenameAcrossFileSystemsCopiesAndDeletes) {
  TempDir dir;
  // The test only runs when /dev/shm is on another device. There the rename cannot stay on one
  // filesystem and has to copy and then delete.
  if (!directoryExists("/dev/shm/") || sameFileSystem("/dev/shm/", dir.path())) {
    GTEST_SKIP() << "no second file system";
  }
  std::string other = "/dev/shm/norva-rename-" + std::to_string(::getpid()) + ".pkt";
  dir.write("0001ABCD.PKT", "bundle bytes");
  ::chmod((dir / "0001ABCD.PKT").c_str(), 0604);
  // Both timestamps are fixed at 1000000000 seconds, so the copy's modification time can be
  // checked exactly.
  struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "0001ABCD.PKT").c_str(), times, 0), 0);

  ASSERT_TRUE(renameFile(dir / "0001abcd.pkt", other));
  EXPECT_FALSE(dir.has("0001ABCD.PKT"));
  struct stat st;
  ASSERT_EQ(::stat(other.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 12);
  EXPECT_EQ(st.st_mtime, 1000000000);  // bundle order goes by modification time
  EXPECT_EQ(st.st_mode & 0777, 0604u);
  ASSERT_TRUE(renameFile(other, dir / "back.pkt"));
  EXPECT_EQ(dir.read("back.pkt"), "bundle bytes");
}

TEST(Names, RemoveAndMakeDirectoryIgnoreCase) {
  TempDir dir;
  dir.write("Busy.BSY", "");
  dir.write("ReadOnly.MSG", "");
  ::chmod((dir / "ReadOnly.MSG").c_str(), 0444);
  // removeFile finds "Busy.BSY" by another case. A second call on the same name fails, and a 0444
  // file is refused even though POSIX unlink only needs the directory to be writable.
  ASSERT_TRUE(removeFile(dir / "busy.bsy"));
  EXPECT_FALSE(dir.has("Busy.BSY"));
  EXPECT_FALSE(removeFile(dir / "busy.bsy"));
  EXPECT_FALSE(removeFile(dir / "READONLY.MSG"));  // the read-only attribute holds
  EXPECT_TRUE(dir.has("ReadOnly.MSG"));

  dir.mkdir("Outbound");
  // The parent "OUTBOUND" resolves to "Outbound", and the new component keeps the given spelling.
  // The second call, in another case, finds that entry and fails, so only one directory is listed.
  ASSERT_TRUE(makeDirectory(dir / "OUTBOUND/0118000a.pnt/"));
  EXPECT_TRUE(directoryExists(dir / "Outbound/0118000a.pnt"));
  EXPECT_FALSE(makeDirectory(dir / "outbound/0118000A.PNT"));  // exists already
  EXPECT_EQ(dir.list("Outbound"), std::vector<std::string>{"0118000a.pnt"});
}

TEST(Names, FreeSpaceOfExistingDirectory) {
  TempDir dir;
  std::optional<uint64_t> space = freeSpace(dir.path());
  ASSERT_TRUE(space.has_value());
  EXPECT_GT(*space, 0u);
  // A path that does not exist gives nullopt rather than zero.
  EXPECT_FALSE(freeSpace(dir / "missing").has_value());
}

TEST(Names, LinksAbsoluteAndCanonicalPaths) {
  TempDir dir;
  dir.write("0001ABCD.QQQ", "packet");
  // linkFile finds its source ignoring case. It never replaces a target, even one that differs
  // only in case, as in "0001ABCD.pkt" against "0001abcd.pkt". sameFile compares identity, not
  // contents.
  ASSERT_TRUE(linkFile(dir / "0001abcd.qqq", dir / "0001abcd.pkt"));  // the source by any case
  EXPECT_EQ(dir.read("0001abcd.pkt"), "packet");
  EXPECT_TRUE(sameFile(dir / "0001ABCD.QQQ", dir / "0001ABCD.PKT"));
  dir.write("other.pkt", "packet");
  EXPECT_FALSE(sameFile(dir / "0001abcd.pkt", dir / "other.pkt")) << "equal contents, two files";
  EXPECT_FALSE(sameFile(dir / "0001abcd.pkt", dir / "missing"));
  errno = 0;
  EXPECT_FALSE(linkFile(dir / "other.pkt", dir / "0001ABCD.pkt"));  // never replaces
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(dir.read("0001abcd.pkt"), "packet");
  EXPECT_FALSE(linkFile(dir / "missing", dir / "new"));

  // Neither path has to exist. Backslashes become slashes, and a relative path is put after the
  // working directory.
  EXPECT_EQ(absolutePath("/fido\\out/x"), "/fido/out/x");
  char* here = ::getcwd(nullptr, 0);
  ASSERT_NE(here, nullptr);
  EXPECT_EQ(absolutePath("out\\x.mo0"), std::string(here) + "/out/x.mo0");
  ::free(here);

  dir.mkdir("Inbound/sub");
  ::symlink((dir / "Inbound").c_str(), (dir / "link").c_str());
  // canonicalPath follows the symlink, resolves "." and "..", and matches "LINK" to "link". It is
  // compared with the canonical form of the target, not with dir / "Inbound/sub", because the temp
  // directory's own path may itself resolve differently.
  std::optional<std::string> real = canonicalPath(dir / "LINK/./sub/../sub");
  ASSERT_TRUE(real.has_value());
  std::optional<std::string> expected = canonicalPath(dir / "Inbound/sub");
  ASSERT_TRUE(expected.has_value());
  EXPECT_EQ(*real, *expected);
  EXPECT_TRUE(real->ends_with("/Inbound/sub"));
  EXPECT_FALSE(canonicalPath(dir / "missing").has_value());
}

}  // namespace
}  // namespace norva::platform
