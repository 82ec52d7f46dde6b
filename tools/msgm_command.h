// MsgM: maintenance of the *.MSG directories (netmail, sent, received,
// personal mail): "/N" renumbers them, holding InterMail's IMRENUM.NOW
// while the netmail directory is worked on and creating the mailer's
// rescan semaphores afterwards.
#pragma once

#include <string_view>

#include "tools/tools_run.h"

namespace norva {

inline constexpr std::string_view kMsgMUsage =
    "Usage:\n\n    Tolvik MsgM [-net] [-sent] [-rcvd] [-pmail] [/N]\n\n"
    "Options:\n\n"
    "    [-net]    Netmail directory\n"
    "    [-sent]   Sent messages directory\n"
    "    [-rcvd]   Received messages directory\n"
    "    [-pmail]  Personal mail directory\n\n"
    "Switches:\n\n"
    "    /N   Renumber messages\n";

inline constexpr char kCantRenumberNetmailText[] = "Can't renumber netmail directory";
inline constexpr char kUnknownOptionFormat[] = "Unknown command line option: %s";
inline constexpr char kDirectoryNotSetFormat[] =
    "The %s directory is not defined in Halden: %s is passed over";

// The command; the switches are in run().switches, the log is open.
void msgmCommand(int argc, char** argv, const ToolsSystem& system);

}  // namespace norva
