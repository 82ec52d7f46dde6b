// What norvadump knows about one kind of file: how to recognise it by its
// content and how to print it as text. Adding a kind is one module with a
// recogniser and a printer and one entry in the table of dump_main.cc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"

namespace norva::dump {

// The first bytes of a file that the recognisers look at.
inline constexpr size_t kDumpHeadSize = 4096;

struct DumpSource {
  std::string path;
  uint64_t size = 0;
  std::vector<uint8_t> head;  // the first kDumpHeadSize bytes, all of a shorter file
  // path is a directory (a message base given by its directory): size is
  // 0 and head is empty.
  bool directory = false;
};

// How sure a recogniser is. The strongest match wins; between equal ones,
// the earlier table entry.
enum class DumpMatch { kNo, kWeak, kStrong };

using DumpRecogniser = DumpMatch (*)(const DumpSource& source);

// Appends the text form of the file to out. A file that cannot be read to
// its end or is damaged returns an error (the caller names the path); out
// then holds what could be read.
using DumpPrinter = platform::Status (*)(const DumpSource& source, std::string& out);

struct DumpFormat {
  std::string_view name;         // the word of --format
  std::string_view description;  // one line of the usage text
  DumpRecogniser recognise;
  DumpPrinter print;
};

}  // namespace norva::dump
