/*
 * Tests the netmail side of the toss: storing netmail in the netmail directory, marking
 * attributes, handling file attaches, routing to points, and passing area-manager requests to a
 * robot callback. Each toss copies the fixture's packet, so a per-call flag does not persist. It
 * returns the console line. Stored messages are read back raw from the directory, so the to-name
 * and the attribute word are checked at fixed byte positions in the file.
 */
#include "mailproc/toss/netmail_toss.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/le.h"
#include "common/stored_message.h"
#include "common/text_lines.h"
#include "mailproc/areamgr/request_reader.h"
#include "tests/support/hudson_raw.h"
#include "tests/support/table_builder.h"
#include "tests/support/tables_test.h"

namespace norva {
namespace {

namespace fs = std::filesystem;

// The own main address is 2:250/1; the SysOp is "Sysop Name".
class NetmailTossTest : public test::TablesTest {
 protected:
  NetmailTossTest() { fs::create_directories(fieldText(config().netPath)); }

  // Tosses a netmail and returns the console line.
  std::string toss(MessageRecord& message, bool fromLocal = false) {
    // A copy, so fromLocal and the area-manager fields apply to this call only, while packet_
    // keeps its values.
    TossPacket packet = packet_;
    packet.fromLocalDirectory = fromLocal;
    tossNetmail(session(), message, packet, resolveNetmail(message));
    newLine();
    std::string line = console.take();
    line.pop_back();
    return line;
  }

  // The single file of the netmail directory, raw.
  std::string storedFile(std::string* name = nullptr) {
    std::vector<fs::path> files;
    for (const auto& f : fs::directory_iterator(std::string(fieldText(config().netPath)))) {
      files.push_back(f.path());
    }
    // Expects exactly one file. With none, it returns an empty string so that callers fail on size
    // rather than on a read.
    EXPECT_EQ(files.size(), 1u);
    if (files.empty()) return {};
    if (name != nullptr) *name = files[0].filename().string();
    std::ifstream in(files[0], std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::vector<std::string> storedNames() {
    std::vector<std::string> names;
    for (const auto& f : fs::directory_iterator(std::string(fieldText(config().netPath)))) {
      names.push_back(f.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  TossPacket packet_ = [] {
    TossPacket packet;
    packet.origin = {2, 250, 10, 0};
    packet.destination = {2, 250, 1, 0};
    return packet;
  }();

  static uint16_t storedAttribute(const std::string& raw) {
    // Reads the attribute as a little-endian 16-bit word at byte 186 of the stored file.
    return loadLe16(reinterpret_cast<const uint8_t*>(raw.data()) + 186);
  }
};

TEST_F(NetmailTossTest, MarksAndNames) {
  struct Case {
    const char* name;
    NodeAddress origin;
    NodeAddress destination;
    const char* to;
    bool fromLocal;
    uint16_t attribute;
    const char* console;
    const char* storedTo;
    uint16_t storedAttribute;
  };
  // Mail to the own address with "sysop" as the name is renamed to the SysOp's name. Mail to
  // another node is in transit and gains InTransit and KillSent. Mail from the own address, coming
  // from local packets, is local secure and gains KillSent and Local. For a user, the crash bit is
  // dropped.
  const Case cases[] = {
      {"to the sysop by title",
       {2, 250, 10, 0},
       {2, 250, 1, 0},
       "sysop",
       false,
       0xFFFF,
       "NETMAIL",
       "Sysop Name",
       0x7011},
      {"to the sysop by name",
       {2, 250, 10, 0},
       {2, 250, 1, 0},
       "SYSOP NAME",
       false,
       0,
       "NETMAIL",
       "Sysop Name",
       0},
      {"to a user",
       {2, 250, 10, 0},
       {2, 250, 1, 0},
       "Some User",
       false,
       kAttrCrash,
       "NETMAIL",
       "Some User",
       0},
      {"transit",
       {2, 250, 10, 0},
       {2, 250, 20, 0},
       "Joe",
       false,
       kAttrPrivate,
       "NETMAIL (in transit)",
       "Joe",
       kAttrPrivate | kAttrInTransit | kAttrKillSent},
      {"transit from local packets, foreign origin",
       {2, 250, 10, 0},
       {2, 250, 20, 0},
       "Joe",
       true,
       0,
       "NETMAIL (in transit)",
       "Joe",
       kAttrInTransit | kAttrKillSent},
      {"local secure",
       {2, 250, 1, 0},
       {2, 250, 20, 0},
       "Joe",
       true,
       0,
       "NETMAIL (local secure)",
       "Joe",
       kAttrKillSent | kAttrLocal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The directory and the counter are reset for each case, so that storedFile finds only this
    // case's message and netmailToSysop counts only this case.
    fs::remove_all(std::string(fieldText(config().netPath)));
    fs::create_directories(std::string(fieldText(config().netPath)));
    run().stats.netmailToSysop = 0;
    auto message = test::messageRecord({.from = "Anna",
                                        .to = c.to,
                                        .subject = "Subject",
                                        .text = "Hello\r",
                                        .date = hudsontest::kMessageDate});
    message->origin = c.origin;
    message->destination = c.destination;
    message->attribute = c.attribute;
    EXPECT_EQ(toss(*message, c.fromLocal), c.console);
    const std::string raw = storedFile();
    ASSERT_GT(raw.size(), 190u);
    // Reads the to-name as a NUL-terminated string beginning at byte 36.
    EXPECT_EQ(std::string(raw.c_str() + 36), c.storedTo);
    EXPECT_EQ(storedAttribute(raw), c.storedAttribute);
    EXPECT_EQ(run().stats.netmailToSysop, std::string(c.storedTo) == "Sysop Name" ? 1 : 0);
    EXPECT_EQ(run().fatalError, 0);
  }
}

TEST_F(NetmailTossTest, StoreModeOfFileAttaches) {
  struct Case {
    uint16_t attribute;
    const char* subject;
    int mode;
  };
  // Read-only storage needs both InTransit and FileAttached together with a "*" or "?" in the
  // subject. In that case a FLAGS LOK line is put in front of the text; otherwise the text is
  // unchanged.
  const Case cases[] = {
      {kAttrInTransit | kAttrFileAttached, "C:\\FILES\\*.*", kStoredReadOnly},
      {kAttrInTransit | kAttrFileAttached, "FILE?.ZIP", kStoredReadOnly},
      {kAttrInTransit | kAttrFileAttached, "FILE.ZIP", kStoredTemporary},
      {kAttrFileAttached, "*.*", kStoredTemporary},
      {kAttrInTransit, "*.*", kStoredTemporary},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subject);
    auto message = test::messageRecord(
        {.subject = c.subject, .text = "Hello\r", .date = hudsontest::kMessageDate});
    message->attribute = c.attribute;
    EXPECT_EQ(netmailStoreMode(*message), c.mode);
    EXPECT_EQ(textView(message->text), c.mode == kStoredReadOnly ? "\x01"
                                                                   "FLAGS LOK\rHello\r"
                                                                 : "Hello\r");
  }
}

TEST_F(NetmailTossTest, TransitFileAttachWithWildcardsIsStoredReadOnly) {
  auto message = test::messageRecord({.from = "Anna",
                                      .to = "Joe",
                                      .subject = "*.*",
                                      .text = "Hello\r",
                                      .date = hudsontest::kMessageDate});
  message->origin = {2, 250, 10, 0};
  message->destination = {2, 250, 20, 0};
  // Only FileAttached is set, but because the destination is another node the toss makes the
  // message in transit, and the wildcard subject then makes it read-only.
  message->attribute = kAttrFileAttached;
  toss(*message);
  std::string name;
  const std::string raw = storedFile(&name);
  EXPECT_TRUE(name.ends_with(".MSG")) << name;
  EXPECT_NE(raw.find("\x01"
                     "FLAGS LOK\r"),
            std::string::npos);
  const fs::perms perms = fs::status(std::string(fieldText(config().netPath)) + name).permissions();
  // The stored file has lost its owner write permission.
  EXPECT_EQ(perms & fs::perms::owner_write, fs::perms::none);
}

TEST_F(NetmailTossTest, AreaMgrRequests) {
  // Leading blanks and case are ignored, but a name split by a blank does not count.
  EXPECT_TRUE(isRobotName("  areafix"));
  EXPECT_TRUE(isRobotName("Norva robot"));
  EXPECT_FALSE(isRobotName("Area Fix"));
  EXPECT_FALSE(isRobotName(""));

  struct Case {
    const char* name;
    const char* to;
    NodeAddress destination;
    const char* text;
    bool noAreaMgr;
    bool handled;  // what the robot answers
    uint16_t mgrOptions;
    bool robotCalled;
    std::vector<std::string> stored;
  };
  // The robot is called only for mail to the own address when the packet does not set noAreaMgr. A
  // handled request leaves no file unless option bit 0x0001 keeps it or the text is a note.
  const Case cases[] = {
      {"handled", "AreaFix", {2, 250, 1, 0}, "+ECHO\r", false, true, 0, true, {}},
      {"not handled", "AreaFix", {2, 250, 1, 0}, "+ECHO\r", false, false, 0, true, {"1.FMG"}},
      // A kept request is final with the packet's commit, as other netmail.
      {"kept", "AreaMgr", {2, 250, 1, 0}, "+ECHO\r", false, true, 0x0001, true, {"1.FMG"}},
      {"note", "AreaMgr", {2, 250, 1, 0}, "%note\r", false, true, 0, true, {"1.FMG"}},
      {"switch /A", "AreaFix", {2, 250, 1, 0}, "+ECHO\r", true, true, 0, false, {"1.FMG"}},
      {"for another system",
       "AreaFix",
       {2, 250, 20, 0},
       "+ECHO\r",
       false,
       true,
       0,
       false,
       {"1.FMG"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(std::string(fieldText(config().netPath)));
    fs::create_directories(std::string(fieldText(config().netPath)));
    run().config.mgrOptions = c.mgrOptions;
    // Resetting the stored-message state restarts the numbering, so the single stored file is
    // always "1.FMG".
    run().storedMessages = StoredMessageState{};
    bool called = false;
    packet_.noAreaMgr = c.noAreaMgr;
    // Captures this case's expected answer and the called flag by reference; both outlive the toss
    // that calls it.
    packet_.areaMgr = [&](MessageRecord&) {
      called = true;
      return c.handled;
    };
    auto message = test::messageRecord({.from = "Anna",
                                        .to = c.to,
                                        .subject = "Subject",
                                        .text = c.text,
                                        .date = hudsontest::kMessageDate});
    message->destination = c.destination;
    toss(*message);
    EXPECT_EQ(called, c.robotCalled);
    EXPECT_EQ(storedNames(), c.stored);
    // A request that the robot handled and that was still kept is stored marked as received.
    if (c.robotCalled && c.handled && !c.stored.empty()) {
      EXPECT_EQ(storedAttribute(storedFile()) & kAttrReceived, kAttrReceived);
    }
  }
}

TEST_F(NetmailTossTest, RoutePointTakesTheMessage) {
  NodeRecord point = test::makeNode({2, 250, 1, 7}, kArcZIP, "Pete Point");
  point.options |= kNodeRoutePoint;
  NodeRecord notRouted = test::makeNode({2, 250, 1, 8}, kArcZIP, "Otto Other");
  // The two points share node 2:250/1; only Pete Point has the route-point option.
  test::TableBuilder().node(notRouted).node(point).fill(tables());
  struct Case {
    const char* to;
    uint16_t point;
  };
  // Names match without regard to case. A node without the route-point option does not take mail
  // even when its name matches.
  const Case cases[] = {{"pete point", 7}, {"Otto Other", 0}, {"Nobody", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.to);
    auto message = test::messageRecord({.from = "Anna",
                                        .to = c.to,
                                        .subject = "Hi",
                                        .text = "Hello\r",
                                        .date = hudsontest::kMessageDate});
    message->destination = {2, 250, 1, 0};
    EXPECT_EQ(routeToPoint(session(), *message), c.point != 0);
    EXPECT_EQ(message->destination.point, c.point);
    // A routed message gets the point number set in its destination and a TOPT line put in front
    // of its text.
    EXPECT_EQ(textView(message->text), c.point ? "\x01TOPT 7\rHello\r" : "Hello\r");
  }
}

}  // namespace
}  // namespace norva
