// Writes mail the way users of the demo system would: a message posted by
// a reader into the JAM area DEMO.GENERAL (through the JAM layer, with the
// local bit and its line in ECHOMAIL.JAM, as a bulletin-board program does)
// and a netmail to Bert Node, 2:250/3, left in the netmail directory as a
// message editor leaves it (a local *.MSG with kill-sent). With --request
// it writes instead what Bert Node's mailer would deliver: a packet from
// 2:250/3 with a request to the AreaMgr robot that connects DEMO.LOCAL with
// a rescan of its last five messages and asks for the connected areas.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "common/config.h"
#include "common/le.h"
#include "common/message_record.h"
#include "common/run.h"
#include "common/stored_message.h"
#include "mailproc/session/console_reporter.h"
#include "msgbase/jam_base.h"
#include "platform/clock.h"
#include "tests/support/packets.h"
#include "tests/support/system_dir.h"

namespace {

void setText(norva::MessageRecord& m, const std::string& text) {
  std::snprintf(m.text, sizeof m.text, "%s", text.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const bool request = argc == 3 && std::string(argv[2]) == "--request";
  if (argc != 2 && !request) {
    std::fprintf(stderr, "usage: demo_post <system directory> [--request]\n");
    return 2;
  }
  std::string root = std::filesystem::absolute(argv[1]).string();
  if (root.back() != '/') root.push_back('/');
  const std::string bytes = norva::test::readFile(root + "NORVA.CFG");
  if (bytes.size() != norva::kConfigSize) {
    std::fprintf(stderr, "demo_post: %sNORVA.CFG is not a configuration\n", root.c_str());
    return 1;
  }
  norva::Run& r = norva::run();
  r.systemDir = root;
  r.config = norva::decodeConfig(std::span<const uint8_t, norva::kConfigSize>(
      reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  r.log.mask = 0;

  if (request) {
    norva::test::PacketSpec packet;
    packet.origin = {2, 250, 3, 0};
    packet.destination = {2, 250, 1, 0};
    norva::test::MessageSpec message;
    message.from = "Bert Node";
    message.to = "AreaFix";
    message.subject = "BERT";
    message.text =
        "\x01INTL 2:250/1 2:250/3\r\x01MSGID: 2:250/3 0badcafe\r+DEMO.LOCAL/R=5\r%QUERY\r---\r";
    message.dateText = "13 Dec 26  12:00:00";
    message.attribute = norva::kAttrPrivate;
    message.origin = packet.origin;
    message.destination = packet.destination;
    norva::test::writeFile(root + "inbound/bertreq.pkt",
                           norva::test::buildPacket(packet, {message}));
    std::printf("Bert Node (2:250/3) asks AreaFix for DEMO.LOCAL: inbound/bertreq.pkt\n");
    return 0;
  }

  auto post = std::make_unique<norva::MessageRecord>();
  norva::clearMessage(*post);
  norva::setFieldText(post->fromUserName, "Sysop Name");
  norva::setFieldText(post->toUserName, "All");
  norva::setFieldText(post->subject, "Hello from the demo system");
  post->origin = {2, 250, 1, 0};
  norva::setDateNow(*post);
  setText(*post, "\x01MSGID: 2:250/1 " + std::to_string(norva::platform::nowSeconds()) +
                     "\rHello All,\r\rthis message was written on the demo system and leaves "
                     "with norvax scan.\r");
  norva::ConsoleReporter console;
  norva::JamSession jam(console);
  if (!norva::writeJamMessage(jam, root + "msgbase/general", *post, true)) {
    std::fprintf(stderr, "demo_post: cannot write to msgbase/general\n");
    return 1;
  }
  norva::closeJamBase(jam);
  std::printf("Posted \"Hello from the demo system\" in DEMO.GENERAL\n");

  auto netmail = std::make_unique<norva::MessageRecord>();
  norva::clearMessage(*netmail);
  norva::setFieldText(netmail->fromUserName, "Sysop Name");
  norva::setFieldText(netmail->toUserName, "Bert Node");
  norva::setFieldText(netmail->subject, "Netmail for Bert");
  netmail->origin = {2, 250, 1, 0};
  netmail->destination = {2, 250, 3, 0};
  netmail->attribute = norva::kAttrLocal | norva::kAttrKillSent | norva::kAttrPrivate;
  norva::setDateNow(*netmail);
  setText(*netmail, "Hi Bert,\r\rthis netmail leaves with norvax pack.\r");
  const int64_t number = norva::writeStoredMessage(
      *netmail, norva::StoredTarget::Netmail, norva::kStoredFinal, norva::MessageSource::Local);
  if (number < 0) {
    std::fprintf(stderr, "demo_post: cannot write to the netmail directory\n");
    return 1;
  }
  std::printf("Left netmail #%lld for Bert Node (2:250/3) in netmail/\n",
              static_cast<long long>(number));
  return 0;
}
