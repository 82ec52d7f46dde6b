/*
 * Checks UplinkRequest, which gathers area lines for one configured uplink and writes them out as
 * netmail when it finishes. The fixture fills uplink slot 5 with the uplink address, the request
 * program name and password, and origin AKA 3. Each test calls start, then addLine any number of
 * times, then finish, whose result is the number of messages written. stored() reads the netmail
 * directory back in numeric order. field() and text() cut NUL-ended strings out of each message at
 * fixed offsets: the from-name at 0, the to-name at 36, the subject at 72 and the text from 190.
 */
#include "mailproc/areamgr/uplink_request.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/le.h"
#include "common/message_record.h"
#include "tests/support/bundle_test.h"

namespace norva {
namespace {

using test::readFile;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;

const NodeAddress kUplink{2, 250, 9, 0};

class UplinkRequestTest : public test::BundleTest {
 protected:
  UplinkRequestTest() {
    // AKA 3 supplies the origin side of the INTL line, so the kludge reads "2:250/9 2:251/1", with
    // the destination first and this address second.
    config().akaList[3].address = {2, 251, 1, 0};
    UplinkRecord& u = config().uplinks[5];
    u.address = kUplink;
    setFieldText(u.areaFixProg, "AreaFix");
    setFieldText(u.areaFixPwd, "Secret42");
    u.originAka = 3;
  }
  std::vector<std::string> stored() const {
    std::vector<std::string> names = list(netmail());
    // std::stoul reads only the leading digits, so "10.MSG" sorts after "9.MSG", where a plain
    // string sort would put it first.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
      return std::stoul(a) < std::stoul(b);
    });
    std::vector<std::string> files;
    for (const std::string& name : names) files.push_back(readFile(netmail() + name));
    return files;
  }
  static std::string field(const std::string& msg, size_t at) {
    // When no NUL follows at, find gives npos and substr takes the rest of the message.
    return msg.substr(at, msg.find('\0', at) - at);
  }
  static std::string text(const std::string& msg) { return field(msg, 190); }
};

TEST_F(UplinkRequestTest, TheRequestCarriesOneLinePerAreaAndThePasswordOnlyInItsSubject) {
  for (bool plus : {false, true}) {
    SCOPED_TRACE(plus ? "with '+' prefix" : "without prefix");
    // Clearing the directory on each pass lets stored() see only that pass's message.
    std::filesystem::remove_all(netmail());
    std::filesystem::create_directory(netmail());
    // kUplinkAddPlus puts "+" only before lines added with false; a removal line takes "-" either
    // way.
    config().uplinks[5].options = plus ? kUplinkAddPlus : 0;
    UplinkRequest request;
    ASSERT_TRUE(request.start(config(), kUplink));
    request.addLine("LINKED", false);
    request.addLine("GONE", true);
    EXPECT_EQ(request.finish(), 1);

    const std::vector<std::string> files = stored();
    ASSERT_EQ(files.size(), 1u);
    const std::string& m = files[0];
    EXPECT_EQ(field(m, 0), "Sysop Name");
    EXPECT_EQ(field(m, 36), "AreaFix");
    EXPECT_EQ(field(m, 72), "Secret42");
    EXPECT_EQ(loadLe16(reinterpret_cast<const uint8_t*>(m.data()) + 186),
              kAttrPrivate | kAttrKillSent | kAttrLocal);
    EXPECT_THAT(text(m), HasSubstr("\x01INTL 2:250/9 2:251/1\r"));
    EXPECT_THAT(text(m), EndsWith(std::string(plus ? "+" : "") + "LINKED\r-GONE\r---\r"));
    EXPECT_THAT(text(m), Not(HasSubstr("Secret42")));
    EXPECT_THAT(log(), Not(HasSubstr("Secret42")));
  }
}

TEST_F(UplinkRequestTest, NothingIsStoredWithoutALineOrForANodeThatIsNoUplink) {
  UplinkRequest request;
  ASSERT_TRUE(request.start(config(), kUplink));
  EXPECT_EQ(request.finish(), 0);

  EXPECT_FALSE(request.start(config(), {2, 250, 9, 1}));  // a point of the uplink
  request.addLine("AREA", false);
  EXPECT_EQ(request.finish(), 0);
  EXPECT_FALSE(request.start(config(), {0, 0, 0, 0}));  // the empty entries
  EXPECT_TRUE(stored().empty());
}

TEST_F(UplinkRequestTest, ALongRequestGoesOutInSeveralMessagesEachEndedWithItsLine) {
  UplinkRequest request;
  ASSERT_TRUE(request.start(config(), kUplink));
  const std::string tag(48, 'T');
  const size_t lines = 2 * kUplinkRequestTextRoom / (tag.size() + 1) + 10;
  for (size_t i = 0; i < lines; ++i) request.addLine(tag, false);
  const std::vector<std::string> files = stored();
  EXPECT_TRUE(files.empty());  // nothing before the finish
  EXPECT_EQ(request.finish(), 3);

  size_t seen = 0;
  for (const std::string& m : stored()) {
    const std::string t = text(m);
    EXPECT_THAT(t, EndsWith(tag + "\r---\r"));
    for (size_t at = t.find(tag); at != std::string::npos; at = t.find(tag, at + 1)) ++seen;
    EXPECT_EQ(field(m, 72), "Secret42");
  }
  EXPECT_EQ(seen, lines);
}

}  // namespace
}  // namespace norva
