// norvadump: prints one of the suite's files, recognised by its content,
// in a readable and stable text form for sysops and tests. The formats it
// knows are the entries of one table (dumpFormats).
#pragma once

#include <span>

#include "dump/dump_format.h"

namespace norva::dump {

inline constexpr int kDumpOk = 0;
inline constexpr int kDumpBadFile = 1;  // unreadable, damaged or not known
inline constexpr int kDumpBadUsage = 2;

std::span<const DumpFormat> dumpFormats();

// The format of source: the strongest match, the earlier table entry
// between equal ones; null when no format matches.
const DumpFormat* recogniseFormat(const DumpSource& source);

// The usage text, made from the table.
std::string usageText();

// Runs norvadump with its command line; returns the errorlevel.
int norvadumpMain(int argc, char** argv);

}  // namespace norva::dump
