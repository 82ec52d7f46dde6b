// Recovery after a run that died: every working command first applies the
// journal that the dead run left (files cut back to their committed lengths,
// header blocks and MSGINFO restored, committed ".tmp" packets made ".qqq",
// covered work finished, a cut-short Hudson merge undone or completed) and
// then deletes it. Every step can be repeated, so a recovery that dies
// itself is simply done again.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "mailproc/journal/journal_file.h"

namespace norva {

struct HudsonState;
struct JamSession;

// Log lines, always logged; each names one file.
inline constexpr char kRecoveryCutFormat[] =
    "Recovering from an interrupted run: %s cut back to %llu bytes";
inline constexpr char kRecoveryBlockFormat[] =
    "Recovering from an interrupted run: %s restored at offset %llu (%llu bytes)";
inline constexpr char kRecoveryChangedFormat[] =
    "Recovering from an interrupted run: %s changed at offset %llu (%llu bytes)";
inline constexpr char kRecoveryHeaderBlockFormat[] =
    "Recovering from an interrupted run: header block of %s restored";
inline constexpr char kRecoveryRewrittenFormat[] =
    "Recovering from an interrupted run: %s rewritten (%llu bytes)";
inline constexpr char kRecoveryRenamedFormat[] =
    "Recovering from an interrupted run: %s renamed to %s";
inline constexpr char kRecoveryDeletedFormat[] = "Recovering from an interrupted run: %s deleted";
inline constexpr char kRecoveryTakenBackFormat[] =
    "Recovering from an interrupted run: %u messages of the interrupted run in %s marked "
    "deleted, %u written there since kept";
inline constexpr char kRecoveryLeftFormat[] =
    "Recovering from an interrupted run: %s left as it is: %s";
inline constexpr char kRecoveryFailedFormat[] =
    "Recovering from an interrupted run: %s could not be repaired: %s";
inline constexpr char kRecoveryMergeUndoneText[] =
    "Recovering from an interrupted run: the interrupted update of the Hudson base was undone";
inline constexpr char kRecoveryDoneText[] = "Recovered from an interrupted run";
inline constexpr char kRecoveryIncompleteFormat[] =
    "Recovery from an interrupted run is incomplete; %s is kept for the next run";
inline constexpr char kJournalDamagedFormat[] =
    "Recovery journal %s is damaged (%s): nothing was recovered, the file is kept as %s";
inline constexpr char kJournalUnreadableFormat[] = "Recovery journal %s cannot be read: %s";

// Why a file is left as it is.
inline constexpr char kLeftShorterFormat[] = "it is shorter than its committed length %llu";
inline constexpr char kLeftMissingText[] = "it does not exist";
inline constexpr char kLeftReadOnlyFormat[] =
    "it was tossed but cannot be deleted (%s): made read-only so that it is not tossed again";
inline constexpr char kLeftIncompleteText[] = "some of its files are missing";
inline constexpr char kLeftNameTakenFormat[] = "%s exists already";
inline constexpr char kLeftNewTwinsText[] = "the temporary files belong to a later run";
inline constexpr char kLeftOutsideText[] = "it lies outside the suite's directories";
inline constexpr char kLeftNotAreaBaseText[] = "it is not a JAM base of the area file";
inline constexpr char kLeftOtherFileText[] = "it is not the file the journal recorded";
inline constexpr char kLeftChangedText[] = "the bytes to change were changed since";
// Why a JAM base cannot be recovered yet.
inline constexpr char kAreaFileUnreadableText[] = "the area file cannot be read";

// Where a recovery may touch files. A journal is only ever written by the
// suite about its own files; one restored from a backup, copied with a
// directory or written by hand must not reach anything else.
struct RecoveryScope {
  // Files anywhere below these directories (canonical, ending with '/'):
  // the system directory, the message base, netmail, personal mail,
  // inbound, "Local PKTs" and outbound directories.
  std::vector<std::string> directories;
  // The outbound directory (canonical, without the final '/'): files below
  // its zone directories "<name>.xxx" beside it are inside too.
  std::string outbound;
  // The JAM bases of the area file: canonical directory and base name.
  std::vector<std::string> jamBases;
  // The area file could be read. When it could not, a JamBase entry is a
  // failed step: the journal is kept until it can be told whether the base
  // is one of the suite's.
  bool areaFileRead = false;
};

// The scope of the run's configuration (run().config) and of the area file
// in systemDir (its JAM base paths only; nothing else of it is loaded).
RecoveryScope recoveryScope(std::string_view systemDir);

enum class RecoveryOutcome {
  NoJournal,   // nothing to do
  Recovered,   // the journal was applied and deleted
  SetAside,    // a damaged journal was renamed to NORVA.JBD; nothing was applied
  Incomplete,  // a step failed (or the journal could not be read or deleted); it is kept
};

// Applies the journal of systemDir (ending with '/') within
// recoveryScope(systemDir) and deletes it. An entry about a file outside
// the scope, or about a file that is no longer the one recorded (another
// device or inode), is left as it is with a log line; the others are still
// applied, and the journal goes as after any recovery. A
// journal that fails its checks is never applied: a length or block read
// from damaged bytes could destroy messages. It is logged and renamed to
// NORVA.JBD for the sysop, and the run goes on as if there had been none.
// The message bases a recovery cuts back, with the lock state of the
// program that runs it.
struct RecoveryBases {
  JamSession& jam;
  HudsonState& hudson;
};

RecoveryOutcome recoverJournal(std::string_view systemDir, const RecoveryBases& bases);

// The prologue's step, right after openSystem: recoverJournal on the run's
// system directory. An incomplete recovery (the failed steps are logged)
// ends the program with errorlevel 1 after logging
// kRecoveryIncompleteFormat, and keeps the journal: a run that wrote the bases now would build on
// files that still hold the dead run's uncommitted data.
void recoverFromJournal(const RecoveryBases& bases);

// Applies the entries (in the order of their kinds) and logs one line per
// file changed or left as it is. false when a step failed; the others are
// still applied. An entry outside scope is no failure.
[[nodiscard]] bool applyJournal(const Journal& journal, const RecoveryScope& scope,
                                const RecoveryBases& bases);

}  // namespace norva
