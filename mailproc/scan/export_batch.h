// The exports of the scan, made durable in batches: the outputs of many
// messages (outbound packets, netmail files, NORVA.DUP) become durable by
// one group commit that also covers the mark of every message of the
// batch; the marks are made after that commit, the messages of one JAM base
// with the base opened and locked once. A run that dies before the commit
// has the batch's outputs cut back by the next run's recovery (the
// messages are found again), one that dies after it has the marks it did
// not make made by that recovery: every message goes out exactly once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_set>
#include <vector>

#include "common/message_record.h"
#include "msgbase/area_store.h"

namespace norva {

class JamSearchBases;
struct MailSession;

// How many messages, and how many bytes of their texts (and of the copies
// the batch keeps), one batch takes at most.
struct ExportBatchLimits {
  size_t messages = 4096;
  size_t bytes = size_t{8} << 20;
};

// The limits of the run: the defaults, or the number of messages that the
// environment variable NORVA_SCAN_BATCH sets (at least 1).
ExportBatchLimits exportBatchLimits();

// What the marks and the copies after the commit need of the configuration.
struct ExportBatchOptions {
  // "Update text after Scan": a mark replaces the stored text.
  bool updateText = false;
  // A "Sent echomail" directory is set: each exported echomail gets a copy
  // there after the commit.
  bool sentCopies = false;
};

class ExportBatch {
 public:
  // The Hudson base as a whole, for source().
  static constexpr int kHudson = -1;

  // searched, when given, holds the JAM bases that the scan keeps open for
  // its searches: they are closed before each commit, so that the marks
  // and the searches after them see the bases as they are then.
  ExportBatch(MailSession& session, ExportBatchLimits limits, ExportBatchOptions options,
              JamSearchBases* searched = nullptr);
  // Finishes what the batch still holds.
  ~ExportBatch();
  ExportBatch(const ExportBatch&) = delete;
  ExportBatch& operator=(const ExportBatch&) = delete;

  // A message just exported from source (a JAM area's index in the area
  // table, or kHudson): found is where it lies and its mark, record the
  // message as the export left it, echomail whether it went out as
  // echomail (it then gets its "Sent echomail" copy). When the batch is
  // full it is finished now. false when that failed (see finish).
  [[nodiscard]] bool add(int source, const OutgoingMessage& found, const MessageRecord& record,
                         bool echomail);

  // True when the message number of source waits in the batch for its
  // mark: it must not be exported again; finish the batch first.
  bool holds(int source, uint32_t number) const;

  // Commits the batch (its marks covered), then writes the sent copies and
  // makes the marks. A mark that cannot be made stays covered by the
  // journal (logged, "Scan handling error"). false when the commit failed
  // ("Scan handling error" set; nothing is marked) or a mark could not be
  // made.
  [[nodiscard]] bool finish();

  // The marks made so far.
  unsigned marked() const { return marked_; }

 private:
  struct Pending;
  bool markSource(int source, std::vector<Pending*>& marks);

  MailSession& session_;
  JamSearchBases* searched_;
  ExportBatchLimits limits_;
  ExportBatchOptions options_;
  std::vector<Pending> pending_;
  std::unordered_set<uint64_t> held_;  // source and number of each pending message
  size_t bytes_ = 0;
  unsigned marked_ = 0;
  // The record of a mark that needs no copy of the message (a JAM mark
  // without "Update text after Scan", a Hudson mark's date).
  std::unique_ptr<MessageRecord> scratch_;
};

}  // namespace norva
