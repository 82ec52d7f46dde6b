// Reading an inbound packet end to end: a 100,000-message type 2+ packet of
// echomail (AREA line, kludges, bodies of 3 to 110 lines, tearline, origin,
// SEEN-BY and PATH) in a file, opened and read message by message into the
// MessageRecord. Bytes per second are the packet's size.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "common/config.h"
#include "common/console.h"
#include "common/message_record.h"
#include "common/run.h"
#include "mailproc/packet/packet_reader.h"
#include "mailproc/session/mail_session.h"
#include "mailproc/tables/mail_tables.h"
#include "platform/file.h"
#include "tests/support/message_builder.h"
#include "tests/support/packets.h"

namespace {

constexpr int kMessages = 100000;

// Bodies like those of an echomail feed: short, medium and long.
std::string body(int size) {
  std::string text;
  const int lines = 3 + size * size * 12;
  for (int i = 1; i <= lines; ++i) {
    text += "Line " + std::to_string(i) + " of a size-" + std::to_string(size) +
            " test body, quoting nothing in particular.\r";
  }
  return text;
}

// Writes the packet once; returns its path.
const std::string& packetPath() {
  static const std::string path = [] {
    const std::string p = (std::filesystem::temp_directory_path() /
                           ("norva-bench-" + std::to_string(getpid()) + ".pkt"))
                              .string();
    std::string bytes = norva::test::packetHeader(norva::test::PacketSpec{});
    const std::string bodies[4] = {body(0), body(1), body(2), body(3)};
    for (int i = 1; i <= kMessages; ++i) {
      norva::test::MessageSpec m = norva::test::kPacketMessage;
      m.origin = {2, 250, 10, 0};
      m.from = "Point User " + std::to_string(i % 8 + 1);
      m.subject = "Test message " + std::to_string(i);
      norva::test::EchoText t;
      t.area = "TEST.ECHO" + std::to_string(i % 4 + 1);
      t.kludges = {"MSGID: 2:250/30." + std::to_string(i % 8 + 1) + " " + std::to_string(i)};
      t.tearline = "--- CrashWrite II/Linux 1.7";
      t.origin = "Peer origin node (2:250/30." + std::to_string(i % 8 + 1) + ")";
      t.seenBy = {"250/1 10 20 30 40 251/5 7 252/1"};
      t.path = {"250/30 10"};
      m.text = norva::test::echomailText(t);
      // The body goes after the kludges.
      m.text.insert(m.text.find(t.tearline), bodies[i % 4]);
      bytes += norva::test::packedMessage(m);
    }
    bytes += std::string(2, '\0');
    if (!norva::platform::writeFileAtomic(p, bytes)) std::abort();
    std::atexit([] { std::filesystem::remove(packetPath()); });
    return p;
  }();
  return path;
}

void benchReadPacket(benchmark::State& state) {
  norva::Run& r = norva::run();
  r.config = norva::Config{};
  r.config.akaList[0].address = {2, 250, 1, 0};
  r.config.mailOptions = norva::kMailCheckPktDest;
  norva::consoleInit();
  // The reader finds the nodes in the mail session of the command.
  norva::MailSession session;
  const std::string& path = packetPath();
  const auto size = static_cast<int64_t>(std::filesystem::file_size(path));
  auto message = std::make_unique<norva::MessageRecord>();
  norva::PacketReader reader(session.tables);
  int64_t messages = 0;
  for (auto _ : state) {
    if (reader.open(path, false) != norva::kPacketOpened) {
      state.SkipWithError("cannot open the packet");
      break;
    }
    int count = 0;
    while (reader.read(*message) == 0) ++count;
    reader.close();
    if (count != kMessages) {
      state.SkipWithError("messages missing");
      break;
    }
    messages += count;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
  state.counters["messages/s"] =
      benchmark::Counter(static_cast<double>(messages), benchmark::Counter::kIsRate);
  state.counters["packet MB"] = static_cast<double>(size) / 1e6;
}
BENCHMARK(benchReadPacket)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
