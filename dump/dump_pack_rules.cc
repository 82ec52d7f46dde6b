/*
 * Checks and prints a Norva.PCK image. findDamage judges an 8192- or 4096-byte file as 64-byte
 * lines. The recogniser runs it on the head padded to the older size, and the printer decodes the
 * lines, parses each as a route rule, and runs findDamage on the whole file last. A damaged file
 * is therefore printed in full before its finding is appended and returned as the error.
 */
#include "dump/dump_pack_rules.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/pack_manager_file.h"
#include "dump/dump_text.h"
#include "mailproc/pack/route_rules.h"
#include "platform/file.h"

namespace norva::dump {
namespace {

// The first finding that makes bytes no Norva.PCK image; empty when there
// is none.
std::string findDamage(std::string_view bytes) {
  char text[96];
  if (bytes.size() != kPackFileSize && bytes.size() != kOldPackFileSize) {
    std::snprintf(text, sizeof text, "offset 0: %zu bytes, not 8192 or 4096", bytes.size());
    return text;
  }
  // Set after the first line that starts with its NUL; from then on every byte of every later line
  // must be zero.
  bool ended = false;
  for (size_t at = 0; at < bytes.size(); at += kPackLineSize) {
    const std::string_view line = bytes.substr(at, kPackLineSize);
    const size_t nul = line.find('\0');
    if (ended) {
      if (line.find_first_not_of('\0') != std::string_view::npos) {
        std::snprintf(text, sizeof text, "offset %zu: bytes after the last line",
                      at + line.find_first_not_of('\0'));
        return text;
      }
      continue;
    }
    if (nul == std::string_view::npos) {
      std::snprintf(text, sizeof text, "offset %zu: line %zu without its NUL", at,
                    at / kPackLineSize + 1);
      return text;
    }
    for (size_t i = 0; i < nul; ++i) {
      const auto c = static_cast<unsigned char>(line[i]);
      if (c < 0x20 || c > 0x7E) {
        std::snprintf(text, sizeof text, "offset %zu: byte %02X in line %zu", at + i, c,
                      at / kPackLineSize + 1);
        return text;
      }
    }
    ended = nul == 0;
  }
  return {};
}

}  // namespace

DumpMatch recognisePackRules(const DumpSource& source) {
  if (source.directory) return DumpMatch::kNo;
  if (source.size != kPackFileSize && source.size != kOldPackFileSize) return DumpMatch::kNo;
  // The head holds the first 4096 bytes; the printer checks the rest.
  const std::string_view head(reinterpret_cast<const char*>(source.head.data()),
                              source.head.size());
  std::string image(head);
  // Padding to 4096 bytes lets findDamage's size test pass for an 8192-byte file too, which is
  // then judged on its first half.
  image.resize(kOldPackFileSize, '\0');
  return findDamage(image).empty() ? DumpMatch::kStrong : DumpMatch::kNo;
}

platform::Status printPackRules(const DumpSource& source, std::string& out) {
  std::string bytes;
  platform::FileError fileError = platform::FileError::None;
  if (!platform::readWholeFile(source.path, bytes, &fileError)) {
    return platform::Error{.reason = platform::fileErrorText(fileError)};
  }
  PackLines image;
  std::memcpy(image.bytes.data(), bytes.data(), std::min(bytes.size(), image.bytes.size()));
  // Whole lines only: a short file's last part line is no rule.
  const int stored = static_cast<int>(std::min(bytes.size(), kPackFileSize) / kPackLineSize);
  std::vector<std::string> lines;
  for (int i = 0; i < std::min(image.count(), stored); ++i) lines.emplace_back(image.line(i));
  char text[64];
  out += "Norva.PCK routing rules\n";
  // The second count is the file's whole 64-byte lines, so "Rules: 3 of 128" means three lines
  // were taken.
  std::snprintf(text, sizeof text, "Rules: %zu of %zu\n", lines.size(),
                bytes.size() / kPackLineSize);
  out += text;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::snprintf(text, sizeof text, "%zu: ", i + 1);
    out += text + shownBytes(lines[i]) + "\n";
    const ParsedRouteLine parsed = parseRouteLine(lines[i], 0);
    for (const std::string& word : parsed.badSwitches) {
      out += "   Bad switch (ignored): " + shownBytes(word) + "\n";
    }
    if (parsed.error != RuleError::kNone) {
      out += "   Error: " + std::string(ruleErrorText(parsed.error)) + "\n";
    }
  }
  // Checked after printing so that the rules of a damaged file are still shown; the status carries
  // the same finding.
  const std::string damage = findDamage(bytes);
  if (!damage.empty()) {
    out += "Damaged: " + damage + "\n";
    return platform::Error{.reason = "damaged at " + damage};
  }
  return {};
}

}  // namespace norva::dump
