// The texts of the tools program that do not belong to one command: the
// general usage, About, the banner line and the start-up failures.
#pragma once

#include <string_view>

namespace norva {

// Shown when no command matches; the commands it lists are matched by word or letter, ignoring
// case, through the command table.
inline constexpr std::string_view kToolsGeneralUsage =
    "Usage:   Tolvik <command> [parameters]\n\nCommands:\n\n"
    "   Post      Post a file as a netmail or echomail message\n"
    "   Notify    Send a status message to selected nodes\n"
    "   MsgM      *.MSG maintenance\n"
    "   AddNew    Add new areas found during Norva Toss\n\n"
    "Enter 'Tolvik <command> ?' for more information about [parameters]\n";

inline constexpr std::string_view kToolsAboutText =
    "About Tolvik:\n\n"
    "    Version          : NorvaXG 1.60\n"
    "    Operating system : DOS DPMI\n"
    "    Processor        : 80386 and up\n"
    "    Compiled on      : Feb 14 2001\n";

// Drawn by drawBanner on a cleared screen before any configuration is read.
inline constexpr std::string_view kToolsBannerLine =
    "FidoNet-technology message base tools for Linux";

// The texts up to the missing-directory one end in a newline because failStartup writes them
// straight to the console; the area-file text goes through the log instead.
inline constexpr std::string_view kToolsCantReadConfigText = "Can't read Norva.CFG\n";
inline constexpr std::string_view kToolsNoMainAddressText =
    "Main nodenumber not defined in Halden\n";
inline constexpr std::string_view kToolsDirectoriesNotSetText =
    "Not all subdirectories are defined in Halden\n";
inline constexpr std::string_view kToolsDirectoryMissingText =
    "Please enter the required subdirectories first!\n";
inline constexpr std::string_view kToolsCantReadAreaFileText = "Can't read file NORVA.AR";

// Shown for "AddNew ?"; with /A, AddNew runs the auto export after adding areas and logs each
// failure it returns.
inline constexpr std::string_view kAddNewUsage =
    "Usage:\n\n    Tolvik AddNew [/A]\n\nSwitches:\n\n    /A   AutoUpdate config files\n";

inline constexpr std::string_view kNothingToDoText = "Nothing to do!";
inline constexpr std::string_view kNotEnoughMemoryText = "Not enough memory available";

}  // namespace norva
