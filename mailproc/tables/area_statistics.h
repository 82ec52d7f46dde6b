// The end of the area table: the areas that received mail get their
// "LastTossed" (with the tossed flag) or "LastScanned" time in NORVA.AR,
// and the area table is freed.
#pragma once

namespace norva {

struct MailTables;

// The command that saves the statistics.
enum CommandKind : int { kCommandOther = 0, kCommandScan = 1, kCommandToss = 2 };

// At the end of Toss, Scan and Import. Every record of NORVA.AR whose tag
// equals (byte for byte) that of an area with a committed toss count gets,
// for Toss, lastTossed = the run's start time and statFlags 0x01, and for
// Scan lastScanned = the start time; only those fields change. Import
// writes nothing. Ends the program with "Bad or missing NORVA.AR" and
// errorlevel 1 when the file does not open or a record cannot be read or
// written.
void saveAreaStatistics(MailTables& tables, CommandKind command);

}  // namespace norva
