// Merging the ".FMG" files of "Message base sharing" into the real Hudson
// files under the base's lock: messages are renumbered after the real ones
// and their text moved behind the real text. A merge that stops leaves the
// real files as they were and keeps the ".FMG" files for a later run.
#pragma once

#include <string_view>

#include "msgbase/hudson_base.h"

namespace norva {

inline constexpr std::string_view kUpdatingBaseText = "Updating actual message base files...";
inline constexpr std::string_view kCantUpdateText = "Can't update the message base files";
inline constexpr std::string_view kNoCopyMemoryText =
    "Not enough memory to copy message base files";

// The recovery journal's view of a merge. Each step returns false when the
// journal could not be written; the merge then stops as for a write error.
class HudsonMergeJournal {
 public:
  virtual ~HudsonMergeJournal() = default;
  // Before the first write to the real files: their lengths and MSGINFO.DAT
  // as they are. A merge cut short after this point is undone by cutting
  // the files back and rewriting MSGINFO.DAT, and is then done again.
  [[nodiscard]] virtual bool mergeStarting(const HudsonCommitState& realFiles) = 0;
  // The real files and MSGINFO.DAT are written and synced: the merge is
  // complete and must not be undone; the ".FMG" files are deleted next.
  [[nodiscard]] virtual bool mergeDone() = 0;
  // The ".FMG" files are gone.
  virtual void mergeFinished() = 0;
};

// Returns 0 when there was nothing to merge or the merge succeeded, 1 when
// it failed (the reason is logged; the ".FMG" files stay). MSGINFO.DAT is
// checked against the real headers first and recomputed (and synced) when
// it does not count them (checkHudsonInfo: a write torn by a full disk), so
// that nothing is added to raised counters. MSGINFO.FMG is
// checked before anything is written: it must be one whole record whose
// counts fit the headers of MSGHDR.FMG (total and highest number at most
// their count, the boards' counts summing to the total, nothing that would
// overflow MSGINFO.DAT); a damaged one is logged with the fact and fails
// the merge. Twins found without MSGHDR.FMG are the leftovers of a merge
// cut short while it deleted them; they are removed (logged), so that the
// next toss numbers and counts from an empty set of twins.
[[nodiscard]] int mergeHudsonUpdates(HudsonState& hudson, HudsonMergeJournal* journal = nullptr);

}  // namespace norva
