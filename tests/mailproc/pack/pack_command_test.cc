// Pack's change to a packed netmail file: a kill-sent file is deleted once
// the packet that holds its message is durable, and only then; a file
// without kill-sent stays, marked sent.
#include "mailproc/pack/pack_command.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/msg_format.h"
#include "mailproc/journal/work_commit.h"
#include "platform/faults.h"
#include "tests/support/pack_system.h"
#include "tests/support/tables_test.h"

namespace norva {
namespace {

namespace fs = std::filesystem;
using test::NetmailFile;
using test::PackedNetmail;

constexpr NodeAddress kHub{2, 280, 1, 0};

// A system 2:250/1 whose netmail for zone 2 goes via the hub 2:280/1, a
// node without archiver whose packets land in hub/.
class PackBench : public test::TablesTest {
 public:
  PackBench() {
    fs::create_directories(sys.path() + "hub");
    NodeRecord hub = test::makeNode(kHub, kArcNone, "Hub Sysop");
    setFieldText(hub.pktOutPath, sys.path() + "hub/");
    writeNodes({hub});
    load();
  }
  void TestBody() override {}

  std::string msgPath(uint32_t number) const {
    return sys.path() + "netmail/" + std::to_string(number) + ".MSG";
  }
  void write(uint32_t number, uint16_t attribute, const std::string& subject) const {
    NetmailFile m;
    m.number = number;
    m.attribute = attribute;
    m.subject = subject;
    test::writeFile(msgPath(number), test::netmailBytes(m));
  }
  // Packs by the rule "2:* VIA 2:280/1"; returns the result of the pack.
  int pack() {
    const std::vector<std::string> args{"2:*", "VIA", "2:280/1"};
    const int result = packNetmail(session(), args, 0);
    output = console.take();
    return result;
  }
  std::vector<std::string> packedSubjects() const {
    std::vector<std::string> subjects;
    for (const PackedNetmail& m : test::readPackets(sys.path() + "hub")) {
      subjects.push_back(m.subject);
    }
    return subjects;
  }

  std::string output;
};

constexpr uint16_t kLocal = kAttrLocal | kAttrPrivate;

TEST(PackCommandTest, AKillSentFileGoesOnceItsPacketIsDurable) {
  PackBench b;
  b.write(1, kLocal | kAttrKillSent, "killed");
  b.write(2, kLocal, "kept");
  const std::string kept = test::readFile(b.msgPath(2));
  EXPECT_EQ(b.pack(), 0) << b.output;
  EXPECT_EQ(run().fatalError, 0) << b.output;
  EXPECT_THAT(b.packedSubjects(), ::testing::ElementsAre("killed", "kept"));
  EXPECT_FALSE(fs::exists(b.msgPath(1))) << "kill-sent: deleted after it was packed";
  ASSERT_TRUE(fs::exists(b.msgPath(2))) << "no kill-sent: stays";
  EXPECT_EQ(test::msgAttribute(b.msgPath(2)), kLocal | kAttrSent);
  // Only the attribute word changed.
  std::string marked = test::readFile(b.msgPath(2));
  marked[kStoredAttributeOffset] = kept[kStoredAttributeOffset];
  marked[kStoredAttributeOffset + 1] = kept[kStoredAttributeOffset + 1];
  EXPECT_EQ(marked, kept);
}

// When the packet does not become durable (its write or the commit fails),
// neither file is changed: the next run packs both again, once.
TEST(PackCommandTest, AFileStaysAsItWasUntilItsPacketIsDurable) {
  struct Case {
    const char* name;
    platform::faults::FaultPlan plan;
  };
  const std::string outbound = "outbound/";
  const Case cases[] = {
      {"the packet cannot be written", platform::faults::FaultPlan::failingWrite(outbound)},
      {"the packet cannot be synced", platform::faults::FaultPlan::failingSync(outbound)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PackBench b;
    b.write(1, kLocal | kAttrKillSent, "killed");
    b.write(2, kLocal, "kept");
    const std::string killed = test::readFile(b.msgPath(1));
    const std::string kept = test::readFile(b.msgPath(2));
    {
      platform::faults::ScopedFaults faults(c.plan);
      (void)b.pack();
    }
    EXPECT_TRUE(run().fatalError != 0 || b.output.find("Cannot pack netmail") != std::string::npos)
        << b.output;
    EXPECT_EQ(test::readFile(b.msgPath(1)), killed) << b.output;
    EXPECT_EQ(test::readFile(b.msgPath(2)), kept) << b.output;
  }
}

}  // namespace
}  // namespace norva
