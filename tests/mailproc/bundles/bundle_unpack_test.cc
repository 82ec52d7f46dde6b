#include "mailproc/bundles/bundle_unpack.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/run.h"
#include "mailproc/toss/toss_command.h"
#include "platform/clock.h"
#include "platform/faults.h"
#include "platform/names.h"
#include "tests/support/bundle_test.h"

namespace norva {
namespace {

using test::readFile;
using test::writeFile;
using Names = std::vector<std::string>;

const std::string kZipHead = std::string("PK\x03\x04", 4) + std::string(40, 'z');

class BundleUnpackTest : public test::BundleTest {
 protected:
  BundleUnpackTest() {
    // A stand-in unpacker: "unpacker <bundle> <target>" records its call and
    // copies the files of the fixture directory "payload/" into the target.
    std::filesystem::create_directories(sys.file("payload"));
    tool("unpacker", "echo \"$PWD|$*\" >> " + sys.file("calls") + "\ncp -r " + sys.file("payload") +
                         "/. \"$2\"/ 2>/dev/null\nexit ${UNPACK_EXIT:-0}\n");
    tool("recorder", "echo \"$PWD|$*\" >> " + sys.file("calls") + "\n");
    setCommand(config().unArc16[kArcZIP], "unpacker %a %f");
    writeFile(sys.file("payload/0001abcd.pkt"), "packet one");
  }
  ~BundleUnpackTest() override {
    ::unsetenv("UNPACK_EXIT");
    ::unsetenv("NORVA_UNPACK_LIMIT");
  }

  // A bundle in the inbound directory; returns its path.
  std::string bundle(const std::string& name, const std::string& bytes = kZipHead) {
    writeFile(inbound() + name, bytes);
    return inbound() + name;
  }

  void unpack(const std::string& path) {
    platform::DirEntry entry;
    for (const platform::DirEntry& e : platform::findFiles(inbound(), platform::baseNameOf(path))) {
      entry = e;
    }
    if (!unpackBundle(path, entry)) workFailed = true;
  }
  void finishStaged() {
    if (!finishStagedBundles(inbound())) workFailed = true;
  }

  std::string calls() const { return readFile(sys.file("calls")); }
  std::string dir(const std::string& path) const { return path.substr(0, path.size() - 1); }
  // The staging directory of a bundle and the unpacker's target in it.
  std::string staging(const std::string& name) const {
    return inbound() + ".norva-unpack/" + name + "/";
  }
  std::string members(const std::string& name) const { return staging(name) + "members"; }

  // What a toss does with the loose packets: each "*.pkt" of the inbound
  // directory is read (into tossed) and deleted.
  void tossLoosePackets() {
    for (const platform::DirEntry& e : platform::findFiles(inbound(), "*.PKT")) {
      tossed.push_back(readFile(inbound() + e.name));
      std::filesystem::remove(inbound() + e.name);
    }
  }
  // The next toss run: staged bundles finished, loose packets, then each
  // bundle unpacked and its packets tossed.
  void nextRun() {
    finishStaged();
    tossLoosePackets();
    for (const InboundBundle& b : collectInboundBundles(inbound())) {
      if (!unpackBundle(b.path, b.entry)) workFailed = true;
      tossLoosePackets();
    }
  }
  std::vector<std::string> tossed;
  // An unpack or a hand-over returned a failure the run would go on after.
  bool workFailed = false;
};

TEST_F(BundleUnpackTest, ABundleIsUnpackedInItsOwnDirectoryAndDeletedWhenPacketsCameOut) {
  std::string path = bundle("00000063.mo3", kZipHead + std::string(3000, 'x'));
  const int64_t mtime = 1700000000;  // 14 Nov 2023 22:13:20 UTC
  struct utimbuf times = {static_cast<time_t>(mtime), static_cast<time_t>(mtime)};
  ASSERT_EQ(::utime(path.c_str(), &times), 0);

  unpack(path);
  // Only the packet is left: the staging directory is gone.
  EXPECT_EQ(list(inbound()), (Names{"0001abcd.pkt"}));
  EXPECT_EQ(readFile(inbound() + "0001abcd.pkt"), "packet one");
  // The unpacker runs in its staging directory and unpacks into it.
  EXPECT_EQ(calls(), members("00000063.mo3") + "|" + path + " .\n");
  EXPECT_TRUE(logHas("Decompressing " + path + " (ZIP)")) << log();
  platform::LocalTime t = platform::localTime(mtime);
  const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // 3044 bytes are 3k rounded; the line starts with the code page 437
  // characters 192 and 196, written to the log in UTF-8.
  std::string line = format("              \u2514\u2500 3k, %d-%s-%d %d:%02d", t.day,
                            months[t.month - 1], t.year, t.hour, t.minute);
  EXPECT_TRUE(logHas(line)) << log();
  EXPECT_FALSE(workFailed);

  // A tiny bundle shows at least 1k; a BCL file alone counts as output too.
  std::filesystem::remove(sys.file("payload/0001abcd.pkt"));
  writeFile(sys.file("payload/00010002.bcl"), "bcl");
  path = bundle("00000063.tu0", std::string("PK\x03\x04", 4));
  unpack(path);
  EXPECT_TRUE(logHas("\u2514\u2500 1k, ")) << log();
  EXPECT_EQ(list(inbound()), (Names{"00010002.bcl", "0001abcd.pkt"}));
}

TEST_F(BundleUnpackTest, AFailedUnpackLeavesTheInboundAsItWasAndEndsWithErrorlevel1) {
  // A packet waiting in the inbound directory is no part of the bundle.
  writeFile(inbound() + "0003abcd.PKT", "waiting");
  writeFile(sys.file("payload/0002abcd.PKT"), "half a packet");
  writeFile(sys.file("payload/00010002.bcl"), "bcl");
  ::setenv("UNPACK_EXIT", "1", 1);
  std::string path = bundle("00000063.we1");
  unpack(path);
  EXPECT_TRUE(logHas("Archiving utility for ZIP method reported errorlevel 1"));
  EXPECT_TRUE(logHas("Cannot unpack bundle " + path)) << log();
  EXPECT_TRUE(workFailed);
  // Nothing the unpacker wrote reaches the inbound directory; the bundle
  // stays with a note of the failure beside the staging directories.
  EXPECT_EQ(list(inbound()), (Names{".norva-unpack", "00000063.we1", "0003abcd.PKT"}));
  EXPECT_EQ(list(inbound() + ".norva-unpack"), (Names{"00000063.we1.failed"}));
  EXPECT_EQ(readFile(inbound() + "0003abcd.PKT"), "waiting");
}

TEST_F(BundleUnpackTest, AnUnpackerThatFailsTwiceOnTheSameBundleSetsItAsideOnce) {
  ::setenv("UNPACK_EXIT", "2", 1);
  std::string path = bundle("00000063.we1");
  unpack(path);
  EXPECT_TRUE(platform::fileExists(path));
  // A new bundle of the same name is another file: its first failure.
  std::filesystem::remove(path);
  path = bundle("00000063.we1", kZipHead + "other");
  unpack(path);
  EXPECT_TRUE(platform::fileExists(path)) << log();
  EXPECT_FALSE(logHas("set aside")) << log();
  // The same file fails again: set aside, the note goes.
  unpack(path);
  EXPECT_TRUE(
      logHas("Bundle " + path + " set aside as " + path + ".bad: its unpacker failed on it twice"))
      << log();
  EXPECT_EQ(list(inbound()), (Names{"00000063.we1.bad"}));
  EXPECT_TRUE(collectInboundBundles(inbound()).empty());

  // A second bad bundle of that name never replaces the first one.
  path = bundle("00000063.we1", kZipHead + "third");
  unpack(path);
  unpack(path);
  EXPECT_EQ(list(inbound()), (Names{"00000063.we1.1.bad", "00000063.we1.bad"}));
  EXPECT_EQ(readFile(inbound() + "00000063.we1.bad"), kZipHead + "other");

  // A note whose bundle is gone is dropped by the next toss.
  path = bundle("00000063.we2");
  unpack(path);
  std::filesystem::remove(path);
  finishStaged();
  EXPECT_EQ(list(inbound()), (Names{"00000063.we1.1.bad", "00000063.we1.bad"}));
}

TEST_F(BundleUnpackTest, AnUnpackerThatIsMissingLeavesTheBundleForTheNextRun) {
  // Not the bundle's fault: it stays, however often that happens.
  setCommand(config().unArc16[kArcZIP], "nounzip -o");
  std::string path = bundle("00000063.su0");
  for (int i = 0; i < 3; ++i) unpack(path);
  EXPECT_TRUE(logHas("nounzip -o not found"));
  EXPECT_TRUE(logHas("Archive decompression program for ZIP method not found"));
  EXPECT_EQ(list(inbound()), (Names{"00000063.su0"}));
  EXPECT_TRUE(workFailed);
}

TEST_F(BundleUnpackTest, NamesWithABackslashAreNeverTakenAsPaths) {
  // An unpacker may keep "..\\evil.pkt" from a bundle as one file name;
  // read as a path it would name a file outside the inbound directory.
  writeFile(sys.file("evil.pkt"), "outside");
  writeFile(inbound() + "evil.pkt", "waiting");
  writeFile(sys.file("payload/..\\evil.pkt"), "from the bundle");
  ::setenv("UNPACK_EXIT", "1", 1);
  std::string path = bundle("00000063.we2");
  unpack(path);
  EXPECT_EQ(readFile(sys.file("evil.pkt")), "outside") << "the clean-up left it alone";
  ::setenv("UNPACK_EXIT", "0", 1);
  std::filesystem::remove(path);
  finishStaged();
  path = bundle("00000063.we3");
  unpack(path);
  // The member gets a fresh name of the inbound directory's kind.
  std::map<std::string, std::string> contents;
  for (const std::string& name : list(inbound())) contents[readFile(inbound() + name)] = name;
  EXPECT_EQ(contents.size(), 3u) << log();
  EXPECT_EQ(contents["packet one"], "0001abcd.pkt");
  EXPECT_EQ(contents["waiting"], "evil.pkt");
  EXPECT_TRUE(contents["from the bundle"].ends_with(".pkt")) << contents["from the bundle"];
  EXPECT_EQ(contents["from the bundle"].size(), 12u);
  EXPECT_EQ(readFile(sys.file("evil.pkt")), "outside");
}

TEST_F(BundleUnpackTest, AMemberNeverReplacesAFileWaitingInTheInbound) {
  struct Case {
    const char* waiting;  // the name of the packet that waits
  } cases[] = {{"0001abcd.pkt"}, {"0001ABCD.PKT"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.waiting);
    std::filesystem::remove_all(inbound());
    std::filesystem::create_directories(inbound());
    tossed.clear();
    writeFile(inbound() + c.waiting, "another link's packet");
    std::string path = bundle("00000063.th0");
    unpack(path);
    EXPECT_EQ(readFile(inbound() + c.waiting), "another link's packet");
    EXPECT_EQ(list(inbound()).size(), 2u) << log();
    EXPECT_TRUE(logHas("Bundle " + path + ": 0001abcd.pkt renamed to ")) << log();
    // Both are tossed.
    tossLoosePackets();
    std::sort(tossed.begin(), tossed.end());
    EXPECT_EQ(tossed, (Names{"another link's packet", "packet one"}));
  }
}

TEST_F(BundleUnpackTest, WhatIsNotARegularPacketIsRemovedUnopened) {
  // Outside the inbound directory: a directory with a packet.
  std::filesystem::create_directories(sys.file("outside"));
  writeFile(sys.file("outside/elsewhere.pkt"), "not for the toss");
  std::filesystem::remove(sys.file("payload/0001abcd.pkt"));
  const std::string out = sys.file("outside");
  tool("unpacker",
       "cd \"$2\" && printf 'packet one' > 0001abcd.pkt && "
       "ln -s " +
           out + "/elsewhere.pkt link.pkt && ln -s " + out +
           " linkdir.pkt && "
           "ln " +
           out +
           "/elsewhere.pkt hard.pkt && mkfifo fifo.pkt && "
           "mkdir -p sub.pkt/deeper && ln -s " +
           out +
           " sub.pkt/deeper/up && "
           "printf x > sub.pkt/inner.pkt && chmod 0 sub.pkt && "
           "printf t > readme.txt && printf u > 0001abcd.pkt.txt && "
           "printf r > 0002abcd.PKT && chmod 0444 0002abcd.PKT\n");
  std::string path = bundle("00000063.sa0");
  unpack(path);
  EXPECT_EQ(list(inbound()), (Names{"0001abcd.pkt", "0002abcd.PKT"})) << log();
  // A member restored read-only would be skipped by the toss for ever.
  struct stat st;
  ASSERT_EQ(::stat((inbound() + "0002abcd.PKT").c_str(), &st), 0);
  EXPECT_NE(st.st_mode & S_IWUSR, 0u);
  // Nothing outside was touched, followed or removed.
  EXPECT_EQ(list(out), (Names{"elsewhere.pkt"}));
  EXPECT_EQ(readFile(out + "/elsewhere.pkt"), "not for the toss");
  for (const char* line : {"link.pkt is not a regular file (a symbolic link)",
                           "linkdir.pkt is not a regular file (a symbolic link)",
                           "hard.pkt is not a regular file (a file with other names)",
                           "fifo.pkt is not a regular file (a device, FIFO or socket)",
                           "sub.pkt is not a regular file (a directory)"}) {
    EXPECT_TRUE(logHas("Bundle " + path + ": " + std::string(line) + "; removed unopened"))
        << line << "\n"
        << log();
  }
  EXPECT_TRUE(logHas("Bundle " + path + ": 2 file(s) that are not PKT or BCL files deleted"));
}

TEST_F(BundleUnpackTest, ABundleWithoutPacketsIsSetAsideOnce) {
  std::filesystem::remove(sys.file("payload/0001abcd.pkt"));
  writeFile(sys.file("payload/readme.txt"), "no mail");
  std::string path = bundle("00000063.fr2");
  unpack(path);
  EXPECT_TRUE(logHas("No PKT or BCL file(s) found after unZIPing file " + path)) << log();
  EXPECT_TRUE(
      logHas("Bundle " + path + " set aside as " + path + ".bad: it holds no PKT or BCL file"));
  EXPECT_EQ(list(inbound()), (Names{"00000063.fr2.bad"}));
  EXPECT_TRUE(collectInboundBundles(inbound()).empty());
}

TEST_F(BundleUnpackTest, WhatABundleUnpacksIsBoundedWhileTheUnpackerRuns) {
  struct Case {
    const char* label;
    std::string script;  // the unpacker; "$2" is its target
  } cases[] = {
      // A zip bomb: one member far beyond the bound (exec: the watched
      // process is the writer itself).
      {"one huge member", "exec head -c 400000000 /dev/zero > \"$2\"/bomb.pkt\n"},
      // Many members, each small: the count is bounded too.
      {"a flood of empty files",
       "i=0\nwhile [ $i -lt 100000 ]; do : > \"$2\"/f$i.pkt; i=$((i+1)); done\n"},
  };
  ::setenv("NORVA_UNPACK_LIMIT", "1000000", 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::filesystem::remove_all(inbound());
    std::filesystem::create_directories(inbound());
    tool("unpacker", c.script);
    std::string path = bundle("00000063.mo5");
    unpack(path);
    EXPECT_TRUE(logHas(
        "Bundle " + path +
        " unpacks to more than 1000000 bytes (NORVA_UNPACK_LIMIT): its unpacker was stopped"))
        << log();
    EXPECT_TRUE(logHas("Cannot unpack bundle " + path));
    EXPECT_TRUE(logHas("Bundle " + path + " set aside as " + path +
                       ".bad: it unpacks to more than 1000000 bytes"));
    EXPECT_EQ(list(inbound()), (Names{"00000063.mo5.bad"}));
    EXPECT_TRUE(workFailed);
  }
}

// The bound is the limit itself: a bundle a little under it is unpacked,
// one a byte over it is set aside, even when the unpacker is done before
// the watch first looks.
TEST_F(BundleUnpackTest, TheUnpackLimitHoldsToTheByte) {
  constexpr uint64_t kLimit = 1048576;
  ::setenv("NORVA_UNPACK_LIMIT", std::to_string(kLimit).c_str(), 1);
  struct Case {
    const char* label;
    uint64_t size;  // of the one packet in the bundle
    bool unpacked;
  } cases[] = {
      // A whole block under it: the bound counts the blocks a file takes.
      {"under the limit", kLimit - 4096, true},
      {"a byte over the limit", kLimit + 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::filesystem::remove_all(inbound());
    std::filesystem::create_directories(inbound());
    writeFile(sys.file("payload/0001abcd.pkt"), std::string(c.size, 'p'));
    const std::string path = bundle("00000063.mo5");
    workFailed = false;
    unpack(path);
    if (c.unpacked) {
      EXPECT_EQ(list(inbound()), (Names{"0001abcd.pkt"})) << log();
      EXPECT_EQ(std::filesystem::file_size(inbound() + "0001abcd.pkt"), c.size);
      EXPECT_FALSE(workFailed);
    } else {
      EXPECT_TRUE(logHas("Bundle " + path + " unpacks to more than 1048576 bytes")) << log();
      EXPECT_EQ(list(inbound()), (Names{"00000063.mo5.bad"}));
      EXPECT_TRUE(workFailed);
    }
  }
}

// An unpacker that leaves the writing to a helper of its own: the helper
// is stopped with it and writes nothing after the bundle is set aside.
TEST_F(BundleUnpackTest, TheUnpackersHelpersAreStoppedWithIt) {
  ::setenv("NORVA_UNPACK_LIMIT", "1000000", 1);
  // The helper writes 20 MB, then waits (the same process).
  tool("unpacker", "(head -c 20000000 /dev/zero > \"$2\"/bomb.pkt; exec sleep 600) &\necho $! > " +
                       sys.file("helper.pid") + "\nwait\n");
  const std::string path = bundle("00000063.mo5");
  unpack(path);
  EXPECT_TRUE(logHas("Bundle " + path + " unpacks to more than 1000000 bytes")) << log();
  EXPECT_EQ(list(inbound()), (Names{"00000063.mo5.bad"}));
  const pid_t helper = static_cast<pid_t>(std::atol(readFile(sys.file("helper.pid")).c_str()));
  ASSERT_GT(helper, 0);
  // Gone, or a zombie its new parent has not collected yet; a SIGKILL takes
  // effect soon after it is sent.
  bool ended = false;
  for (int i = 0; i < 2000 && !ended; ++i) {
    const std::string stat = readFile("/proc/" + std::to_string(helper) + "/stat");
    const size_t close = stat.rfind(')');
    ended = close == std::string::npos || stat.substr(close + 2, 1) == "Z";
    if (!ended) ::usleep(1000);
  }
  EXPECT_TRUE(ended) << "the helper outlived the unpacker";
  EXPECT_FALSE(std::filesystem::exists(staging("00000063.mo5"))) << "nothing written after";
}

TEST_F(BundleUnpackTest, TheUnpackLimitComesFromTheEnvironment) {
  struct Case {
    const char* value;  // nullptr: unset
    uint64_t limit;
    bool logged;
  } cases[] = {
      {nullptr, uint64_t{256} << 20, false},
      {"", uint64_t{256} << 20, false},
      {"1048576", 1048576, false},
      {"0", 0, false},
      {"12k", uint64_t{256} << 20, true},
      {"-5", uint64_t{256} << 20, true},
      {"99999999999999999999999", uint64_t{256} << 20, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "unset");
    if (c.value) {
      ::setenv("NORVA_UNPACK_LIMIT", c.value, 1);
    } else {
      ::unsetenv("NORVA_UNPACK_LIMIT");
    }
    EXPECT_EQ(unpackLimit(), c.limit);
    EXPECT_EQ(logHas(std::string("NORVA_UNPACK_LIMIT is not a number of bytes (") +
                     (c.value ? c.value : "") + ")"),
              c.logged);
  }
}

// The states a crash leaves between the steps of an unpack; each time the
// next run tosses each packet of the bundle exactly once and leaves the
// inbound directory empty.
TEST_F(BundleUnpackTest, ACrashAtAnyStepNeitherLosesNorDoublesAPacket) {
  writeFile(sys.file("payload/0002abcd.pkt"), "packet two");
  const std::string name = "00000063.mo0";
  struct Case {
    const char* label;
    bool bundleInInbound;  // else: inside its staging directory
    bool stagingExists;
    Names inMembers;   // members not yet handed over
    Names inInbound;   // packets already in the inbound directory
    std::string half;  // a member cut short by the crash
  } cases[] = {
      {"staging directory made", true, true, {}, {}, ""},
      {"unpacker cut short", true, true, {"0001abcd.pkt"}, {}, "pack"},
      {"members checked and synced", true, true, {"0001abcd.pkt", "0002abcd.pkt"}, {}, ""},
      {"committed: the bundle moved in", false, true, {"0001abcd.pkt", "0002abcd.pkt"}, {}, ""},
      {"one packet handed over", false, true, {"0002abcd.pkt"}, {"0001abcd.pkt"}, ""},
      {"both handed over", false, true, {}, {"0001abcd.pkt", "0002abcd.pkt"}, ""},
      {"bundle deleted", false, false, {}, {"0001abcd.pkt", "0002abcd.pkt"}, ""},
  };
  const std::map<std::string, std::string> payload = {{"0001abcd.pkt", "packet one"},
                                                      {"0002abcd.pkt", "packet two"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::filesystem::remove_all(inbound());
    std::filesystem::create_directories(inbound());
    tossed.clear();
    if (c.stagingExists || !c.bundleInInbound) std::filesystem::create_directories(members(name));
    if (c.bundleInInbound) {
      bundle(name);
    } else if (c.stagingExists) {
      writeFile(staging(name) + name, kZipHead);
    }
    for (const std::string& m : c.inMembers) writeFile(members(name) + "/" + m, payload.at(m));
    if (!c.half.empty()) writeFile(members(name) + "/0002abcd.pkt", c.half);
    for (const std::string& p : c.inInbound) writeFile(inbound() + p, payload.at(p));

    nextRun();
    std::sort(tossed.begin(), tossed.end());
    EXPECT_EQ(tossed, (Names{"packet one", "packet two"})) << log();
    EXPECT_EQ(list(inbound()), Names{}) << log();
  }
}

TEST_F(BundleUnpackTest, PacketsThatCannotBeMadeDurableKeepTheBundleForTheNextRun) {
  writeFile(inbound() + "0003abcd.pkt", "waiting");
  std::string path = bundle("00000063.mo0");
  {
    platform::faults::ScopedFaults failing(platform::faults::FaultPlan::failingSync("/members/"));
    unpack(path);
  }
  EXPECT_TRUE(logHas("Cannot unpack bundle " + path + ": cannot sync ")) << log();
  EXPECT_TRUE(workFailed);
  // Nothing was handed over and nothing counts against the bundle.
  EXPECT_EQ(list(inbound()), (Names{"00000063.mo0", "0003abcd.pkt"}));
  nextRun();
  std::sort(tossed.begin(), tossed.end());
  EXPECT_EQ(tossed, (Names{"packet one", "waiting"}));
  EXPECT_EQ(list(inbound()), Names{});
}

TEST_F(BundleUnpackTest, AStagedBundleOfTheSameNameIsHandedOverFirst) {
  // A hand-over that failed left a committed staging directory; a new
  // bundle of that name waits until it is done.
  const std::string name = "00000063.mo0";
  std::filesystem::create_directories(members(name));
  writeFile(staging(name) + name, kZipHead);
  writeFile(members(name) + "/0009abcd.pkt", "staged");
  std::string path = bundle(name);
  unpack(path);
  EXPECT_TRUE(logHas("Bundle " + path +
                     " waits: the packets of an earlier bundle of that name "
                     "are not handed over yet"))
      << log();
  EXPECT_TRUE(platform::fileExists(path));
  nextRun();
  std::sort(tossed.begin(), tossed.end());
  EXPECT_EQ(tossed, (Names{"packet one", "staged"}));
  EXPECT_TRUE(logHas("Finishing the interrupted unpack of bundle " + path)) << log();
  EXPECT_EQ(list(inbound()), Names{});
}

TEST_F(BundleUnpackTest, MissingCommandsAndTheGeneralUnpackShell) {
  const std::string arj = std::string("\x60\xea", 2) + std::string(40, 'a');
  const std::string unknown(40, 'u');
  struct Case {
    const char* label;
    std::string bytes;
    std::string gus;
    std::string message;  // "%s" stands for the bundle path
    bool unpacked;
  } cases[] = {
      {"no ARJ command, no GUS", arj, "",
       "Archive decompression program for ARJ method not defined", false},
      {"unrecognised, no GUS", unknown, "", "Unknown archiving utility used for %s", false},
      {"no ARJ command: GUS", arj, "unpacker %a %f", "Decompressing %s (GUS)", true},
      {"unrecognised: GUS", unknown, "unpacker %a %f", "Decompressing %s (GUS)", true},
      {"GUS not installed", unknown, "gus.exe",
       "Archive decompression program for GUS method not found", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::filesystem::remove_all(inbound());
    std::filesystem::create_directories(inbound());
    workFailed = false;
    const size_t logged = log().size();
    setCommand(config().unArc16[7], c.gus);
    std::string path = bundle("00000063.sa0", c.bytes);
    unpack(path);
    std::string message = c.message;
    if (size_t at = message.find("%s"); at != std::string::npos) message.replace(at, 2, path);
    EXPECT_TRUE(logHas(message)) << log();
    EXPECT_EQ(list(inbound()), c.unpacked ? Names{"0001abcd.pkt"} : Names{"00000063.sa0"});
    EXPECT_EQ(workFailed, !c.unpacked);
    // Every failure names the bundle.
    const bool named = log().find("Cannot unpack bundle " + path, logged) != std::string::npos;
    EXPECT_EQ(named, !c.unpacked) << log();
  }

  // A file that cannot be read is left alone without a word.
  std::string before = log();
  std::string path = bundle("00000063.su1", "P");
  unpack(path);
  EXPECT_EQ(log(), before);
  EXPECT_TRUE(platform::fileExists(path));
}

TEST_F(BundleUnpackTest, PreAndPostCommandsZooAndUc2) {
  setCommand(config().preUnarc16, "recorder pre %a %f");
  setCommand(config().postUnarc16, "recorder post %a %f");
  std::string path = bundle("00000063.mo0");
  unpack(path);
  // Every program runs in the staging directory and gets it as %f, ".".
  std::string in = members("00000063.mo0");
  EXPECT_EQ(calls(), in + "|pre " + path + " .\n" +  //
                         in + "|" + path + " .\n" +  //
                         in + "|post " + path + " .\n");
  EXPECT_TRUE(logHas("Executing " + tools() + "recorder pre " + path + " .")) << log();

  // ZOO extracts into the current directory: the program runs in the
  // staging directory with an empty target.
  setCommand(config().preUnarc16, "");
  setCommand(config().postUnarc16, "");
  setCommand(config().unArc16[kArcZOO], "recorder %a");
  std::filesystem::remove(sys.file("calls"));
  std::string zoo = std::string(20, 'Z') + "\xdc\xa7\xc4\xfd" + std::string(20, '\0');
  path = bundle("00000063.mo1", zoo);
  unpack(path);
  in = members("00000063.mo1");
  EXPECT_EQ(calls(), in + "|" + path + "\n");

  // UC2 gets "#" in front of the target.
  setCommand(config().unArc16Ext[0], "recorder e %a %f");
  std::filesystem::remove(sys.file("calls"));
  path = bundle("00000063.mo2", std::string("UC2\x1a", 4) + std::string(30, 'u'));
  unpack(path);
  in = members("00000063.mo2");
  EXPECT_EQ(calls(), in + "|e " + path + " #.\n");
}

}  // namespace
}  // namespace norva
