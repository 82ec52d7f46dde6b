// libFuzzer target: any bytes as an inbound packet. Opening, the checks and
// reading every message must never crash, hang or read out of bounds, and
// every delivered message keeps its strings inside their fields.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "common/config.h"
#include "common/console.h"
#include "common/le.h"
#include "common/message_record.h"
#include "common/run.h"
#include "mailproc/packet/packet_reader.h"
#include "mailproc/packet/packet_report.h"
#include "mailproc/session/mail_session.h"
#include "mailproc/tables/mail_tables.h"
#include "platform/file.h"

namespace {

std::string packetPath;
std::unique_ptr<norva::MessageRecord> message;
std::unique_ptr<norva::PacketReader> reader;

void check(bool condition) {
  if (!condition) __builtin_trap();
}

void writePacket(const uint8_t* data, size_t size) {
  norva::platform::OpenMode mode;
  mode.access = norva::platform::Access::Write;
  mode.create = norva::platform::Create::Truncate;
  norva::platform::File file = norva::platform::File::open(packetPath, mode);
  check(file.isOpen() && file.writeAll(data, size) && file.close());
}

void readAll(bool fromLocalDirectory, size_t size) {
  const int opened = norva::openPacket(*reader, packetPath, fromLocalDirectory);
  norva::reportPacket(*reader, "FUZZ.PKT", opened);
  if (opened != norva::kPacketOpened) return;
  size_t count = 0;
  while (norva::readPacketMessage(*reader, *message) == 0) {
    const norva::MessageRecord& m = *message;
    check(strnlen(m.toUserName, sizeof m.toUserName) < sizeof m.toUserName);
    check(strnlen(m.fromUserName, sizeof m.fromUserName) < sizeof m.fromUserName);
    check(strnlen(m.subject, sizeof m.subject) < sizeof m.subject);
    check(strnlen(m.dateText, sizeof m.dateText) <= 22);
    check(strnlen(m.text, sizeof m.text) < norva::kPacketTextLimit);
    check(m.month >= 1 && m.month <= 12 && m.day >= 1 && m.day <= 31 && m.hour <= 23);
    // Every message takes at least its type word, six words and a date.
    check(++count * 31 <= size);
  }
  norva::closePacket(*reader);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The console goes nowhere: it would only slow the runs down.
  const int null = ::open("/dev/null", O_WRONLY);
  if (null >= 0) ::dup2(null, STDOUT_FILENO);
  // In memory where there is a tmpfs: ext4 flushes a truncated and
  // rewritten file on close, which would make every run wait for the disk.
  std::string dir =
      ::access("/dev/shm", W_OK) == 0 ? "/dev/shm/norva-fuzz-XXXXXX" : "/tmp/norva-fuzz-XXXXXX";
  check(::mkdtemp(dir.data()) != nullptr);
  packetPath = dir + "/FUZZ.PKT";
  std::atexit([] {
    ::unlink(packetPath.c_str());
    ::rmdir(packetPath.substr(0, packetPath.size() - 9).c_str());
  });

  norva::Run& r = norva::run();
  r.config = norva::Config{};
  r.config.akaList[0].address = {2, 250, 1, 0};
  r.config.akaList[1] = {{2, 250, 1, 5}, 31000};
  r.config.mailOptions = norva::kMailCheckPktDest;
  norva::consoleInit();
  norva::NodeRecord node{};
  node.node = {2, 250, 10, 0};
  norva::setFieldText(node.packetPwd, "SECRET");
  // The reader finds the nodes in the tables it is given.
  static norva::MailTables tables;
  tables.nodes.push_back(node);
  reader = std::make_unique<norva::PacketReader>(tables);
  norva::allocPacketBuffer(*reader);
  message = std::make_unique<norva::MessageRecord>();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // With the destination and password checks (the packet may be renamed),
  // then as a packet of the local directory, which is always read.
  writePacket(data, size);
  readAll(false, size);
  writePacket(data, size);
  readAll(true, size);
  for (const char* ext : {".ERR", ".DST", ".SEC"}) {
    ::unlink((packetPath.substr(0, packetPath.size() - 4) + ext).c_str());
  }
  return 0;
}
