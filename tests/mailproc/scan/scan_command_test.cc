// The scan's commit order, in process: a message is marked sent only after
// the commit that made its packet durable and covered the mark; a mark
// that cannot be made after that commit stays covered by the journal.
#include "mailproc/scan/scan_command.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <variant>

#include "common/fatal_states.h"
#include "common/le.h"
#include "common/run.h"
#include "mailproc/dupes/dupes.h"
#include "mailproc/journal/journal_file.h"
#include "mailproc/journal/work_commit.h"
#include "mailproc/packet/packet_reader.h"
#include "mailproc/session/mail_session.h"
#include "mailproc/tables/area_table.h"
#include "mailproc/tables/node_table.h"
#include "msgbase/hudson_base.h"
#include "msgbase/hudson_format.h"
#include "msgbase/jam_format.h"
#include "platform/faults.h"
#include "tests/support/scan_system.h"
#include "tests/support/jam_raw.h"
#include "tests/support/run_scope.h"
#include "tests/support/stdout_capture.h"
#include "tests/support/system_dir.h"

namespace norva {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// One local message, in JAM.ONE or on the Hudson echo board, ready for
// scanCommand with the journal begun as the Scan command begins it.
class ScanRun {
 public:
  explicit ScanRun(bool jam) : jam_(jam) {
    if (jam) {
      system.postJam(system.jamOne(), 1);
    } else {
      system.postHudson({1}, false);
    }
    allocPacketBuffer(session().packets);
    loadNodeTable(session().tables);
    loadAreaTable(session().tables);
    readHudsonBaseSizes(session().hudson);
    loadDupeBase(session().dupes);
    openHudsonBase(session().hudson, true);
    begun = session().commit.begin(false, "scanned");
  }
  ~ScanRun() {
    platform::faults::clear();
    closeHudsonBase(session().hudson, true);
  }

  MailSession& session() { return scope.session(); }

  // The message as stored: sent (JAM) or no longer waiting (Hudson).
  bool marked() const {
    if (jam_) {
      const auto messages = jamtest::readRawMessages(system.jamOne());
      return !messages.empty() && (messages[0].attribute & kJamSent) != 0;
    }
    const std::string headers = test::readFile(system.sys.path() + "msgbase/MSGHDR.DAT");
    if (headers.size() < kHudsonHeaderSize) return false;
    const uint16_t attribute = loadLe16(reinterpret_cast<const uint8_t*>(headers.data() + 32));
    return (attribute & kHudsonEchomailPending) == 0;
  }

  // The file that holds the mark, as a fault plan matches it.
  std::string markFile() const { return jam_ ? "msgbase/one.jhr" : "msgbase/MSGHDR.DAT"; }

  Journal journal() const {
    JournalFile read = readJournal(journalPath());
    EXPECT_EQ(read.result, JournalRead::Valid) << read.error.text();
    return std::move(read.journal);
  }

  // The mark the journal covers in the header file, if any.
  const ChangeBlockEntry* markIn(const Journal& j) const {
    for (const JournalEntry& entry : j.entries) {
      const auto* change = std::get_if<ChangeBlockEntry>(&entry);
      if (change != nullptr && change->path.ends_with(markFile())) return change;
    }
    return nullptr;
  }

  static uint64_t committedPacketBytes(const Journal& j) {
    uint64_t bytes = 0;
    for (const JournalEntry& entry : j.entries) {
      if (const auto* packet = std::get_if<OutboundPacketEntry>(&entry)) {
        bytes += packet->committedLength;
      }
    }
    return bytes;
  }

  test::RunScope scope;
  test::ScanSystem system{scope.session()};
  bool begun = false;

 private:
  bool jam_;
};

// A commit that fails (the outbound packet cannot be synced) leaves the message
// unmarked: it goes out with the next scan. The log names the scan's own
// work.
TEST(ScanCommitOrder, NoMarkWithoutItsCommit) {
  for (const bool jam : {true, false}) {
    SCOPED_TRACE(jam ? "JAM" : "Hudson");
    test::StdoutCapture console;
    ScanRun scan(jam);
    ASSERT_TRUE(scan.begun);
    platform::faults::set(platform::faults::FaultPlan::failingSync(".tmp"));
    (void)scanCommand(scan.session(), 0);
    platform::faults::clear();
    const std::string shown = console.take();
    EXPECT_NE(run().fatalError, 0);
    EXPECT_FALSE(scan.marked());
    EXPECT_THAT(shown, HasSubstr("Cannot make the scanned mail durable"));
  }
}

// Once its commit succeeded the message is in a packet that goes out: the
// journal on disk holds the packet's committed length and covers the mark
// before the mark is made. A mark that then fails stays covered by every
// later commit and the journal is kept, so that the next run's recovery
// makes it.
TEST(ScanCommitOrder, TheCommitCoversTheMarkBeforeItIsMade) {
  for (const bool jam : {true, false}) {
    SCOPED_TRACE(jam ? "JAM" : "Hudson");
    test::StdoutCapture console;
    ScanRun scan(jam);
    ASSERT_TRUE(scan.begun);
    platform::faults::set(platform::faults::FaultPlan::failingWrite(scan.markFile()));
    (void)scanCommand(scan.session(), 0);
    platform::faults::clear();
    EXPECT_EQ(run().fatalError, kFatalScanHandling);
    EXPECT_FALSE(scan.marked());
    EXPECT_THAT(console.take(), HasSubstr("Cannot mark the exported message in "));

    Journal j = scan.journal();
    EXPECT_GT(ScanRun::committedPacketBytes(j), 0u);
    const ChangeBlockEntry* mark = scan.markIn(j);
    ASSERT_NE(mark, nullptr);
    EXPECT_NE(mark->expected, mark->replacement);

    // The run's last commit and its end keep the mark in the journal.
    EXPECT_TRUE(scan.session().commit.commit());
    j = scan.journal();
    EXPECT_NE(scan.markIn(j), nullptr);
    scan.session().commit.end();
    EXPECT_TRUE(fs::exists(journalPath()));
    EXPECT_NE(scan.markIn(scan.journal()), nullptr);
  }
}

}  // namespace
}  // namespace norva
