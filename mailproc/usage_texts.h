// The texts that norvax prints without touching any file: the general
// usage, each command's usage and About.
#pragma once

#include <string_view>

namespace norva {

// Each command name is padded to nine columns; the last line points to the help of each command.
inline constexpr std::string_view kGeneralUsage =
    "Usage:\n\n   Norva <command> [parameters]\n\nCommands:\n\n"
    "   Scan     Scan the message base for outgoing messages\n"
    "   Toss     Toss and forward incoming mailbundles\n"
    "   Import   Import netmail messages into the message base\n"
    "   Pack     Pack and compress outgoing netmail found in the netmail directory\n"
    "   Mgr      Only process AreaMgr requests\n\n"
    "Enter 'Norva <command> ?' for more information about [parameters]\n";

// Toss takes only /A and /B.
inline constexpr std::string_view kTossUsage =
    "Usage:\n\n    Norva Toss [/A] [/B]\n\nSwitches:\n\n"
    "    /A   Do not process AreaMgr requests\n"
    "    /B   Also scan bad message directory for valid echomail messages\n";

// The usage line lists four switches, and the list below it describes six.
inline constexpr std::string_view kScanUsage =
    "Usage:\n\n    Norva Scan [/A] [/E] [/N] [/S]\n\nSwitches:\n\n"
    "    /A   Do not process AreaMgr requests\n"
    "    /E   Scan for echomail messages only\n"
    "    /N   Scan for netmail messages only\n"
    "    /H   Scan QuickBBS Gold base only\n"
    "    /J   Scan JAM bases only\n"
    "    /S   Scan the entire message base (ignore EchoMail.DAT/JAM and NetMail.DAT)\n";

inline constexpr std::string_view kImportUsage =
    "Usage:\n\n    Norva Import [/A]\n\nSwitches:\n\n"
    "    /A   Do not process AreaMgr requests\n";

// Blank lines split the switches into three groups: AreaMgr, the status filters, and the origin
// filters.
inline constexpr std::string_view kPackUsage =
    "Usage:\n\n    Norva Pack [<node> [<node> ...] [VIA <node>] [/A] [/C] [/H] [/O] [/I] [/L]]\n\n"
    "Switches:\n\n"
    "    /A   Do not process AreaMgr requests\n\n"
    "    /C   Include messages with Crash status\n"
    "    /H   Include messages with Hold status\n"
    "    /O   Include orphaned messages\n\n"
    "    /I   Only pack messages that are in transit\n"
    "    /L   Only pack messages that originated on your system\n";

inline constexpr std::string_view kMgrUsage = "Usage:\n\n    Norva Mgr\n\nSwitches:\n\n    None\n";

// Printed before kAboutLimits.
inline constexpr std::string_view kAboutText =
    "About Norva:\n\n"
    "    Version          : NorvaXG 1.60\n"
    "    Operating system : DOS DPMI\n"
    "    Processor        : 80386 and up\n"
    "    Compiled on      : Feb 14 2001\n";

// Followed by this, filled with the area and node limits.
inline constexpr const char* kAboutLimits =
    "    Message bases    : JAM and QuickBBS Gold\n"
    "    Max. areas       : %u\n"
    "    Max. nodes       : %u\n";

// The area limit and the export-table (node) limit.
inline constexpr unsigned kMaxAreas = 8000;
inline constexpr unsigned kMaxExportEntries = 1024;

// The second line of the start-up banner.
inline constexpr std::string_view kBannerLine = "FidoNet-technology mail processor for Linux";

}  // namespace norva
