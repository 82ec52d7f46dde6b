/*
 * Checks the low-level directory entry helpers against directories that contain symlinks, a FIFO,
 * hard links, unreadable subdirectories and names holding backslashes. Each entry must be
 * classified as it is, never through a link. Removal, settling and moving must act on the single
 * named entry in the given directory, and the tree helpers must stay inside the tree. A name
 * holding '/' is refused with EINVAL.
 */
#include "platform/entries.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace norva::platform {
namespace {

using test::TempDir;
using Names = std::vector<std::string>;

// A directory as an archiver may leave it: links to the outside, a FIFO, a
// file with a second name outside, a directory without permissions holding
// a link, and names no DOS program would make.
void fillHostile(const TempDir& dir) {
  dir.write("outside/keep.pkt", "outside");
  dir.write("in/plain.pkt", "plain");
  dir.write("in/..\\back.pkt", "backslash");
  ASSERT_EQ(::symlink((dir / "outside/keep.pkt").c_str(), (dir / "in/link.pkt").c_str()), 0);
  ASSERT_EQ(::symlink((dir / "outside").c_str(), (dir / "in/dirlink").c_str()), 0);
  ASSERT_EQ(::mkfifo((dir / "in/fifo.pkt").c_str(), 0644), 0);
  // outside/keep.pkt gains a second name, so its link count becomes 2.
  ASSERT_EQ(::link((dir / "outside/keep.pkt").c_str(), (dir / "in/hard.pkt").c_str()), 0);
  dir.write("in/sub/deeper/x.pkt", "x");
  ASSERT_EQ(::symlink((dir / "outside").c_str(), (dir / "in/sub/deeper/up").c_str()), 0);
  // deeper loses its permissions before sub does, because once sub has mode 0 nothing under it can
  // be reached to change.
  ASSERT_EQ(::chmod((dir / "in/sub/deeper").c_str(), 0), 0);
  ASSERT_EQ(::chmod((dir / "in/sub").c_str(), 0), 0);
}

TEST(Entries, EntriesAreSeenAsTheyAreAndRemovedWithoutFollowingAnything) {
  TempDir dir;
  fillHostile(dir);
  std::optional<std::vector<RawEntry>> entries = listEntries(dir / "in");
  ASSERT_TRUE(entries.has_value());
  std::map<std::string, EntryKind> kinds;
  for (const RawEntry& e : *entries) kinds[e.name] = e.kind;
  // "." and ".." are not listed. hard.pkt is HardLinked rather than Regular because its inode has
  // two names. The unreadable sub is still reported as a Directory.
  EXPECT_EQ(kinds, (std::map<std::string, EntryKind>{{"..\\back.pkt", EntryKind::Regular},
                                                     {"dirlink", EntryKind::Link},
                                                     {"fifo.pkt", EntryKind::Other},
                                                     {"hard.pkt", EntryKind::HardLinked},
                                                     {"link.pkt", EntryKind::Link},
                                                     {"plain.pkt", EntryKind::Regular},
                                                     {"sub", EntryKind::Directory}}));
  EXPECT_TRUE(hasRegularEntry(dir / "in", "plain.pkt"));
  EXPECT_FALSE(hasRegularEntry(dir / "in", "link.pkt"));
  EXPECT_FALSE(hasRegularEntry(dir / "in", "PLAIN.PKT")) << "exact names only";

  // The name with a backslash is one name: the file outside it would name
  // as a path ("in/../back.pkt") is not touched.
  dir.write("back.pkt", "beside");
  // Had the backslash been taken as a separator, this would have deleted the back.pkt written
  // beside "in".
  ASSERT_TRUE(removeEntry(dir / "in", "..\\back.pkt"));
  EXPECT_EQ(dir.read("back.pkt"), "beside");
  EXPECT_TRUE(removeEntry(dir / "in", "gone.pkt")) << "a missing entry counts as removed";
  // A name with '/' would reach outside the directory, so it is refused rather than resolved.
  EXPECT_FALSE(removeEntry(dir / "in", "../back.pkt"));
  EXPECT_EQ(errno, EINVAL);

  // The trailing slash is accepted. The tree goes even though sub and deeper have mode 0, and the
  // links inside it are removed as links, which leaves outside and its file intact.
  ASSERT_TRUE(removeTree(dir / "in/"));
  EXPECT_FALSE(dir.has("in"));
  EXPECT_EQ(dir.list("outside"), Names{"keep.pkt"});
  EXPECT_EQ(dir.read("outside/keep.pkt"), "outside");
  EXPECT_TRUE(removeTree(dir / "in")) << "gone already";
}

TEST(Entries, TreeBytesCountEveryEntryAtLeastOneBlock) {
  TempDir dir;
  dir.mkdir("t");
  // An empty directory counts as 0, so the root directory itself adds no block.
  EXPECT_EQ(treeBytes(dir / "t"), 0u);
  dir.write("t/a", std::string(10000, 'a'));
  EXPECT_GE(treeBytes(dir / "t"), 10000u);
  // One 10000-byte file may be rounded up, but by less than two minimum blocks.
  EXPECT_LT(treeBytes(dir / "t"), 10000u + 2 * kMinimumEntryBytes);
  for (int i = 0; i < 10; ++i) dir.write("t/d/e" + std::to_string(i), "");
  // 10 empty files and their directory count a block each.
  EXPECT_GE(treeBytes(dir / "t"), 10000u + 11 * kMinimumEntryBytes);
  // A link counts as itself, never as what it points to.
  dir.write("big", std::string(1 << 20, 'b'));
  ASSERT_EQ(::symlink((dir / "big").c_str(), (dir / "t/link").c_str()), 0);
  // The 1 MiB target of the link would exceed this bound if it were counted.
  EXPECT_LT(treeBytes(dir / "t"), uint64_t{1} << 20);
  EXPECT_EQ(treeBytes(dir / "missing"), 0u);
}

TEST(Entries, SettlingMakesAPacketWritableAndRefusesLinks) {
  TempDir dir;
  fillHostile(dir);
  ASSERT_EQ(::chmod((dir / "in/plain.pkt").c_str(), 0444), 0);
  // A packet left read-only (0444) is settled to 0644.
  ASSERT_TRUE(settleRegularEntry(dir / "in", "plain.pkt"));
  struct stat st;
  ASSERT_EQ(::stat((dir / "in/plain.pkt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  struct Case {
    const char* name;
    int error;
  } cases[] = {{"link.pkt", ELOOP}, {"hard.pkt", EINVAL}, {"fifo.pkt", EINVAL}, {"sub", EINVAL}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(settleRegularEntry(dir / "in", c.name));
    EXPECT_EQ(errno, c.error);
  }
  ASSERT_EQ(::stat((dir / "outside/keep.pkt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u) << "the file behind the link kept its mode";
}

TEST(Entries, AMoveNeverReplacesAnEntryOfAnyCase) {
  TempDir dir;
  dir.write("from/0001abcd.pkt", "new");
  dir.write("from/..\\x.pkt", "odd name");
  dir.write("to/0001ABCD.PKT", "waiting");
  // The target spelling differs only in case from the waiting 0001ABCD.PKT, and that still counts
  // as an existing entry.
  EXPECT_FALSE(moveEntryNoReplace(dir / "from", "0001abcd.pkt", dir / "to/0001abcd.pkt"));
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(dir.read("to/0001ABCD.PKT"), "waiting");
  ASSERT_TRUE(moveEntryNoReplace(dir / "from", "0001abcd.pkt", dir / "to/0002abcd.pkt"));
  // The backslash name moves as one entry into a plain name.
  ASSERT_TRUE(moveEntryNoReplace(dir / "from", "..\\x.pkt", dir / "to/0003abcd.pkt"));
  EXPECT_EQ(dir.list("to"), (Names{"0001ABCD.PKT", "0002abcd.pkt", "0003abcd.pkt"}));
  EXPECT_EQ(dir.read("to/0003abcd.pkt"), "odd name");
  // After both moves nothing is left in from.
  EXPECT_EQ(dir.list("from"), Names{});
}

TEST(Entries, DirectoriesAreMadeAsSpelled) {
  TempDir dir;
  dir.mkdir("Staging");
  // Unlike file opens, which reuse a case variant, a directory is created with exactly the given
  // spelling beside Staging.
  ASSERT_TRUE(makeExactDirectory(dir / "staging"));
  EXPECT_EQ(dir.list(), (Names{"Staging", "staging"}));
  EXPECT_TRUE(makeExactDirectory(dir / "staging")) << "made already";
  ASSERT_EQ(::symlink((dir / "Staging").c_str(), (dir / "link").c_str()), 0);
  // A link to a directory does not count as the directory already being there.
  EXPECT_FALSE(makeExactDirectory(dir / "link"));
  EXPECT_EQ(errno, EEXIST);
  dir.write("staging/x", "");
  // Removal is refused while the directory holds an entry.
  EXPECT_FALSE(removeEmptyDirectory(dir / "staging"));
  EXPECT_TRUE(removeEmptyDirectory(dir / "Staging"));
}

}  // namespace
}  // namespace norva::platform
