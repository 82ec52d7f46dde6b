// A fresh mail-processor run for the outbound packet tests: the bundle
// fixture's system directory (main address 2:250/1, Binkley-style outbound)
// with a few nodes and their export entries, a stand-in ZIP packer that
// records what it packs, and echomail messages built in a line.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/config.h"
#include "common/le.h"
#include "common/message_record.h"
#include "common/node_record.h"
#include "mailproc/tables/export_entries.h"
#include "mailproc/tables/mail_tables.h"
#include "mailproc/tables/node_table.h"
#include "tests/support/bundle_test.h"
#include "tests/support/message_builder.h"
#include "tests/support/run_scope.h"

namespace norva::test {

class OutboundTest : public BundleTest {
 protected:
  OutboundTest() {
    // Records each packet it is given, then appends it to the bundle.
    tool("packer", "echo \"$2\" >> " + sys.file("calls") +
                       "\n"
                       "[ -s \"$1\" ] || printf 'PK\\003\\004' > \"$1\"\n"
                       "cat \"$2\" >> \"$1\"\n");
    setCommand(config().arc16[kArcZIP], "packer");
    config().akaList[1].address = {2, 250, 100, 0};
    message = std::make_unique<MessageRecord>();
  }

  // Writes NORVA.NOD, loads the node table and makes one export entry
  // (with the area origin AKA originAka) for each of the first `entries`
  // nodes, in order.
  void nodes(const std::vector<NodeRecord>& records, size_t entries = SIZE_MAX,
             uint16_t originAka = 0) {
    writeNodeFile(sys.path(), records);
    test::resetSessionTables(session());
    loadNodeTable(tables());
    int warnings = 0;
    for (size_t i = 0; i < records.size() && i < entries; ++i) {
      ASSERT_GE(addExportEntry(tables(), records[i].node, originAka, warnings), 0);
    }
  }

  ExportEntry& entry(size_t i) { return tables().exportEntries[i]; }
  OutboundPacketState& packetOf(size_t i) { return entryPacket(writer(), i); }

  // An export map giving value to the first values.size() entries.
  static std::vector<uint8_t> exportMap(const std::vector<uint8_t>& values) {
    std::vector<uint8_t> map(kExportMapSize, 0);
    for (size_t i = 0; i < values.size(); ++i) {
      map[i / 4] = static_cast<uint8_t>(map[i / 4] | (values[i] & 3) << (i % 4 * 2));
    }
    return map;
  }
  // Every one of the first n entries linked both ways.
  static std::vector<uint8_t> allLinked(size_t n) {
    return exportMap(std::vector<uint8_t>(n, kLinkedBoth));
  }

  // An echomail message with the given body (after its AREA line) and the
  // SEEN-BY and PATH outputs that buildSeenByPath would leave.
  MessageRecord& echo(const std::string& body, const std::string& subject = "Subject") {
    test::fillMessage(*message, {.from = "Some Author",
                                 .to = "All",
                                 .subject = subject,
                                 .text = "AREA:TEST.ECHO\r" + body,
                                 .date = {2024, 3, 5, 10, 11, 12},
                                 .dateText = "05 Mar 24  10:11:12",
                                 .origin = {2, 250, 30, 0},
                                 .destination = {2, 250, 1, 0},
                                 .seenByLines = "SEEN-BY: 250/1 2 3 4 30\r",
                                 .tinySeenByLines = "SEEN-BY: 250/1 2\r",
                                 .pathLines = "\x01PATH: 250/30 1\r"});
    return *message;
  }

  // The files of the outbound directory with one of the extensions.
  std::vector<std::string> packets(std::string_view extension = ".tmp") const {
    std::vector<std::string> found;
    for (const std::string& name : list(outbound())) {
      if (name.size() > 4 && name.substr(name.size() - 4) == extension) found.push_back(name);
    }
    return found;
  }

  std::string calls() const { return readFile(sys.file("calls")); }

  std::unique_ptr<MessageRecord> message;
};

// The bytes after the 58-byte header.
inline std::string packetBody(const std::string& packet) { return packet.substr(58); }

}  // namespace norva::test
