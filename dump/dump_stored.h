// norvadump's *.MSG module: one FTS-0001 stored message (a 190-byte header,
// the text and its zero byte), printed as its header fields, the addresses
// that its INTL, FMPT and TOPT lines complete, its kludge lines and its
// text.
#pragma once

#include <string>

#include "dump/dump_format.h"
#include "platform/status.h"

namespace norva::dump {

// Strong: at least 190 bytes and at most a message's 49342, the sender,
// receiver, subject and date fields each end in a zero byte within their
// width with printable characters before it, and the date text reads as a
// message date. Weak: the same with a date text that does not read.
DumpMatch recogniseStored(const DumpSource& source);
platform::Status printStored(const DumpSource& source, std::string& out);

}  // namespace norva::dump
