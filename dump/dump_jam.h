// norvadump's JAM module: a JAM message base, given by its ".jhr" (or by
// the base path with or without any of its extensions), printed as the
// header info block, then each message of the index (number, attributes,
// dates, links, subfields and text) and the last-read records. Every
// record is checked against the files, and damage is reported with its
// file and byte offset.
#pragma once

#include <string>
#include <string_view>

#include "dump/dump_format.h"
#include "platform/status.h"

namespace norva::dump {

// The ".jhr" of the JAM base that path names without being its ".jhr":
// the base path without extension (when no such file or directory
// exists), or a path ending in ".jdt", ".jdx" or ".jlr" (any case). ""
// when path is not such a name or the ".jhr" does not exist.
std::string jamHeaderFileFor(std::string_view path);

// Strong: the "JAM" signature and a zero byte at offset 0 of a file of at
// least 1024 bytes (the header info block). Weak: the signature alone.
DumpMatch recogniseJam(const DumpSource& source);
platform::Status printJam(const DumpSource& source, std::string& out);

}  // namespace norva::dump
