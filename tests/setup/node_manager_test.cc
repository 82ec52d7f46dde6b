// The node manager on the in-memory screen: browsing, search, the pick
// list, edit with its checks, insert, copy, delete (with the export lists
// of NORVA.AR), the global change, a node's areas and the save, each
// checked on the screen and on the bytes of NORVA.NOD and NORVA.AR.
#include "setup/node_manager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "common/area_record.h"
#include "common/node_record.h"
#include "common/run.h"
#include "common/system_file.h"
#include "platform/clock.h"
#include "setup/haldenx.h"
#include "setup/keys.h"
#include "tests/support/scripted_screen.h"
#include "tests/support/records.h"
#include "tests/support/run_scope.h"
#include "tests/support/system_dir.h"

namespace norva::setup {
namespace {

namespace k = key;
using testing::rowText;
using testing::screenText;

constexpr size_t kHeader = kSystemFileHeaderSize;
constexpr size_t kUpdatedOffset = 42;
constexpr size_t kCountOffset = 46;

NodeAddress addr(uint16_t zone, uint16_t net, uint16_t node, uint16_t point = 0) {
  return NodeAddress{zone, net, node, point};
}

class NodeManagerTest : public ::testing::Test {
 protected:
  NodeManagerTest() {
    run().systemDir = sys.path();
    state.systemDir = sys.path();
    loadSetupState(state);
  }

  void writeNodes(const std::vector<NodeRecord>& nodes) {
    test::writeNodeFile(sys.path(), nodes);
    original = nodeFileBytes();
  }
  void writeAreas(const std::vector<AreaRecord>& areas) {
    test::writeAreaFile(sys.path(), state.config.maxExports, areas);
    originalAreas = areaFileBytes();
  }
  std::vector<uint8_t> nodeFileBytes() const { return test::readBytes(sys.file("NORVA.NOD")); }
  std::vector<uint8_t> areaFileBytes() const { return test::readBytes(sys.file("NORVA.AR")); }

  // The bytes the node manager must write for these records: the file as
  // the test support writes it, with the header's update time of the
  // scripted clock.
  std::vector<uint8_t> expectedNodeFile(const std::vector<NodeRecord>& nodes) const {
    test::SystemDir other;
    test::writeNodeFile(other.path(), nodes);
    std::vector<uint8_t> bytes = test::readBytes(other.file("NORVA.NOD"));
    stamp(bytes);
    // The header's text and dates are those of the file that was read.
    std::memcpy(bytes.data(), original.data(), kUpdatedOffset);
    return bytes;
  }
  void stamp(std::vector<uint8_t>& bytes) const {
    uint32_t updated = static_cast<uint32_t>(platform::fromLocalTime(f.host.time));
    std::memcpy(bytes.data() + kUpdatedOffset, &updated, 4);
  }
  std::vector<NodeAddress> addresses() const {
    std::vector<NodeAddress> out;
    for (const NodeRecord& n : test::readNodeFile(sys.path())) out.push_back(n.node);
    return out;
  }
  std::vector<NodeAddress> links(size_t area) const {
    std::vector<NodeAddress> out;
    const AreaRecord a = test::readAreaFile(sys.path(), state.config.maxExports).at(area);
    for (int i = 0; i < exportCount(a); ++i) out.push_back(a.exports[i].address);
    return out;
  }

  bool runManager() {
    f.host.beforeKey = [this](int) {
      for (int row = 0; row < kScreenRows; ++row) seen += rowText(f.tk.screen(), row) + "\n";
    };
    bool written = nodeManager(f.tk, state);
    EXPECT_TRUE(f.host.allKeysUsed()) << screenText(f.tk.screen());
    return written;
  }
  bool sawText(std::string_view text) const { return seen.find(text) != std::string::npos; }

  test::RunScope scope;
  test::SystemDir sys;
  SetupState state;
  testing::ToolkitFixture f;
  std::vector<uint8_t> original;
  std::vector<uint8_t> originalAreas;
  std::string seen;  // every screen before each key, as text
};

// Keys that put an address into the "System" field of the node window
// (the cursor on "SysOp Name"; Right steps to the next item).
void typeSystem(testing::ScriptedHost& host, std::string_view address) {
  host.press({k::kRight, k::kEnter, k::kCtrlY});
  host.type(address);
  host.press({k::kEnter});
}

TEST_F(NodeManagerTest, BrowseShowsTheNodeItsPositionAndTheKeyLine) {
  writeNodes({test::makeNode(addr(2, 280, 1), kArcZIP, "Anna"),
              test::makeNode(addr(2, 280, 2), kArcZIP, "Bert")});
  std::vector<std::string> screens;
  std::vector<std::string> row21;
  f.host.press({k::kRight, k::kEnd, k::kHome, k::kEsc});
  f.host.beforeKey = [&](int) {
    screens.push_back(screenText(f.tk.screen()));
    row21.push_back(f.tk.screen().rowBytes(21));
  };
  EXPECT_FALSE(nodeManager(f.tk, state));
  ASSERT_EQ(screens.size(), 4u);
  const char* names[] = {"Anna", "Bert", "Bert", "Anna"};
  const char* position[] = {" 1/2 ", " 2/2 ", " 2/2 ", " 1/2 "};
  for (size_t i = 0; i < screens.size(); ++i) {
    EXPECT_NE(screens[i].find(std::string("SysOp Name  ") + names[i]), std::string::npos)
        << screens[i];
    EXPECT_EQ(row21[i].substr(74 - 5, 5), position[i]) << row21[i];
  }
  EXPECT_NE(screens[0].find(" Node Manager "), std::string::npos);
  EXPECT_NE(screens[0].find("2:280/1"), std::string::npos);
  EXPECT_NE(screens[0].find("F1 Edit  F2 Search  F3 Global  F5 Browse  F6 Copy  F8 Areas     "
                            "Ins Del"),
            std::string::npos)
      << screens[0];
  EXPECT_EQ(nodeFileBytes(), original);
}

TEST_F(NodeManagerTest, AnEmptyListOffersOnlyInsert) {
  writeNodes({});
  f.host.press({k::kEnter, k::kDel, k::function(3), k::kEsc});
  EXPECT_FALSE(runManager());
  EXPECT_TRUE(sawText("**** Empty ****")) << seen;
  EXPECT_EQ(nodeFileBytes(), original);
}

TEST_F(NodeManagerTest, ChangingTheAddressMovesTheNodeToItsSortedPlace) {
  NodeRecord a = test::makeNode(addr(1, 1, 1), kArcZIP, "Anna");
  NodeRecord b = test::makeNode(addr(2, 5, 5), kArcZIP, "Bert");
  writeNodes({a, b});
  f.host.press({k::kEnter});
  typeSystem(f.host, "3:3/3");
  f.host.press({k::kEsc, k::kEsc, 'y'});
  EXPECT_TRUE(runManager());
  EXPECT_TRUE(sawText(kSaveNodesText));
  a.node = addr(3, 3, 3);
  EXPECT_EQ(nodeFileBytes(), expectedNodeFile({b, a}));
}

TEST_F(NodeManagerTest, TheEditChecksAskBeforeDiscarding) {
  struct Case {
    const char* name;
    std::vector<int> edit;  // keys inside the node window, cursor on "SysOp Name"
    const char* question;
  };
  // "Compression" None: its hot key after "Capability   ", Enter, Up
  // twice (ZIP, ARC, then the last: None), Enter.
  const std::vector<Case> cases = {
      {"duplicate",
       {k::kRight, k::kEnter, k::kCtrlY, '2', ':', '2', '8', '0', '/', '2', k::kEnter},
       kNodeInListChangesText},
      {"no path, no archiver",
       {'C', 'C', k::kEnter, k::kUp, k::kUp, k::kEnter},
       kNoPathNoArchiverText},
      {"no zone",
       {k::kRight, k::kEnter, k::kCtrlY, '0', ':', '1', '/', '1', k::kEnter},
       kNodeUndefinedChangesText},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeNodes({test::makeNode(addr(2, 280, 1)), test::makeNode(addr(2, 280, 2))});
    seen.clear();
    // The first answer N returns to the window; Esc and Y then drop the
    // changes, and the manager is left without a change.
    f.host.press({k::kEnter});
    for (int key : c.edit) f.host.press({key});
    f.host.press({k::kEsc, 'n', k::kEsc, 'y', k::kEsc});
    EXPECT_FALSE(runManager());
    EXPECT_TRUE(sawText(c.question)) << seen;
    EXPECT_FALSE(sawText(kSaveNodesText));
    EXPECT_EQ(nodeFileBytes(), original);
  }
}

TEST_F(NodeManagerTest, InsertAndCopyAddNodesAtTheirSortedPlaces) {
  state.config.defaultArc = kArcARJ;
  NodeRecord a = test::makeNode(addr(2, 280, 5));
  a.lastMsgRcvdDate = 111;
  a.lastBclDate = 222;
  a.referenceDate = 333;
  a.passiveDays = 7;
  writeNodes({a});
  // Ins: 2:280/9, which becomes current; Home back to 2:280/5 and F6
  // copies it as 2:280/1 (the dates cleared, the rest kept).
  f.host.press({k::kIns});
  typeSystem(f.host, "2:280/9");
  f.host.press({k::kEsc, k::kHome, k::function(6)});
  typeSystem(f.host, "2:280/1");
  f.host.press({k::kEsc, k::kF10});
  EXPECT_TRUE(runManager());
  NodeRecord inserted = newNodeRecord(kArcARJ);
  std::memcpy(inserted.signature, kNodeSignature, 2);
  inserted.node = addr(2, 280, 9);
  NodeRecord copy = a;
  copy.node = addr(2, 280, 1);
  copy.lastMsgRcvdDate = copy.lastBclDate = copy.referenceDate = 0;
  EXPECT_EQ(nodeFileBytes(), expectedNodeFile({copy, a, inserted}));
}

TEST_F(NodeManagerTest, ANewNodeLeftUntouchedOrRefusedIsNotAdded) {
  writeNodes({test::makeNode(addr(2, 280, 1))});
  // Ins and Esc at once; Ins with the same address, refused with Y.
  f.host.press({k::kIns, k::kEsc, k::kIns});
  typeSystem(f.host, "2:280/1");
  f.host.press({k::kEsc, 'y', k::kEsc});
  EXPECT_FALSE(runManager());
  EXPECT_TRUE(sawText(kNodeInListRecordText)) << seen;
  EXPECT_EQ(nodeFileBytes(), original);
}

TEST_F(NodeManagerTest, DeleteTakesTheNodeOutOfEveryExportListAtOnce) {
  writeNodes({test::makeNode(addr(2, 280, 1)), test::makeNode(addr(2, 280, 2))});
  writeAreas({test::makeArea("ALPHA", {addr(2, 280, 1), addr(2, 280, 2), addr(2, 280, 3)}),
              test::makeArea("BETA", {addr(2, 280, 1)}),
              test::makeArea("GAMMA", {addr(2, 280, 3)})});
  // Delete 2:280/2, then leave without saving the node list.
  f.host.press({k::kRight, k::kDel, 'y', k::kEsc, 'n'});
  EXPECT_FALSE(runManager());
  EXPECT_TRUE(sawText(kDeleteNodeText));
  EXPECT_EQ(nodeFileBytes(), original);
  EXPECT_EQ(links(0), (std::vector<NodeAddress>{addr(2, 280, 1), addr(2, 280, 3)}));
  EXPECT_EQ(links(1), (std::vector<NodeAddress>{addr(2, 280, 1)}));
  // Areas without the node keep their bytes.
  const size_t recordSize = areaRecordSize(state.config.maxExports);
  const std::vector<uint8_t> now = areaFileBytes();
  EXPECT_TRUE(
      std::equal(now.begin() + static_cast<std::ptrdiff_t>(kHeader + recordSize), now.end(),
                 originalAreas.begin() + static_cast<std::ptrdiff_t>(kHeader + recordSize)));

  // Deleting the last node moves to the new last; the first is deleted
  // then too, and the save keeps what is left.
  seen.clear();
  f.host.press({k::kEnd, k::kDel, 'y', k::kDel, 'y', k::kIns});
  typeSystem(f.host, "2:280/4");
  f.host.press({k::kEsc, k::kF7});
  EXPECT_TRUE(runManager());
  EXPECT_EQ(addresses(), (std::vector<NodeAddress>{addr(2, 280, 4)}));
  EXPECT_TRUE(links(1).empty());
  EXPECT_EQ(links(0), (std::vector<NodeAddress>{addr(2, 280, 3)}));
}

TEST(NodeMask, ValidityAndMatching) {
  EXPECT_TRUE(validNodeMask("2:280/*"));
  EXPECT_TRUE(validNodeMask("2:28?/1"));
  EXPECT_FALSE(validNodeMask("2:*0"));
  EXPECT_FALSE(validNodeMask("2:280/a"));
  struct Case {
    const char* mask;
    const char* text;
    bool matches;
  };
  const Case cases[] = {
      {"2:280/*", "2:280/1", true},   {"2:280/*", "2:280/1.5", true},
      {"2:280/*", "2:2801/1", false}, {"2:28?/1", "2:280/1", true},
      {"2:28?/1", "2:281/1", true},   {"2:28?/1", "2:280/10", false},
      {"2:280/1", "2:280/1", true},   {"2:280/1", "2:280/1.5", false},
      {"*", "1:1/1", true},           {"2:280/1.5", "2:280/1", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(nodeMaskMatches(c.mask, c.text), c.matches) << c.mask << " " << c.text;
  }
}

TEST_F(NodeManagerTest, GlobalChangeCopiesTheMarkedFieldsIntoTheNodesOfTheMask) {
  NodeRecord a = test::makeNode(addr(2, 280, 1));
  NodeRecord b = test::makeNode(addr(2, 280, 1, 5));
  NodeRecord c = test::makeNode(addr(2, 2801, 1));
  b.writeLevel = 9;
  writeNodes({a, b, c});
  // "Write level" set to 9 (marked by the change); a bad mask first.
  f.host.press({k::function(3), 'W', k::kEnter, '9', k::kEnter, k::kEsc});
  f.host.type("2:*0");
  f.host.press({k::kEnter, k::kEnter, k::kCtrlY});
  f.host.type("2:280/*");
  f.host.press({k::kEnter, k::kEnter, k::kF10});
  EXPECT_TRUE(runManager());
  EXPECT_TRUE(sawText(kIllegalNodeMaskText)) << seen;
  EXPECT_TRUE(sawText(kNodeMaskHelpText));
  EXPECT_TRUE(sawText("1 of 2 selected records changed")) << seen;
  a.writeLevel = 9;
  EXPECT_EQ(nodeFileBytes(), expectedNodeFile({a, b, c}));
}

TEST_F(NodeManagerTest, SearchAndPickListChooseTheCurrentNode) {
  writeNodes({test::makeNode(addr(1, 1, 1), kArcZIP, "Anna"),
              test::makeNode(addr(2, 280, 1), kArcZIP, "Bert"),
              test::makeNode(addr(2, 280, 1, 5), kArcZIP, "Cleo")});
  std::vector<std::string> screens;
  f.host.press({k::function(2)});
  f.host.type("2:280/1.5");
  f.host.press({k::kEnter, k::kEnter, k::kEsc, k::function(2)});
  f.host.type("9:9/9");
  f.host.press({k::kEnter, k::kEnter, k::function(5), k::kUp, k::kEnter, k::kEsc});
  f.host.beforeKey = [&](int) { screens.push_back(screenText(f.tk.screen())); };
  EXPECT_FALSE(nodeManager(f.tk, state));
  std::string all;
  for (const std::string& s : screens) all += s;
  // After the search the node window shows Cleo; the failed search says so;
  // the pick list lists every node and chooses Bert.
  EXPECT_NE(all.find("SysOp Name  Cleo"), std::string::npos);
  EXPECT_NE(all.find(kNodeNotFoundText), std::string::npos);
  EXPECT_NE(all.find("                               Anna  1:1/1"), std::string::npos) << all;
  EXPECT_NE(all.find("                               Cleo  2:280/1.5"), std::string::npos);
  EXPECT_NE(screens.back().find("SysOp Name  Bert"), std::string::npos) << screens.back();
}

TEST_F(NodeManagerTest, TheNodesAreasConnectAndDisconnect) {
  state.config.maxExports = 64;
  NodeRecord n = test::makeNode(addr(2, 280, 5));
  n.groups = 1;  // group A
  writeNodes({n});
  AreaRecord full = test::makeArea("FULL");
  for (int i = 0; i < 64; ++i) full.exports[i].address = addr(1, 1, static_cast<uint16_t>(i + 1));
  AreaRecord linked = test::makeArea("LINKED", {addr(2, 280, 1), addr(2, 280, 5)});
  AreaRecord open = test::makeArea("OPEN", {addr(2, 280, 1), addr(2, 280, 9)});
  AreaRecord other = test::makeArea("OTHER");
  other.group = 2;  // group B: not offered
  writeAreas({full, linked, open, other});
  // Ins, pick OPEN (after FULL), Ins, pick FULL; Del on LINKED; Enter.
  f.host.press({k::function(8), k::kIns, k::kDown, k::kEnter, k::kIns, k::kEnter, k::kHome,
                k::kDown, k::kDel, k::kEnter, k::kEsc, 'n'});
  EXPECT_FALSE(runManager());
  EXPECT_TRUE(sawText(" Active areas ")) << seen;
  EXPECT_TRUE(sawText(" Non-active areas "));
  EXPECT_FALSE(sawText(" OTHER"));
  EXPECT_EQ(links(1), (std::vector<NodeAddress>{addr(2, 280, 1)}));
  EXPECT_EQ(links(2),
            (std::vector<NodeAddress>{addr(2, 280, 1), addr(2, 280, 5), addr(2, 280, 9)}));
  EXPECT_EQ(links(0).size(), 64u);  // full: unchanged
  EXPECT_EQ(links(0).back(), addr(1, 1, 64));
  EXPECT_EQ(nodeFileBytes(), original);
}

TEST_F(NodeManagerTest, SavingKeysAndTheOldVersionCopy) {
  writeNodes({test::makeNode(addr(2, 280, 1))});
  const auto before = std::filesystem::last_write_time(sys.file("NORVA.NOD"));
  // Esc with nothing changed leaves without a question and writes nothing.
  f.host.press({k::kEnter, k::kEsc, k::kEsc});
  EXPECT_FALSE(runManager());
  EXPECT_FALSE(sawText(kSaveNodesText));
  EXPECT_EQ(std::filesystem::last_write_time(sys.file("NORVA.NOD")), before);
  // F7 saves an unchanged list, with the old-version copy.
  const std::string old = sys.path() + "old/";
  std::filesystem::create_directories(old);
  setFieldText(state.config.oldCfgPath, old);
  f.host.press({k::kF7});
  EXPECT_TRUE(runManager());
  EXPECT_EQ(nodeFileBytes(), expectedNodeFile({test::makeNode(addr(2, 280, 1))}));
  EXPECT_EQ(std::filesystem::file_size(old + "NORVA.NOD"), kHeader + kOldNodeRecordSize);
  // Esc in the save question stays in the manager.
  seen.clear();
  f.host.press({k::kDel, 'y', k::kEsc, k::kEsc, k::kEsc, 'n'});
  EXPECT_FALSE(runManager());
  EXPECT_EQ(addresses().size(), 1u);
}

TEST_F(NodeManagerTest, AMissingNodeFileIsCreatedOnSave) {
  std::filesystem::remove(sys.file("NORVA.NOD"));
  f.host.press({k::kIns});
  typeSystem(f.host, "2:280/7");
  f.host.press({k::kEsc, k::kEsc, 'y'});
  EXPECT_TRUE(runManager());
  EXPECT_EQ(addresses(), (std::vector<NodeAddress>{addr(2, 280, 7)}));
  std::vector<uint8_t> bytes = nodeFileBytes();
  uint16_t count = 0;
  std::memcpy(&count, bytes.data() + kCountOffset, 2);
  EXPECT_EQ(count, 1);
}

TEST_F(NodeManagerTest, AFullListRefusesInsAndCopy) {
  std::vector<NodeRecord> nodes;
  for (uint16_t n = 1; n <= kMaxNodes; ++n) nodes.push_back(test::makeNode(addr(2, 250, n)));
  writeNodes(nodes);
  // The key line's "F1 ", "F6 " and "Ins " (row 24, columns 1, 43, 65):
  // F6 and Ins dimmed like each other, unlike F1.
  std::vector<Cell> keyCells;
  f.host.press({k::kIns, k::function(6), k::kEsc});
  f.host.beforeKey = [&](int) {
    seen += screenText(f.tk.screen());
    if (keyCells.empty()) {
      for (int column : {1, 43, 65}) keyCells.push_back(f.tk.screen().at(column, 24));
    }
  };
  EXPECT_FALSE(nodeManager(f.tk, state));
  EXPECT_TRUE(f.host.allKeysUsed());
  ASSERT_EQ(keyCells.size(), 3u);
  EXPECT_EQ(keyCells[1].character, 'F');
  EXPECT_EQ(keyCells[2].character, 'I');
  EXPECT_NE(keyCells[0].attribute, keyCells[2].attribute);
  EXPECT_EQ(keyCells[1].attribute, keyCells[2].attribute);
  EXPECT_FALSE(sawText("Name of the SysOp"));  // no node window was opened for editing
  EXPECT_EQ(nodeFileBytes(), original);
}

TEST_F(NodeManagerTest, AHeaderlessNodeFileIsConvertedAndReplacedOnSave) {
  std::vector<uint8_t> old(2 * kHeaderlessNodeRecordSize, 0);
  const NodeAddress first = addr(2, 280, 1);
  const NodeAddress second = addr(2, 280, 2, 3);
  std::memcpy(old.data(), &first, sizeof first);
  std::memcpy(old.data() + kHeaderlessNodeRecordSize, &second, sizeof second);
  std::ofstream(sys.file("NORVA.NOD"), std::ios::binary)
      .write(reinterpret_cast<const char*>(old.data()), static_cast<std::streamsize>(old.size()));
  // The converted list counts as changed: Esc asks.
  f.host.press({k::kEsc, 'y'});
  EXPECT_TRUE(runManager());
  EXPECT_TRUE(sawText(kSaveNodesText));
  EXPECT_EQ(addresses(), (std::vector<NodeAddress>{first, second}));
  EXPECT_EQ(nodeFileBytes().size(), kHeader + 2 * kNodeRecordSize);
}

TEST_F(NodeManagerTest, AnAreaFileThatDoesNotOpenIsNamedAndTheNodeGoesAllTheSame) {
  writeNodes({test::makeNode(addr(2, 280, 1)), test::makeNode(addr(2, 280, 2))});
  std::ofstream(sys.file("NORVA.AR"), std::ios::binary) << "damaged";
  f.host.press({k::kDel, 'y', k::kEnter, k::kF7});
  EXPECT_TRUE(runManager());
  EXPECT_TRUE(sawText("NORVA.AR")) << seen;
  EXPECT_EQ(addresses(), (std::vector<NodeAddress>{addr(2, 280, 2)}));
  EXPECT_EQ(test::readFile(sys.file("NORVA.AR")), "damaged");
}

TEST_F(NodeManagerTest, ALetterInTheActiveAreasMovesToTheNextTagWithIt) {
  writeNodes({test::makeNode(addr(2, 280, 5))});
  const NodeAddress n = addr(2, 280, 5);
  writeAreas({test::makeArea("ALPHA", {n}), test::makeArea("BETA", {n}),
              test::makeArea("BRAVO", {n}), test::makeArea("CHARLIE", {n})});
  // 'b' goes to BETA, 'b' again to BRAVO, 'b' again round to BETA; Del
  // disconnects it.
  f.host.press({k::function(8), 'b', 'b', 'b', k::kDel, k::kEnter, k::kEsc, 'n'});
  EXPECT_FALSE(runManager());
  EXPECT_TRUE(links(1).empty());
  for (size_t area : {0u, 2u, 3u}) EXPECT_EQ(links(area), (std::vector<NodeAddress>{n})) << area;
}

}  // namespace
}  // namespace norva::setup
