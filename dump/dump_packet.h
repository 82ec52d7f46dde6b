// norvadump's packet module: an FTS-0001 packet (type 2, 2+ or 2.2) printed
// as its header and one block per message as the mail processor's packet
// reader delivers it. The packet's structure is checked byte by byte as
// well, so that damaged data is reported with its offset.
#pragma once

#include <string>

#include "dump/dump_format.h"
#include "platform/status.h"

namespace norva::dump {

// Strong: a 58-byte header with packet type 2, followed by a packed message
// (02 00) or the end (00 00). Weak: the header alone.
DumpMatch recognisePacket(const DumpSource& source);
platform::Status printPacket(const DumpSource& source, std::string& out);

}  // namespace norva::dump
