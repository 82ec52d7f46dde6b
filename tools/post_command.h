// Post: a text file (or no text, "-") as an echomail message in a JAM or
// Hudson area, a netmail message in a netmail board of the Hudson base, or
// a *.MSG netmail in the netmail directory ("#netdir"), marked as written
// here and not yet sent, so that the next Scan or Pack sends it.
#pragma once

#include <string_view>

#include "tools/tools_run.h"

namespace norva {

inline constexpr std::string_view kPostUsage =
    "Usage:\n\n    Tolvik Post <file>|- <area tag> [options] [/C] [/D] [/H] [/P]\n\n"
    "Options with defaults:\n\n"
    "    -from    SysOp name as defined in Halden\n"
    "    -to      'All'\n"
    "    -subj    <file name>\n"
    "    -dest                    (netmail only)\n"
    "    -aka     Board dependant (netmail only)\n\n"
    "Switches:\n"
    "    /C  Crash status  (netmail only)     /R  File request       (netmail only)\n"
    "    /H  Hold status   (netmail only)     /F  File attach        (netmail only)\n"
    "    /D  Direct status (netmail only)     /E  Erase sent file    (file attach)\n"
    "    /K  Kill/sent     (netmail only)     /T  Truncate sent file (file attach)\n"
    "    /P  Private status\n";

inline constexpr char kIllegalOptionFormat[] = "Illegal command line option: %s";
inline constexpr char kBadNodeNumberText[] = "Bad node number";
inline constexpr char kSubjectRequiredText[] =
    "-Subj <file name> is required for file attaches and file requests";
inline constexpr char kCantLocateAttachText[] = "Can't locate file to be attached";
inline constexpr char kCantLocateTextFileText[] = "Can't locate text file";
inline constexpr char kNoDestinationText[] = "Destination node not defined";
inline constexpr char kTextTooLongFormat[] =
    "Text file %s is longer than %u bytes: only its first %u bytes are posted";
inline constexpr char kTextHasNulFormat[] =
    "Text file %s holds a NUL byte at offset %u: the text ends there";
inline constexpr char kCantWriteJamFormat[] = "Can't write the message to JAM base %s";
inline constexpr char kCantWriteNetmailText[] = "Can't write the netmail message";

// The most of a text file that becomes the message text.
inline constexpr unsigned kPostTextLimit = 45056;

// The command; the switches are in run().switches, the log is open.
void postCommand(int argc, char** argv, const ToolsSystem& system);

}  // namespace norva
