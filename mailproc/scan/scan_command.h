// The Scan command: finds the messages that users wrote on this system into
// the JAM bases and the Hudson base and sends them out, through the lists
// of new messages that editors keep (ECHOMAIL.JAM, ECHOMAIL.DAT,
// NETMAIL.DAT) or, as the fallback, a full scan of the bases.
//
// Every message goes out exactly once: its outputs (outbound packets, a
// netmail file, NORVA.DUP) are made durable by a group commit that also
// covers the mark that it was sent; the mark is made after the commit, and
// a run that dies in between has it made by the next run's recovery.
#pragma once

#include <cstdint>

namespace norva {

struct MailSession;

inline constexpr char kScanningJamText[] = "Scanning JAM message bases for outgoing messages...\n";
inline constexpr char kRescanningAllJamText[] = "Rescanning all JAM areas\n";
inline constexpr char kRescanningSelectedJamText[] = "Rescanning selected JAM areas\n";
inline constexpr char kScanningJamAreaFormat[] = "Scanning JAM area %s...\n";
inline constexpr char kScanningHudsonText[] =
    "Scanning QuickBBS Gold message base for outgoing messages...\n";
inline constexpr char kNoNewOutgoingText[] = "No new outgoing messages\n\n";

// A message whose mark cannot be written: after its export was committed
// (the recovery of the next run marks it), or without an export.
inline constexpr char kCannotMarkSentFormat[] =
    "Cannot mark the exported message in %s (offset %llu) as sent (%s): the next run's recovery "
    "marks it";
inline constexpr char kCannotMarkFormat[] =
    "Cannot mark the message in %s (offset %llu) as sent (%s)";

// The body of Scan between the prologue and the epilogue; the switches
// /E, /H, /J, /N and /S as parsed. The Hudson base is open for direct use
// and the work commit has begun. An export that fails sets the fatal
// error state "Scan handling error". False when a list of new messages
// could not be taken away or removed (logged): the run ends with an
// errorlevel.
[[nodiscard]] bool scanCommand(MailSession& session, uint32_t switches);

}  // namespace norva
