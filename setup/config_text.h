// The whole configuration as one readable text: NORVA.CFG, NORVA.ARD,
// NORVA.AR, NORVA.NOD and Norva.PCK, one setting a line in blocks
// ("begin area" ... "end area"), comments after '#'. Every stored byte has
// a setting (reserved ones are written only when they are not zero), so
// files written as text and read back are the same bytes, and text read
// and written again is the same text. The grammar is in
// docs/config-text.md.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace norva::setup {

struct ConfigFileImage {
  std::string name;  // "NORVA.CFG", "NORVA.ARD", "NORVA.AR", "NORVA.NOD", "Norva.PCK"
  std::vector<uint8_t> bytes;
};

// The text of the files of systemDir (ending with '/'). NORVA.CFG must be
// there; the other files are written when they exist. A file that cannot
// be read or whose size does not fit its header gives an error text
// ("NORVA.AR: ...") and no text.
std::string exportConfigText(const std::string& systemDir, std::vector<std::string>& errors);

// The file images of a text. Each error names the line, the setting and
// the reason ("line 12: maxExports: 70000 is above 65535"); with any error
// the images are of no use.
std::vector<ConfigFileImage> parseConfigText(std::string_view text,
                                             std::vector<std::string>& errors);

// haldenx --export-config FILE and --import-config FILE: exit codes 0 and
// 1, the errors on standard error. An import writes nothing unless every
// line is right and no other program of the suite holds its lock.
int exportConfigCommand(const std::string& systemDir, const std::string& path);
int importConfigCommand(const std::string& systemDir, const std::string& path);

}  // namespace norva::setup
