// norvadump's NORVA.DUX module: the checks beside NORVA.DUP, a 32-byte
// header ("NORVADUX", version, slot count, CRC-32 of the NORVA.DUP image
// written with it, CRC-32 of the records, CRC-32 of the header) and one
// 8-byte record (signature, check) per slot, oldest first.
#pragma once

#include <string>

#include "dump/dump_format.h"
#include "platform/status.h"

namespace norva::dump {

// Strong: "NORVADUX" at offset 0.
DumpMatch recogniseDupeChecks(const DumpSource& source);
platform::Status printDupeChecks(const DumpSource& source, std::string& out);

}  // namespace norva::dump
