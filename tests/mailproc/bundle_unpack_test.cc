#include "mailproc/bundle_unpack.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/names.h"
#include "tests/mailproc/bundle_fixture.h"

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
  ~BundleUnpackTest() override { ::unsetenv("UNPACK_EXIT"); }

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
    unpackBundle(path, entry);
  }

  std::string calls() const { return readFile(sys.file("calls")); }
  std::string dir(const std::string& path) const { return path.substr(0, path.size() - 1); }
};

TEST_F(BundleUnpackTest, ABundleIsUnpackedAndDeletedWhenPacketsCameOut) {
  std::string path = bundle("00000063.mo3", kZipHead + std::string(3000, 'x'));
  const int64_t mtime = 1700000000;  // 14 Nov 2023 22:13:20 UTC
  struct utimbuf times = {static_cast<time_t>(mtime), static_cast<time_t>(mtime)};
  ASSERT_EQ(::utime(path.c_str(), &times), 0);

  unpack(path);
  EXPECT_EQ(list(inbound()), (Names{"0001abcd.pkt"}));
  EXPECT_EQ(calls(), dir(inbound()) + "|" + path + " " + dir(inbound()) + "\n");
  EXPECT_TRUE(logHas("Decompressing " + path + " (ZIP)")) << log();
  platform::LocalTime t = platform::localTime(mtime);
  const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // 3044 bytes are 3k rounded; the line starts with code page 437 bytes.
  std::string line = format("              \300\304 3k, %d-%s-%d %d:%02d", t.day,
                            months[t.month - 1], t.year, t.hour, t.minute);
  EXPECT_TRUE(logHas(line)) << log();

  // A tiny bundle shows at least 1k; a BCL file alone counts as output too.
  std::filesystem::remove(sys.file("payload/0001abcd.pkt"));
  writeFile(sys.file("payload/00010002.bcl"), "bcl");
  path = bundle("00000063.tu0", std::string("PK\x03\x04", 4));
  unpack(path);
  EXPECT_TRUE(logHas("\300\304 1k, ")) << log();
  EXPECT_EQ(list(inbound()), (Names{"00010002.bcl", "0001abcd.pkt"}));
}

TEST_F(BundleUnpackTest, AFailedUnpackRemovesItsPacketsAndKeepsTheBundle) {
  writeFile(sys.file("payload/0002abcd.PKT"), "half a packet");
  writeFile(sys.file("payload/00010002.bcl"), "bcl");
  ::setenv("UNPACK_EXIT", "1", 1);
  std::string path = bundle("00000063.we1");
  unpack(path);
  EXPECT_TRUE(logHas("Archiving utility for ZIP method reported errorlevel 1"));
  EXPECT_TRUE(logHas("Cannot unpack bundle " + path)) << log();
  // Every "*.PKT" goes (either case); the bundle and other files stay.
  EXPECT_EQ(list(inbound()), (Names{"00000063.we1", "00010002.bcl"}));
}

TEST_F(BundleUnpackTest, NamesWithABackslashAreNeverTakenAsPaths) {
  // An unpacker may keep "..\\evil.pkt" from a bundle as one file name;
  // read as a path it would name a file outside the inbound directory.
  writeFile(sys.file("evil.pkt"), "outside");
  writeFile(sys.file("payload/..\\evil.pkt"), "from the bundle");
  ::setenv("UNPACK_EXIT", "1", 1);
  std::string path = bundle("00000063.we2");
  unpack(path);
  EXPECT_EQ(readFile(sys.file("evil.pkt")), "outside") << "the clean-up left it alone";
  ::setenv("UNPACK_EXIT", "0", 1);
  std::filesystem::remove_all(inbound());
  std::filesystem::create_directories(inbound());
  path = bundle("00000063.we3");
  unpack(path);
  EXPECT_EQ(list(inbound()), (Names{"..\\evil.pkt", "0001abcd.pkt"})) << log();
  EXPECT_EQ(readFile(sys.file("evil.pkt")), "outside");
}

TEST_F(BundleUnpackTest, ABundleWithoutPacketsStays) {
  std::filesystem::remove(sys.file("payload/0001abcd.pkt"));
  writeFile(sys.file("payload/readme.txt"), "no mail");
  std::string path = bundle("00000063.fr2");
  unpack(path);
  EXPECT_TRUE(logHas("No PKT or BCL file(s) found after unZIPing file " + path)) << log();
  EXPECT_EQ(list(inbound()), (Names{"00000063.fr2", "readme.txt"}));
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
    setCommand(config().unArc16[7], c.gus);
    std::string path = bundle("00000063.sa0", c.bytes);
    unpack(path);
    std::string message = c.message;
    if (size_t at = message.find("%s"); at != std::string::npos) message.replace(at, 2, path);
    EXPECT_TRUE(logHas(message)) << log();
    EXPECT_EQ(list(inbound()), c.unpacked ? Names{"0001abcd.pkt"} : Names{"00000063.sa0"});
  }

  // A configured command that is not installed.
  setCommand(config().unArc16[kArcZIP], "nounzip -o");
  std::string path = bundle("00000063.su0");
  unpack(path);
  EXPECT_TRUE(logHas("nounzip -o not found"));
  EXPECT_TRUE(logHas("Archive decompression program for ZIP method not found"));
  EXPECT_TRUE(platform::fileExists(path));

  // A file that cannot be read is left alone without a word.
  std::string before = log();
  path = bundle("00000063.su1", "P");
  unpack(path);
  EXPECT_EQ(log(), before);
  EXPECT_TRUE(platform::fileExists(path));
}

TEST_F(BundleUnpackTest, PreAndPostCommandsZooAndUc2) {
  setCommand(config().preUnarc16, "recorder pre %a %f");
  setCommand(config().postUnarc16, "recorder post %a %f");
  std::string path = bundle("00000063.mo0");
  unpack(path);
  const std::string in = dir(inbound());
  const std::string here = in;  // every program runs in the inbound directory
  EXPECT_EQ(calls(), here + "|pre " + path + " " + in + "\n" +  //
                         here + "|" + path + " " + in + "\n" +  //
                         here + "|post " + path + " " + in + "\n");
  EXPECT_TRUE(logHas("Executing " + tools() + "recorder pre " + path + " " + in)) << log();

  // ZOO extracts into the current directory: the program runs in the
  // inbound directory with an empty target.
  setCommand(config().preUnarc16, "");
  setCommand(config().postUnarc16, "");
  setCommand(config().unArc16[kArcZOO], "recorder %a");
  std::filesystem::remove(sys.file("calls"));
  std::string zoo = std::string(20, 'Z') + "\xdc\xa7\xc4\xfd" + std::string(20, '\0');
  path = bundle("00000063.mo1", zoo);
  unpack(path);
  EXPECT_EQ(calls(), in + "|" + path + "\n");

  // UC2 gets "#" in front of the target.
  setCommand(config().unArc16Ext[0], "recorder e %a %f");
  std::filesystem::remove(sys.file("calls"));
  path = bundle("00000063.mo2", std::string("UC2\x1a", 4) + std::string(30, 'u'));
  unpack(path);
  EXPECT_EQ(calls(), here + "|e " + path + " #" + in + "\n");
}

}  // namespace
}  // namespace norva
