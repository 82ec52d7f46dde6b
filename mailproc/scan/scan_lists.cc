#include "mailproc/scan/scan_lists.h"

#include <cstdlib>

#include "common/le.h"
#include "common/run.h"
#include "common/stored_message.h"

namespace norva {

std::vector<EchomailJamLine> parseEchomailJam(std::string_view content) {
  std::vector<EchomailJamLine> lines;
  while (!content.empty()) {
    const std::string_view window = content.substr(0, kEchomailJamLineLimit);
    const size_t lf = window.find('\n');
    if (lf == std::string_view::npos) break;
    std::string_view line = window.substr(0, lf);
    content.remove_prefix(lf + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    EchomailJamLine entry;
    const size_t blank = line.find(' ');
    entry.basePath = std::string(line.substr(0, blank));
    if (blank != std::string_view::npos) {
      std::string_view rest = line.substr(blank + 1);
      while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
      uint64_t number = 0;
      size_t digits = 0;
      while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9' &&
             number <= UINT32_MAX) {
        number = number * 10 + static_cast<uint64_t>(rest[digits] - '0');
        ++digits;
      }
      entry.numbered = digits > 0 && number <= UINT32_MAX;
      entry.number = entry.numbered ? static_cast<uint32_t>(number) : 0;
    }
    lines.push_back(std::move(entry));
  }
  return lines;
}

std::string hudsonListPath(std::string_view name) {
  const char* quick = std::getenv("QUICK");
  std::string dir = quick != nullptr && *quick != '\0'
                        ? messageDirectory(quick)
                        : messageDirectory(fieldText(run().config.bbsPath));
  return dir + std::string(name);
}

std::vector<uint32_t> parseHudsonList(std::string_view content) {
  std::vector<uint32_t> positions;
  positions.reserve(content.size() / 4);
  for (size_t at = 0; at + 4 <= content.size(); at += 4) {
    positions.push_back(loadLe32(reinterpret_cast<const uint8_t*>(content.data() + at)));
  }
  return positions;
}

}  // namespace norva
