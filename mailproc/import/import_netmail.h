// The Import command: netmail in the netmail directory that is addressed
// to one of the own addresses moves into the netmail board of that address
// in the Hudson base. Exactly once: an imported message is committed to the
// base, a group commit through the recovery journal makes it durable and
// covers the deletion of its *.MSG file, and only then is the file
// deleted. A run killed before the commit has its messages taken back by
// the next run's recovery (the files are still there and are imported
// again); one killed after it has the files deleted by the recovery.
#pragma once

#include <string_view>

namespace norva {

struct MailSession;

inline constexpr std::string_view kImportingText = "Importing netmail messages\n\n";
// One log line, made of both parts.
inline constexpr char kImportingMessageFormat[] = "Importing msg #%lu from %s to ";
inline constexpr char kImportingBoardFormat[] = "%s (board #%u)";

// Texts for a file that Import passes over as damaged (it stays).
inline constexpr char kImportShortHeaderFormat[] =
    "Netmail file %s: the header is %llu bytes, expected 190: passed over";
inline constexpr char kImportTooLongFormat[] =
    "Netmail file %s: %llu bytes, more than a message can hold: passed over";
inline constexpr char kImportNoEndFormat[] =
    "Netmail file %s: the text has no zero byte at its end: passed over";
inline constexpr char kImportWrongIntlFormat[] =
    "Netmail file %s: wrong INTL line \"%s\": passed over";
// An imported file that cannot be deleted.
inline constexpr char kImportedSetAsideFormat[] =
    "Cannot delete imported netmail %s (%s): made read-only so that it is not imported again; "
    "delete it";
inline constexpr char kImportedKeptFormat[] =
    "Cannot delete imported netmail %s (%s): kept in the recovery journal until it is gone";

// The receiver is a file robot: it begins, ignoring case, with "ALLFIX",
// "FILEFIX", "FILEMGR", "RAID" or "FFGATE".
bool isFileRobotName(std::string_view receiver);

// The body of Import with the Hudson base open for tossing and the work
// journal started: imports the netmail files of the netmail directory,
// except requests to the AreaMgr robot, which stay for it (a request it
// could not answer now is answered by a later run), making them durable
// in group commits and deleting each file after the
// commit that covered it. Stops at the first write, flush or commit failure
// (fatal error state set). false when an imported file could be neither
// deleted nor made read-only: it stays covered, and the journal must be
// kept for the next run's recovery.
[[nodiscard]] bool importNetmail(MailSession& session);

// The command between the prologue and the end of the run: the Hudson base
// opened for tossing, the journal, importNetmail, the close, the area
// statistics and the merge of the Hudson updates.
void importCommand(MailSession& session);

}  // namespace norva
