// Export: the live messages of one Hudson board as a plain text file, one
// block per message with optional date, sender, receiver and subject lines
// and the text with its control lines removed or shown. The Hudson files
// are only read.
#pragma once

#include <string>
#include <string_view>

#include "tools/tools_run.h"

namespace norva {

inline constexpr std::string_view kExportUsage =
    "Usage:\n\n    Tolvik Export <area name> <file name> [/D] [/F] [/T] [/S] [/X] [/P] [/K]\n\n"
    "    <area tag>   Name of the area to export\n"
    "    <file name>  Name of file to export messages to\n\n"
    "Switches:\n\n"
    "    /D           Omit 'Date' line\n"
    "    /F           Omit 'From' line\n"
    "    /T           Omit 'To' line\n"
    "    /S           Omit 'Subject' line\n"
    "    /X           Omit message text\n"
    "    /P           Exclude private messages\n"
    "    /K           Show kludges\n";

inline constexpr char kExportJamText[] = "This function does not yet support the JAM base";
inline constexpr char kExportCantOpenBaseText[] = "Can't open message base files for input";
inline constexpr char kExportCantOpenOutputText[] = "Can't open output file";
inline constexpr char kExportCantWriteFormat[] = "Can't write to output file %s: %s";
inline constexpr char kExportCantReadFormat[] = "Can't read %s: %s";
// The errorlevel of a JAM area.
inline constexpr int kExportJamExitCode = 4;

// The text of a message as Export writes it ('\n' line ends, before the
// output's CR LF): soft CRs and CRs made line ends, control lines removed,
// or with showKludges shown with '@' in place of their byte 1.
std::string exportText(std::string_view stored, bool showKludges);

// The command; the switches are in run().switches, the log is open.
void exportCommand(int argc, char** argv, const ToolsSystem& system);

}  // namespace norva
