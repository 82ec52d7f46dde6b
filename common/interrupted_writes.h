// What a killed program of the suite can leave in the system directory, and
// how the next program settles it under the suite lock:
//
// - A configuration import (haldenx --import-config) writes every file
//   aside first (".<name>.<pid>-<n>", synced), then IMPORT.JNL naming each
//   file written aside and its target, then renames them into place and
//   deletes IMPORT.JNL last. An IMPORT.JNL that is there finishes the
//   renames (a file written aside that is gone was renamed already); without
//   one the files written aside are left-overs.
// - Whole-file writes (writeFileAtomic, PendingFile) write ".<name>.<pid>-<n>"
//   and rename it over <name>; a kill before the rename leaves that name.
//   Such a file of one of the suite's system files, whose process is not
//   running, is deleted. Not while NORVA.JNL is there: the mail processor's
//   recovery may still install a version written aside under such a name
//   (the robot's NORVA.AR and NORVA.NOD), and the mail processor cleans up
//   after its recovery.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace norva {

inline constexpr std::string_view kImportJournalName = "IMPORT.JNL";

// One file of an import: the name it was written under and its target, both
// plain names in the system directory.
using ImportRename = std::pair<std::string, std::string>;

// The text of IMPORT.JNL, and its reading. A journal that is not exactly
// such a text (a target that is not a file an import writes, a name written
// aside that is not ".<target>.<pid>-<n>", anything more or less) reads as
// damaged: false.
std::string encodeImportJournal(const std::vector<ImportRename>& renames);
[[nodiscard]] bool decodeImportJournal(std::string_view text, std::vector<ImportRename>& renames);

// What settling did and what failed, one line each (the caller logs or
// prints them); configReplaced when NORVA.CFG was put in place (a program
// that read it before must read it again).
struct SettleReport {
  std::vector<std::string> done;
  std::vector<std::string> failed;
  bool configReplaced = false;
};

// Finishes an import that IMPORT.JNL of systemDir describes: renames, sync
// of the directory, IMPORT.JNL deleted and the directory synced. A damaged
// IMPORT.JNL or a rename that fails is reported and the journal kept.
void finishConfigImport(const std::string& systemDir, SettleReport& report);

// Deletes the temporary files of whole-file writes of the suite's system
// files that a process which is no longer running left in systemDir (not
// while NORVA.JNL or IMPORT.JNL is there).
void removeLeftTemporaries(const std::string& systemDir, SettleReport& report);

// Both, in that order: what a program of the suite does at start-up under
// the suite lock.
SettleReport settleSystemDirectory(const std::string& systemDir);

}  // namespace norva
