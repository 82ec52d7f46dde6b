// norvadump's NORVA.DUP module: the duplicate signature file, 65536 bytes
// (16384 high halves, then 16384 low halves, oldest slot first), printed as
// its signature count and the signatures from the oldest to the newest.
#pragma once

#include <string>

#include "dump/dump_format.h"
#include "platform/status.h"

namespace norva::dump {

// Weak: a file of exactly 65536 bytes; the format has no mark of its own.
DumpMatch recogniseDupes(const DumpSource& source);
platform::Status printDupes(const DumpSource& source, std::string& out);

}  // namespace norva::dump
