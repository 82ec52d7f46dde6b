/*
 * Sends a node the newest messages of one Hudson board. It reads MSGIDX.DAT in blocks and counts
 * down from the board's active count in MSGINFO.DAT, so only the last count messages are read.
 * Each message gets AREA and RESCANNED lines in front and the node's control lines, and then goes
 * through the writer. The four files are opened on their own handles. The scan stops at a failed
 * write, a fatal error or a break.
 */
#include "mailproc/stores/board_rescan.h"

#include <memory>
#include <string>
#include <vector>

#include "common/address.h"
#include "common/config.h"
#include "common/console.h"
#include "common/le.h"
#include "common/log.h"
#include "common/run.h"
#include "common/seenby_path.h"
#include "common/text_lines.h"
#include "mailproc/forward/forward_echomail.h"
#include "mailproc/tables/mail_tables.h"
#include "msgbase/hudson_base.h"
#include "msgbase/hudson_format.h"
#include "msgbase/hudson_read.h"

namespace norva {
namespace {

constexpr size_t kIndexBlockEntries = 256;

NodeAddress areaAka(const AreaEntry& area) {
  const Config& config = run().config;
  return config.akaList[area.originAka < 32 ? area.originAka : 0].address;
}

}  // namespace

int hudsonRescanArea(const MailTables& tables, HudsonState& hudson, int area, uint32_t count, const NodeRecord& node,
                     MessageRecord& message, JamRescanWriter& writer) {
  const AreaEntry& entry = tables.areas[static_cast<size_t>(area)];
  const std::string_view tag = fieldText(entry.tag);
  platform::OpenMode mode;  // read-only, deny none
  platform::File info = platform::File::open(hudsonPath("MSGINFO.DAT"), mode);
  platform::File headers = platform::File::open(hudsonPath("MSGHDR.DAT"), mode);
  platform::File texts = platform::File::open(hudsonPath("MSGTXT.DAT"), mode);
  platform::File index = platform::File::open(hudsonPath("MSGIDX.DAT"), mode);
  // MSGINFO.DAT is optional: when it does not open, infoBytes keeps its zeroed contents.
  if (!headers.isOpen() || !texts.isOpen() || !index.isOpen()) return 0;
  HudsonInfoBytes infoBytes{};
  if (info.isOpen()) (void)info.read(infoBytes.data(), infoBytes.size());
  const uint16_t board = entry.board;
  // countdown starts at the board's active count and drops once per live index entry of the board.
  // A message qualifies once the countdown is at most count. Example: with 10 active and count 3,
  // countdown is 3, 2 and 1 at the last three entries, so exactly those three are sent. A board
  // outside 1..kHudsonBoards starts at 0, so every entry passes the count test.
  int64_t countdown =
      board >= 1 && board <= kHudsonBoards ? decodeHudsonInfo(infoBytes).active[board - 1] : 0;

  writeText(kScanningAreaText);
  writeText(tag);
  writeText("...\n");
  const std::string areaLine = "AREA:" + std::string(tag) + "\r";
  const std::string rescannedLine = "\x01RESCANNED " + formatAddress(areaAka(entry)) + "\r";
  if (!writer.open(node)) return 0;

  ControlLists lines;
  int sent = 0;
  std::vector<uint8_t> block(kIndexBlockEntries * kHudsonIndexSize);
  uint32_t position = 0;
  bool stop = false;
  // Checked once per block of 256 index entries, so a break takes effect at the next block.
  while (!stop && run().fatalError == 0 && run().breakFlag == 0) {
    const long n = index.read(block.data(), block.size());
    if (n <= 0) break;
    const size_t entries = static_cast<size_t>(n) / kHudsonIndexSize;
    // position advances for every index entry, deleted or of another board, because
    // readHudsonMessageFrom takes it as the record's place in the base.
    for (size_t i = 0; i < entries && !stop; ++i, ++position) {
      const HudsonIndexEntry e = decodeHudsonIndex(std::span<const uint8_t, kHudsonIndexSize>(
          block.data() + i * kHudsonIndexSize, kHudsonIndexSize));
      if (e.board != board || e.number == kDeletedMessageNumber) continue;
      // A read that returns another board sends nothing but still counts down. RESCANNED goes in
      // first and AREA in front of it, so AREA ends up as the first line.
      if (countdown <= static_cast<int64_t>(count) &&
          readHudsonMessageFrom(hudson, headers, texts, position, message,
                                HudsonReadMode::kRescan) == board) {
        (void)insertAtStart(message.text, rescannedLine);
        (void)insertAtStart(message.text, areaLine);
        // lines is reused for each message sent.
        appendControlLinesFor(lines, tables, message, area, node.node);
        message.origin = areaAka(entry);
        message.destination = node.node;
        // A failed write ends the rescan; the writer is still closed and the count of messages
        // sent so far is returned.
        if (!writer.write(message)) {
          stop = true;
          break;
        }
        ++sent;
      }
      --countdown;
    }
    // The block reader needs whole entries: a cut entry ends the index.
    if (static_cast<size_t>(n) < block.size()) break;
  }
  writer.close();
  return sent;
}

}  // namespace norva
