/*
 * Tests the BCL services in a scratch system directory. writeBcl sends one node its list, and
 * autoBcl sends lists to the nodes that are due and stamps them in the node file. receiveBcls
 * takes uplink lists from the inbound directory into the system directory and records their names
 * in the configuration, and UplinkBcl reads the list an uplink names. The fixture replaces the ZIP
 * packer with a shell script. The script logs each member name to 'members' and appends the member
 * to a bundle that starts with a ZIP signature, so the list can be read back after those 4 bytes.
 * Results are checked through the directories, the saved node and configuration files, and the
 * log.
 */
#include "mailproc/areamgr/bcl_services.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/config_file.h"
#include "common/le.h"
#include "common/system_file.h"
#include "mailproc/areamgr/uplink_area_list.h"
#include "mailproc/tables/node_table.h"
#include "platform/faults.h"
#include "tests/support/area_links.h"
#include "tests/support/bundle_test.h"
#include "tests/support/run_scope.h"

namespace norva {
namespace {

namespace fs = std::filesystem;
using areamgrtest::area;
using areamgrtest::kGroupA;
using areamgrtest::kGroupB;
using test::readFile;
using test::writeFile;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Names = std::vector<std::string>;

// The own AKA, which is the origin of the lists written.
const NodeAddress kOwn{2, 250, 1, 0};
const NodeAddress kPeer{2, 250, 2, 0};    // bundles "0000ffff.*"
const NodeAddress kOther{2, 250, 3, 0};   // bundles "0000fffe.*"
const NodeAddress kUplink{2, 250, 9, 0};  // a BCL uplink
constexpr uint32_t kDay = 86400;

// A received BCL file laid out by hand: the header with origin, one entry
// per tag (description "Desc <tag>").
std::string handBcl(std::string_view origin, const std::vector<std::string>& tags) {
  std::string b("BCL\0NORVA", 9);
  b.resize(35, '\0');
  b += origin;
  // created at offset 86 is left zero, and flags 1 is written at 90.
  b.resize(90, '\0');
  b += std::string("\x01\0\0\0", 4);
  b.resize(350, '\0');
  for (const std::string& tag : tags) {
    const std::string description = "Desc " + tag;
    // For tag X the length is 10 + 2 + 7 + 1 = 20. It is written low byte first, so it must stay
    // below 65536.
    const size_t length = 10 + tag.size() + 1 + description.size() + 1 + 1;
    b += static_cast<char>(length);
    b += static_cast<char>(length >> 8);
    b += std::string("\x08\0\0\0\0\0\0\0", 8);
    b += tag + '\0' + description + '\0' + '\0';
  }
  return b;
}

// A tag and description pair, compared whole so that ElementsAre can match the entries.
struct ListedArea {
  std::string tag;
  std::string description;
  friend bool operator==(const ListedArea&, const ListedArea&) = default;
};

class BclServicesTest : public test::BundleTest {
 protected:
  BclServicesTest() {
    // A stand-in ZIP packer: records the member it got and appends it to
    // the bundle, which starts with a ZIP signature.
    tool("packer", "echo \"$2\" >> " + sys.file("members") +
                       "\n"
                       "[ -s \"$1\" ] || printf 'PK\\003\\004' > \"$1\"\n"
                       "cat \"$2\" >> \"$1\"\n");
    // Points the ZIP archiver command at the script.
    setCommand(config().arc16[kArcZIP], "packer");
    // ALPHA is in group A, BETA in group B, and GAMMA is in A but local. The first test expects a
    // node made by makeNode to get only ALPHA.
    test::writeAreaFile(sys.path(), config().maxExports,
                        {area("ALPHA", kGroupA, kAreaActive, "First area"),
                         area("BETA", kGroupB, kAreaActive, "Other group"),
                         area("GAMMA", kGroupA, kAreaActive | kAreaLocal, "Local")});
  }

  // Writes the node file, clears the session's tables and reloads them, so the services see
  // exactly these records. Call it before any service that looks nodes up.
  void nodes(const std::vector<NodeRecord>& records) {
    test::writeNodeFile(sys.path(), records);
    test::resetSessionTables(session());
    loadNodeTable(tables());
  }
  static NodeRecord bclNode(const NodeAddress& address, uint16_t days, uint32_t last) {
    NodeRecord node = test::makeNode(address);
    node.autoBclDays = days;
    node.lastBclDate = last;
    return node;
  }

  // The BCL file in a bundle made by the stand-in packer, read back.
  static std::vector<ListedArea> bclInBundle(const std::string& bundle, NodeAddress* origin) {
    const std::string bytes = readFile(bundle);
    // Strips the 4-byte signature the script wrote; the rest is the bytes of the appended member.
    EXPECT_EQ(bytes.substr(0, 4), std::string("PK\x03\x04"));
    const std::vector<uint8_t> file(bytes.begin() + 4, bytes.end());
    BclReader reader;
    std::vector<ListedArea> areas;
    if (!reader.open(file)) {
      ADD_FAILURE() << reader.error();
      return areas;
    }
    *origin = reader.origin();
    BclArea a;
    while (reader.next(a)) areas.push_back({a.tag, a.description});
    EXPECT_EQ(reader.error(), "");
    return areas;
  }

  // Sets the uplink in both the session's configuration and the saved NORVA.CFG, so both copies
  // agree before a test starts.
  void bclUplink(int index, const NodeAddress& address, std::string_view fileName,
                 uint8_t fileType = kUplinkFileBcl) {
    UplinkRecord& u = config().uplinks[index];
    u.address = address;
    setFieldText(u.fileName, fileName);
    u.fileType = fileType;
    sys.config.uplinks[index] = u;
    sys.save();
  }
  // The uplinks' fileName as NORVA.CFG holds it.
  std::string savedFileName(int index) const {
    Config saved{};
    EXPECT_EQ(loadConfigStrict(sys.file("NORVA.CFG"), saved), ConfigLoadResult::Ok);
    return std::string(fieldText(saved.uplinks[index].fileName));
  }
  // The name in the session's configuration, which can differ from the saved one when saving
  // fails.
  std::string fileName(int index) const {
    return std::string(fieldText(config().uplinks[index].fileName));
  }
  // Names in the system directory that end in ".BCL".
  Names systemBcls() const {
    Names names;
    for (const std::string& name : list(sys.path())) {
      // Only names ending in upper-case .BCL match.
      if (name.size() > 4 && name.substr(name.size() - 4) == ".BCL") names.push_back(name);
    }
    return names;
  }
};

TEST_F(BclServicesTest, WriteBclPutsTheNodesListIntoItsBundle) {
  nodes({test::makeNode(kPeer)});
  // writeBcl returns 0 on success; the list goes into the peer's mo0 bundle.
  ASSERT_EQ(writeBcl(session(), kOwn, kPeer, findNode(tables(), kPeer)), 0) << log();

  NodeAddress origin;
  EXPECT_THAT(bclInBundle(outbound() + "0000ffff.mo0", &origin),
              ElementsAre(ListedArea{"ALPHA", "First area"}));
  EXPECT_EQ(origin, kOwn);
  // The packer got the file under its final name; nothing waits.
  const std::string member = readFile(sys.file("members"));
  EXPECT_THAT(member, ::testing::MatchesRegex("[0-9A-F]{8}\\.BCL\n"));
  // Only the bundle and its flow file remain in the outbound.
  EXPECT_EQ(list(outbound()), (Names{"0000ffff.mo0", "00fa0002.flo"}));
}

TEST_F(BclServicesTest, ABclTheBundlerCannotTakeIsDeletedAndReported) {
  nodes({test::makeNode(kPeer)});
  tool("packer", "exit 3\n");
  // When the packer fails, writeBcl returns 1, the outbound stays empty and the failure is logged.
  EXPECT_EQ(writeBcl(session(), kOwn, kPeer, findNode(tables(), kPeer)), 1);
  EXPECT_TRUE(list(outbound()).empty()) << log();
  EXPECT_TRUE(logHas("BCL file for 2:250/2 not sent")) << log();
}

TEST_F(BclServicesTest, AutoBclSendsToDueNodesOnlyAndStampsThem) {
  // The fixture's run start: the stamped date must equal it.
  constexpr uint32_t kStart = 1700000000;
  NodeRecord off = bclNode({2, 250, 4, 0}, 0, 0);
  NodeRecord due = bclNode(kPeer, 7, kStart - 7 * kDay);
  NodeRecord early = bclNode(kOther, 7, kStart - 7 * kDay + 1);
  nodes({off, due, early});
  const std::vector<uint8_t> before = test::readBytes(sys.file("NORVA.NOD"));

  autoBcl(session());
  EXPECT_EQ(list(outbound()), (Names{"0000ffff.mo0", "00fa0002.flo"})) << log();
  const std::vector<NodeRecord> after = test::readNodeFile(sys.path());
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(after[1].lastBclDate, kStart);
  // The other records keep their stored bytes.
  const std::vector<uint8_t> now = test::readBytes(sys.file("NORVA.NOD"));
  // The offsets assume a 50-byte header before the records. Records 0 and 2 are compared byte for
  // byte, so only the due record may be rewritten.
  const size_t header = 50;
  for (size_t record : {0u, 2u}) {
    const size_t at = header + record * kNodeRecordSize;
    EXPECT_TRUE(
        std::equal(before.begin() + at, before.begin() + at + kNodeRecordSize, now.begin() + at))
        << record;
  }

  // Later in the same run (after the next bundle) nothing is due.
  autoBcl(session());
  // 13 bytes is one member line (8 hex digits, ".BCL" and a newline), so the second call sent
  // nothing.
  EXPECT_EQ(readFile(sys.file("members")).size(), 13u);
}

TEST_F(BclServicesTest, AutoBclWithNothingDueLeavesTheNodeFileAlone) {
  // kOther's last list is one day old against a 30-day interval, so it is not due.
  nodes({bclNode(kPeer, 0, 0), bclNode(kOther, 30, 1700000000 - kDay)});
  const std::string before = readFile(sys.file("NORVA.NOD"));
  autoBcl(session());
  EXPECT_TRUE(list(outbound()).empty());
  EXPECT_EQ(readFile(sys.file("NORVA.NOD")), before);
}

TEST_F(BclServicesTest, AnAutoBclThatCouldNotBeSentIsTriedAgain) {
  nodes({bclNode(kPeer, 7, 1)});
  tool("packer", "exit 3\n");
  const std::string before = readFile(sys.file("NORVA.NOD"));
  autoBcl(session());
  // The failed send leaves lastBclDate at 1 on disk and in the table, so a later run tries again.
  EXPECT_EQ(readFile(sys.file("NORVA.NOD")), before);
  EXPECT_TRUE(list(outbound()).empty());
  EXPECT_EQ(findNode(tables(), kPeer).lastBclDate, 1u);
}

TEST_F(BclServicesTest, AnAutoBclIsSentOncePerRunWhenTheNodeFileCannotBeWritten) {
  nodes({bclNode(kPeer, 7, 1)});
  platform::faults::ScopedFaults faults(platform::faults::FaultPlan::failingWrite("NORVA.NOD"));
  autoBcl(session());
  autoBcl(session());
  // The second call must not send again even though the stamp could not be saved, and the write
  // failure is logged.
  EXPECT_EQ(readFile(sys.file("members")).size(), 13u) << log();
  EXPECT_TRUE(logHas("NORVA.NOD")) << log();
}

TEST_F(BclServicesTest, ABclFromTheUplinkReplacesItsListAndTheConfigurationNamesIt) {
  bclUplink(3, kUplink, "OLD.BCL");
  writeFile(sys.file("OLD.BCL"), handBcl("2:250/9", {"OLDAREA"}));
  const std::string first = handBcl("2:250/9", {"NEWAREA"});
  // A lower-case .bcl name in the inbound is accepted.
  writeFile(inbound() + "abc.bcl", first);

  // receiveBcls returns how many files it took.
  EXPECT_EQ(receiveBcls(session()), 1) << log();
  const Names taken = systemBcls();
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_THAT(taken[0], ::testing::MatchesRegex("[0-9A-F]{8}\\.BCL"));
  EXPECT_EQ(readFile(sys.file(taken[0])), first);
  // The uplink now names the new system file, OLD.BCL is deleted and the inbound is empty.
  EXPECT_EQ(fileName(3), taken[0]);
  EXPECT_EQ(savedFileName(3), taken[0]);  // saved at once, not only at the run's end
  EXPECT_FALSE(fs::exists(sys.file("OLD.BCL")));
  EXPECT_TRUE(list(inbound()).empty());
  EXPECT_TRUE(logHas("New BCL file received from uplink 2:250/9")) << log();

  // A second list replaces the first, which is deleted.
  const std::string second = handBcl("2:250/9", {"NEWER"});
  writeFile(inbound() + "def.BCL", second);
  EXPECT_EQ(receiveBcls(session()), 1) << log();
  const Names now = systemBcls();
  ASSERT_EQ(now.size(), 1u);
  // The new list gets a different name from the one it replaces.
  EXPECT_NE(now[0], taken[0]);
  EXPECT_EQ(readFile(sys.file(now[0])), second);
  EXPECT_EQ(savedFileName(3), now[0]);

  UplinkBcl uplinkList;
  // UplinkBcl reads, from the system directory, the file that the uplink record names.
  ASSERT_TRUE(uplinkList.open(sys.path(), config().uplinks[3])) << uplinkList.error();
  std::string tag;
  std::string description;
  ASSERT_TRUE(uplinkList.next(tag, description));
  EXPECT_EQ(tag, "NEWER");
  EXPECT_EQ(description, "Desc NEWER");
  EXPECT_FALSE(uplinkList.next(tag, description));
  EXPECT_EQ(uplinkList.error(), "");
}

TEST_F(BclServicesTest, AFileNotFromABclUplinkStaysAsItIs) {
  bclUplink(0, kUplink, "OLD.BCL");
  // Uplink 0 takes BCL lists from 2:250/9; uplink 1, at 2:250/8, keeps a list of another file
  // type.
  bclUplink(1, {2, 250, 8, 0}, "LIST.TXT", kUplinkFileNameDescription);
  writeFile(sys.file("OLD.BCL"), handBcl("2:250/9", {"OLDAREA"}));
  struct Case {
    const char* name;
    std::string bytes;
  };
  const std::vector<Case> cases{
      {"from a system that is no uplink", handBcl("2:250/7", {"X"})},
      {"from a point of the uplink", handBcl("2:250/9.1", {"X"})},
      {"from an uplink whose list is no BCL", handBcl("2:250/8", {"X"})},
      {"a header one byte short", handBcl("2:250/9", {}).substr(0, 349)},
      {"no signature", "XCL" + handBcl("2:250/9", {"X"}).substr(3)},
      {"an origin that is no address", handBcl("2:250", {"X"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(inbound() + "00000001.BCL", c.bytes);
    // Each refused file stays in the inbound byte for byte, the count is 0, and uplink 0's name
    // and file are untouched.
    EXPECT_EQ(receiveBcls(session()), 0);
    EXPECT_EQ(list(inbound()), Names{"00000001.BCL"});
    EXPECT_EQ(readFile(inbound() + "00000001.BCL"), c.bytes);
    EXPECT_EQ(fileName(0), "OLD.BCL");
    EXPECT_EQ(savedFileName(0), "OLD.BCL");
    EXPECT_EQ(systemBcls(), Names{"OLD.BCL"});
    EXPECT_TRUE(logHas("00000001.BCL left in the inbound directory")) << log();
  }
}

TEST_F(BclServicesTest, APreviousListThatIsNoBclFileIsKept) {
  // A name set by hand may point at any file of the system directory.
  bclUplink(0, kUplink, "NORVA.AR");
  const std::string areaFile = readFile(sys.file("NORVA.AR"));
  writeFile(inbound() + "00000001.BCL", handBcl("2:250/9", {"X"}));
  // The list is taken (count 1), but NORVA.AR does not pass the BCL check and is not deleted.
  EXPECT_EQ(receiveBcls(session()), 1) << log();
  EXPECT_EQ(readFile(sys.file("NORVA.AR")), areaFile);
  EXPECT_TRUE(logHas("NORVA.AR kept: it is not a BCL file")) << log();
}

TEST_F(BclServicesTest, WhenTheConfigurationCannotBeWrittenThePreviousListAndTheFileStay) {
  bclUplink(0, kUplink, "OLD.BCL");
  writeFile(sys.file("OLD.BCL"), handBcl("2:250/9", {"OLDAREA"}));
  const std::string bytes = handBcl("2:250/9", {"X"});
  writeFile(inbound() + "00000001.BCL", bytes);
  // The configuration cannot be written: the list it names stays, and so
  // does the received file, for the next run.
  platform::faults::ScopedFaults faults(platform::faults::FaultPlan::failingWrite("NORVA.CFG"));
  // The file still counts as taken although the configuration could not be written.
  EXPECT_EQ(receiveBcls(session()), 1);
  EXPECT_TRUE(logHas("Can't write Norva.CFG")) << log();
  EXPECT_EQ(savedFileName(0), "OLD.BCL");
  EXPECT_TRUE(fs::exists(sys.file("OLD.BCL")));
  EXPECT_EQ(readFile(inbound() + "00000001.BCL"), bytes);
}

TEST_F(BclServicesTest, AnUplinkListThatCannotBeReadSaysWhy) {
  bclUplink(0, kUplink, "MISSING.BCL");
  UplinkBcl uplinkList;
  // A missing list makes open fail, with an error that names the file.
  EXPECT_FALSE(uplinkList.open(sys.path(), config().uplinks[0]));
  EXPECT_THAT(uplinkList.error(), HasSubstr("MISSING.BCL"));

  // A damaged entry ends the list with a reason.
  std::string bytes = handBcl("2:250/9", {"ONE", "TWO"});
  // Dropping 3 bytes cuts TWO's entry, so its length runs past the end of the file.
  bytes.resize(bytes.size() - 3);
  writeFile(sys.file("MISSING.BCL"), bytes);
  ASSERT_TRUE(uplinkList.open(sys.path(), config().uplinks[0])) << uplinkList.error();
  std::string tag;
  std::string description;
  ASSERT_TRUE(uplinkList.next(tag, description));
  EXPECT_EQ(tag, "ONE");
  EXPECT_FALSE(uplinkList.next(tag, description));
  // ONE is read; then next fails with the reason, which is also logged with the entry's offset.
  EXPECT_THAT(uplinkList.error(), HasSubstr("runs past the end"));
  EXPECT_TRUE(logHas("MISSING.BCL: entry at offset")) << log();
}

}  // namespace
}  // namespace norva
