// norvadump's Hudson module: the QuickBBS Gold message base, given by its
// MSGINFO.DAT (or MSGINFO.FMG for the pending update of "Message base
// sharing") or by its directory, printed as the MSGINFO record, then each
// header with its index entries and its text. Every record is checked
// against the others, and damage is reported with its file and byte offset.
#pragma once

#include <string>

#include "dump/dump_format.h"
#include "platform/status.h"

namespace norva::dump {

// Strong: a file of exactly 1012 bytes with MSGHDR beside it (same
// extension, name case ignored), or a directory holding MSGINFO.DAT or
// MSGHDR.DAT. Weak: a file of 1012 bytes alone whose total equals the sum
// of its 500 active counts.
DumpMatch recogniseHudson(const DumpSource& source);
platform::Status printHudson(const DumpSource& source, std::string& out);

}  // namespace norva::dump
