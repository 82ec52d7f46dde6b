// norvadump's Norva.PCK module: the pack manager's routing rules, 128 lines
// of 64 bytes (an older file: 64 lines), each a NUL-terminated text, the
// lines in use first. Printed one rule a line, each with the error that
// would stop the pack when it cannot be applied.
#pragma once

#include <string>

#include "dump/dump_format.h"
#include "platform/status.h"

namespace norva::dump {

// Strong: 8192 or 4096 bytes of lines that each end with a NUL within their
// 64 bytes, hold printable characters only, and are all zero after the
// first empty one.
DumpMatch recognisePackRules(const DumpSource& source);
platform::Status printPackRules(const DumpSource& source, std::string& out);

}  // namespace norva::dump
