// Notify: netmail reports to connected systems about their settings here,
// the node status report ("/N") and the area status report ("/A"), to the
// nodes that the node masks of the command line choose. Each report is one
// or more *.MSG files in the netmail directory.
#pragma once

#include <string_view>

#include "tools/tools_run.h"

namespace norva {

inline constexpr std::string_view kNotifyUsage =
    "Usage:\n\n    Tolvik Notify [<node> [<node> ...] [/A|/N]\n\n"
    "    [<node>]  Node number(s) of systems to send reports to.\n"
    "              Wildcards are allowed. If omitted, * (all nodes) is assumed.\n"
    "              If wildcards are used, only qualified nodes that are marked\n"
    "              in the Node Manager will receive a notify message.\n"
    "Switches:\n\n"
    "    /A   Send Area Status report\n"
    "    /N   Send Node Status report\n";

inline constexpr char kCantOpenAreaFileText[] = "Can't open file Norva.Ar";
inline constexpr char kCantOpenNodeFileText[] = "Can't open file Norva.Nod";

// The command; the switches are in run().switches, the log is open.
void notifyCommand(int argc, char** argv, const ToolsSystem& system);

}  // namespace norva
