/*
 * Turns the binary configuration files into a text of begin/end blocks with one name = value
 * setting a line, and turns such a text back into file images and installs them. Export reads the
 * config file, the three record files behind their system-file header, and the pack file; it
 * checks each size and writes one block per header and per record from the FieldSpec lists. Import
 * feeds the text line by line to a Parser that keeps one open block and the files built so far. A
 * header block must end before its records, since the header fixes the record size.
 * importConfigCommand writes only when the whole text parsed, then does so under the suite lock
 * and through the journal.
 */
#include "setup/config_text.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <set>

#include "common/config.h"
#include "common/interrupted_writes.h"
#include "common/le.h"
#include "common/startup.h"
#include "common/system_file.h"
#include "platform/ascii_case.h"
#include "platform/file.h"
#include "platform/names.h"
#include "platform/pending_file.h"
#include "setup/config_text_fields.h"

namespace norva::setup {
namespace {

constexpr char kConfigName[] = "NORVA.CFG";
constexpr char kPackName[] = "Norva.PCK";
// The system-file header is 50 bytes. Its field at offset 36 holds its own size, 46 the record
// count and 48 the record size; export and import both read these.
constexpr size_t kHeaderSize = kSystemFileHeaderSize;
// An area record is 512 fixed bytes plus any number of 10-byte links.
constexpr size_t kAreaFixedSize = 512;
constexpr size_t kLinkSize = 10;
constexpr size_t kNodeSize = 256;
constexpr size_t kPackSize = 8192;
constexpr size_t kOldPackSize = 4096;

// A file of records behind a system-file header.
struct RecordFileKind {
  const char* file;
  const char* headerBlock;
  const char* recordBlock;
  bool areas;  // area records (else node records)
};
// Export and the final count checks go through this table in this order; import finds a block's
// file by matching its header or record block name.
constexpr RecordFileKind kRecordFiles[] = {
    {"NORVA.ARD", "area-defaults-header", "area-default", true},
    {"NORVA.AR", "areas-header", "area", true},
    {"NORVA.NOD", "nodes-header", "node", false},
};

// An area record of 532 bytes is valid (512 plus two links) and 530 is not; node records must be
// exactly 256 bytes.
bool validRecordSize(const RecordFileKind& kind, size_t size) {
  if (!kind.areas) return size == kNodeSize;
  return size >= kAreaFixedSize && (size - kAreaFixedSize) % kLinkSize == 0;
}

std::vector<FieldSpec> recordFields(const RecordFileKind& kind, size_t recordSize) {
  return kind.areas ? areaFields(recordSize) : nodeFields();
}

// Little-endian: the bytes 0x34 0x12 give 0x1234. Sizes above 4 would shift bytes out of the
// 32-bit value.
uint32_t loadNumber(const uint8_t* p, size_t size) {
  uint32_t v = 0;
  for (size_t i = size; i-- > 0;) v = v << 8 | p[i];
  return v;
}

// Writes the low size bytes of v, least significant first, and drops higher bits, so callers check
// the range first.
void storeNumber(uint8_t* p, size_t size, uint32_t v) {
  for (size_t i = 0; i < size; ++i, v >>= 8) p[i] = static_cast<uint8_t>(v & 0xFF);
}

// ---- writing ----

std::string quoted(const uint8_t* p, size_t size) {
  while (size > 0 && p[size - 1] == 0) --size;
  // Trailing zero bytes are dropped first, so a zero-padded field prints only its text. A zero
  // inside the text, like any byte outside 32..126, becomes \xNN; a quote or backslash gets a
  // backslash before it.
  std::string out = "\"";
  for (size_t i = 0; i < size; ++i) {
    uint8_t c = p[i];
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 32 && c <= 126) {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  return out + "\"";
}

// An address is four 2-byte numbers in the order zone, net, node, point, printed as 2:280/1.0;
// bytes print as two lowercase hex digits each.
std::string valueText(const FieldSpec& f, const uint8_t* record) {
  const uint8_t* p = record + f.offset;
  switch (f.kind) {
    case FieldKind::kNumber:
      return std::to_string(loadNumber(p, f.size));
    case FieldKind::kText:
      return quoted(p, f.size);
    case FieldKind::kAddress: {
      char text[32];
      std::snprintf(text, sizeof text, "%u:%u/%u.%u", loadNumber(p, 2), loadNumber(p + 2, 2),
                    loadNumber(p + 4, 2), loadNumber(p + 6, 2));
      return text;
    }
    case FieldKind::kBytes: {
      std::string hex;
      for (size_t i = 0; i < f.size; ++i) {
        char two[4];
        std::snprintf(two, sizeof two, "%02x", p[i]);
        hex += two;
      }
      return hex;
    }
  }
  return "";
}

bool allZero(const uint8_t* p, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    if (p[i] != 0) return false;
  }
  return true;
}

// extra is written right after the begin line. A field marked omitWhenZero whose bytes are all
// zero is left out, and import restores it because block bytes start zeroed. Each block ends with
// an empty line.
void writeBlock(std::string& out, const char* block, const std::vector<FieldSpec>& fields,
                const uint8_t* record, const std::string& extra = "") {
  out += "begin ";
  out += block;
  out += "\n";
  out += extra;
  for (const FieldSpec& f : fields) {
    if (f.omitWhenZero && allZero(record + f.offset, f.size)) continue;
    out += "  " + f.name + " = " + valueText(f, record) + "\n";
  }
  out += "end ";
  out += block;
  out += "\n\n";
}

// A missing file is no error here and returns nullopt; a file that exists but cannot be read adds
// an error.
std::optional<std::string> readFile(const std::string& systemDir, const char* name,
                                    std::vector<std::string>& errors) {
  std::optional<std::string> path = platform::findExisting(systemDir + name);
  if (!path) return std::nullopt;
  std::string bytes;
  platform::FileError error = platform::FileError::None;
  if (!platform::readWholeFile(*path, bytes, &error)) {
    errors.push_back(std::string(name) + ": cannot be read (" + platform::fileErrorText(error) +
                     ")");
    return std::nullopt;
  }
  return bytes;
}

const uint8_t* bytesOf(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// ---- reading ----

struct Block {
  std::string kind;
  int line = 0;
  std::vector<FieldSpec> fields;
  // The image of the block, zero-filled when it begins, so settings left out stay zero.
  std::vector<uint8_t> bytes;
  // Setting names already given in this block, to reject duplicates.
  std::set<std::string> seen;
  int tagLine = 0;  // the line of areaName
  // Set by the pack block's size setting; the pack image is cut to it at the end of the block.
  int packSize = kPackSize;
  const RecordFileKind* file = nullptr;  // header and record blocks
};

struct FileBeingBuilt {
  std::vector<uint8_t> bytes;  // the header, then the records
  int headerLine = 0;
  // Taken from the header, or the smallest valid size when the header's is invalid, so later
  // records still parse.
  size_t recordSize = 0;
  // The header's recordCount, checked against records once the text ends.
  uint32_t declaredCount = 0;
  uint32_t records = 0;
  std::map<std::string, int> tags;  // upper-cased area tags and their lines
};

// Strips spaces, tabs and carriage returns, so CRLF text reads like LF text.
std::string trim(std::string_view s) {
  size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string_view::npos) return "";
  size_t e = s.find_last_not_of(" \t\r");
  return std::string(s.substr(b, e - b + 1));
}

bool parseUnsigned(std::string_view text, uint64_t max, uint64_t& value) {
  // At most ten digits, so the value cannot overflow 64 bits before the range check.
  if (text.empty() || text.size() > 10) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return value <= max;
}

// Parses the value of f into bytes; the reason when it does not fit.
std::string parseValue(const FieldSpec& f, const std::string& text, uint8_t* p) {
  switch (f.kind) {
    case FieldKind::kNumber: {
      // The limit follows the field size: 255 for one byte, 65535 for two, else 32 bits. "300" in
      // a one-byte field gives "300 is above 255".
      uint64_t max = f.size == 1 ? 0xFF : f.size == 2 ? 0xFFFF : 0xFFFFFFFFull;
      uint64_t v = 0;
      if (!parseUnsigned(text, 0xFFFFFFFFull, v)) return "\"" + text + "\" is not a number";
      if (v > max) return text + " is above " + std::to_string(max);
      storeNumber(p, f.size, static_cast<uint32_t>(v));
      return "";
    }
    case FieldKind::kText: {
      if (text.size() < 2 || text.front() != '"' || text.back() != '"') {
        return "a text must stand in double quotes";
      }
      std::vector<uint8_t> out;
      for (size_t i = 1; i + 1 < text.size(); ++i) {
        char c = text[i];
        if (c == '"') return "a double quote inside a text must be written \\\"";
        if (c != '\\') {
          out.push_back(static_cast<uint8_t>(c));
          continue;
        }
        const size_t closing = text.size() - 1;
        // The escape letter must come before the closing quote.
        if (i + 1 >= closing) return "the text ends inside an escape";
        char e = text[++i];
        if (e == '"' || e == '\\') {
          out.push_back(static_cast<uint8_t>(e));
          continue;
        }
        // \x needs two hex digits before the closing quote.
        if (e != 'x' || i + 2 >= closing ||
            !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
            !std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
          return "unknown escape in the text (\\\", \\\\ and \\xNN are known)";
        }
        out.push_back(static_cast<uint8_t>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
        i += 2;
      }
      if (out.size() > f.size) {
        return "the text has " + std::to_string(out.size()) + " bytes, the field " +
               std::to_string(f.size);
      }
      std::copy(out.begin(), out.end(), p);
      return "";
    }
    case FieldKind::kAddress: {
      unsigned long parts[4] = {};
      char sep[3] = {};
      int used = 0;
      // sscanf alone accepts spaces and signs before numbers, so the whole text must be consumed
      // and hold only digits and the three separators. "2:280/1" without a point fills 5 fields
      // and fails.
      if (std::sscanf(text.c_str(), "%lu%c%lu%c%lu%c%lu%n", &parts[0], &sep[0], &parts[1], &sep[1],
                      &parts[2], &sep[2], &parts[3], &used) != 7 ||
          used != static_cast<int>(text.size()) || sep[0] != ':' || sep[1] != '/' ||
          sep[2] != '.' || text.find_first_not_of("0123456789:/.") != std::string::npos) {
        return "\"" + text + "\" is not an address zone:net/node.point";
      }
      for (int i = 0; i < 4; ++i) {
        if (parts[i] > 0xFFFF) return "\"" + text + "\" has a number above 65535";
        storeNumber(p + 2 * i, 2, static_cast<uint32_t>(parts[i]));
      }
      return "";
    }
    case FieldKind::kBytes: {
      // Exactly two hex digits per byte, with no prefix.
      if (text.size() != 2 * f.size) {
        return "takes " + std::to_string(2 * f.size) + " hexadecimal digits";
      }
      for (size_t i = 0; i < f.size; ++i) {
        std::string two = text.substr(2 * i, 2);
        if (!std::isxdigit(static_cast<unsigned char>(two[0])) ||
            !std::isxdigit(static_cast<unsigned char>(two[1]))) {
          return "\"" + text + "\" is not hexadecimal";
        }
        p[i] = static_cast<uint8_t>(std::stoi(two, nullptr, 16));
      }
      return "";
    }
  }
  return "";
}

// Records every fault in errors_ and carries on, so one run reports all it can find. block_ is the
// open block; files_ holds the file images by file name.
class Parser {
 public:
  explicit Parser(std::vector<std::string>& errors) : errors_(errors) {}

  std::vector<ConfigFileImage> run(std::string_view text) {
    int number = 0;
    size_t start = 0;
    // Splits on newlines. A last line without a newline is still read, and a text ending in a
    // newline yields one empty line, which is skipped.
    while (start <= text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string_view::npos) end = text.size();
      ++number;
      line(number, text.substr(start, end - start));
      if (end == text.size()) break;
      start = end + 1;
    }
    // A block still open at the end is reported and dropped.
    if (block_) fail(block_->line, block_->kind, "the block is not ended");
    for (const RecordFileKind& kind : kRecordFiles) {
      auto it = files_.find(kind.file);
      if (it == files_.end()) continue;
      const FileBeingBuilt& f = it->second;
      // Only the node file has a record limit.
      if (!kind.areas && f.records > kMaxNodeRecords) {
        fail(f.headerLine, "recordCount",
             std::to_string(f.records) + " nodes, the node file holds at most " +
                 std::to_string(kMaxNodeRecords));
      }
      if (f.records != f.declaredCount) {
        fail(f.headerLine, "recordCount",
             "the header counts " + std::to_string(f.declaredCount) + " records, " +
                 std::to_string(f.records) + " follow");
      }
    }
    std::vector<ConfigFileImage> images;
    // std::map puts the images in file name order. They are returned even when errors were
    // recorded, so callers must check errors.
    for (auto& [name, f] : files_) images.push_back({name, f.bytes});
    return images;
  }

 private:
  void fail(int line, const std::string& setting, const std::string& reason) {
    errors_.push_back("line " + std::to_string(line) + ": " + setting + ": " + reason);
  }

  void line(int number, std::string_view raw) {
    std::string text = trim(raw);
    // '#' starts a comment only at the start of a line; elsewhere it is part of the value.
    if (text.empty() || text[0] == '#') return;
    // begin and end need a space before the block name; a bare begin falls through and is reported
    // as a setting without '='.
    if (text.rfind("begin ", 0) == 0) return begin(number, trim(text.substr(6)));
    if (text.rfind("end ", 0) == 0) return end(number, trim(text.substr(4)));
    size_t eq = text.find('=');
    std::string name = trim(text.substr(0, eq));
    if (eq == std::string::npos) return fail(number, name, "a setting needs \"name = value\"");
    if (!block_) return fail(number, name, "a setting outside a block");
    // The value is everything after the first '=', so it may itself hold '='.
    setting(number, name, trim(text.substr(eq + 1)));
  }

  void begin(int number, const std::string& kind) {
    // An unended block is reported and thrown away with its settings before the new one starts.
    if (block_) {
      fail(block_->line, block_->kind,
           "the block is not ended before line " + std::to_string(number));
      block_.reset();
    }
    Block b;
    b.kind = kind;
    b.line = number;
    if (kind == "config") {
      // Only a config block already ended counts as a second one.
      if (files_.count(kConfigName)) return fail(number, kind, "a second config block");
      b.fields = configFields();
      b.bytes.assign(kConfigSize, 0);
    } else if (kind == "pack") {
      if (files_.count(kPackName)) return fail(number, kind, "a second pack block");
      b.fields = packFields();
      b.bytes.assign(kPackSize, 0);
    } else {
      for (const RecordFileKind& f : kRecordFiles) {
        if (kind == f.headerBlock) {
          if (files_.count(f.file))
            return fail(number, kind, "a second header of " + std::string(f.file));
          b.file = &f;
          b.fields = systemHeaderFields();
          b.bytes.assign(kHeaderSize, 0);
        } else if (kind == f.recordBlock) {
          auto it = files_.find(f.file);
          // Records need their file's header block ended first, since the record size and field
          // list come from it.
          if (it == files_.end()) {
            return fail(number, kind,
                        std::string("a record before the ") + f.headerBlock + " block");
          }
          b.file = &f;
          b.fields = recordFields(f, it->second.recordSize);
          b.bytes.assign(it->second.recordSize, 0);
        }
      }
      if (b.fields.empty()) return fail(number, kind, "unknown block");
    }
    block_ = std::move(b);
  }

  void end(int number, const std::string& kind) {
    // A mismatched end is reported and leaves the open block open.
    if (!block_ || block_->kind != kind) {
      return fail(number, kind, block_ ? "the open block is " + block_->kind : "no block is open");
    }
    Block b = std::move(*block_);
    block_.reset();
    if (b.kind == "config") {
      files_[kConfigName].bytes = b.bytes;
      return;
    }
    if (b.kind == "pack") {
      // size = 4096 cuts the 8192-byte image to the older file size.
      b.bytes.resize(b.packSize);
      files_[kPackName].bytes = b.bytes;
      return;
    }
    if (b.kind == b.file->headerBlock) {
      FileBeingBuilt f;
      f.headerLine = b.line;
      f.recordSize = loadNumber(&b.bytes[48], 2);
      f.declaredCount = loadNumber(&b.bytes[46], 2);
      // A header of another size is reported but still stored.
      if (loadNumber(&b.bytes[36], 2) != kHeaderSize) {
        fail(b.line, "headerSize", "only headers of 50 bytes are known");
      }
      if (!validRecordSize(*b.file, f.recordSize)) {
        fail(b.line, "recordSize",
             std::to_string(f.recordSize) + " is no record size of " + b.file->file);
        f.recordSize = b.file->areas ? kAreaFixedSize : kNodeSize;
      }
      f.bytes = b.bytes;
      files_[b.file->file] = std::move(f);
      return;
    }
    // begin checked that the header exists, so this finds the file being built.
    FileBeingBuilt& f = files_[b.file->file];
    if (b.file->areas) {
      // The tag is the text up to the first zero in the 51 bytes at offset 4, compared
      // upper-cased, so "Net" and "NET" clash. Empty tags are never reported as duplicates.
      std::string tag = platform::toAsciiUpper(fieldText(b.bytes.data() + 4, 51));
      auto [it, fresh] = f.tags.emplace(tag, b.tagLine);
      if (!fresh && !tag.empty()) {
        fail(b.tagLine, "areaName",
             "the tag \"" + tag + "\" is also the tag of line " + std::to_string(it->second));
      }
    }
    // Records are appended in text order behind the header.
    f.bytes.insert(f.bytes.end(), b.bytes.begin(), b.bytes.end());
    ++f.records;
  }

  static std::string fieldText(const uint8_t* p, size_t size) {
    size_t n = 0;
    while (n < size && p[n] != 0) ++n;
    return std::string(reinterpret_cast<const char*>(p), n);
  }

  void setting(int number, const std::string& name, const std::string& value) {
    Block& b = *block_;
    // Duplicates are checked before the name is looked up, so an unknown name given twice is
    // reported as given twice.
    if (!b.seen.insert(name).second) return fail(number, name, "given twice in the block");
    // size is no field of the pack image: it only chooses the file length, and only these two
    // exact texts are accepted.
    if (b.kind == "pack" && name == "size") {
      if (value == "8192" || value == "4096") {
        b.packSize = value == "4096" ? kOldPackSize : kPackSize;
        return;
      }
      return fail(number, name, "the pack file has 8192 or 4096 bytes");
    }
    auto it = index(b).find(name);
    if (it == index(b).end()) return fail(number, name, "unknown setting");
    const FieldSpec& f = b.fields[it->second];
    if (std::string why = parseValue(f, value, b.bytes.data() + f.offset); !why.empty()) {
      return fail(number, name, why);
    }
    // The line of areaName is kept so that a duplicate tag is reported at that line.
    if (name == "areaName") b.tagLine = number;
  }

  // The settings of a block by name, made once per kind of block and record size.
  const std::map<std::string, size_t>& index(const Block& b) {
    // Keyed by kind and byte size because area records of different sizes have different field
    // lists, as in "area/532".
    auto& map = indexes_[b.kind + "/" + std::to_string(b.bytes.size())];
    if (map.empty()) {
      for (size_t i = 0; i < b.fields.size(); ++i) map[b.fields[i].name] = i;
    }
    return map;
  }

  std::vector<std::string>& errors_;
  std::optional<Block> block_;
  std::map<std::string, FileBeingBuilt> files_;
  std::map<std::string, std::map<std::string, size_t>> indexes_;
};

}  // namespace

// Returns the text, or an empty string when any error was recorded. Missing record and pack files
// are skipped, but a missing config file is an error.
std::string exportConfigText(const std::string& systemDir, std::vector<std::string>& errors) {
  std::string out =
      "# Norva configuration as text (haldenx --export-config; read back with\n"
      "# haldenx --import-config). One setting a line, blocks from \"begin\" to\n"
      "# \"end\", '#' starts a comment. A setting left out is zero.\n\n";
  std::optional<std::string> config = readFile(systemDir, kConfigName, errors);
  if (!config) {
    // A read error already explains the failure, so the not-found message is added only when
    // errors is still empty.
    if (errors.empty()) errors.push_back(std::string(kConfigName) + ": not found in " + systemDir);
    return "";
  }
  if (config->size() != kConfigSize) {
    errors.push_back(std::string(kConfigName) + ": " + std::to_string(config->size()) +
                     " bytes, expected " + std::to_string(kConfigSize) +
                     " (haldenx converts an older file when it saves)");
    return "";
  }
  writeBlock(out, "config", configFields(), bytesOf(*config));

  for (const RecordFileKind& kind : kRecordFiles) {
    std::optional<std::string> file = readFile(systemDir, kind.file, errors);
    if (!file) continue;
    const uint8_t* p = bytesOf(*file);
    if (file->size() < kHeaderSize) {
      errors.push_back(std::string(kind.file) + ": " + std::to_string(file->size()) +
                       " bytes, shorter than its 50-byte header");
      continue;
    }
    size_t headerSize = loadNumber(p + 36, 2);
    size_t recordSize = loadNumber(p + 48, 2);
    size_t count = loadNumber(p + 46, 2);
    // The file must hold exactly the header and count records: two area records of 532 bytes need
    // 50 + 1064 = 1114 bytes.
    if (headerSize != kHeaderSize || !validRecordSize(kind, recordSize) ||
        file->size() != kHeaderSize + count * recordSize) {
      errors.push_back(std::string(kind.file) + ": " + std::to_string(file->size()) +
                       " bytes do not fit its header (" + std::to_string(count) + " records of " +
                       std::to_string(recordSize) + " bytes after " + std::to_string(headerSize) +
                       ")");
      continue;
    }
    writeBlock(out, kind.headerBlock, systemHeaderFields(), p);
    std::vector<FieldSpec> fields = recordFields(kind, recordSize);
    for (size_t i = 0; i < count; ++i) {
      writeBlock(out, kind.recordBlock, fields, p + kHeaderSize + i * recordSize);
    }
  }

  if (std::optional<std::string> pack = readFile(systemDir, kPackName, errors)) {
    if (pack->size() != kPackSize && pack->size() != kOldPackSize) {
      errors.push_back(std::string(kPackName) + ": " + std::to_string(pack->size()) +
                       " bytes, expected 8192 or 4096");
    } else {
      // A 4096-byte file is exported through a zeroed 8192-byte image, so fields beyond its end
      // read as zero; the size setting records which length to rebuild.
      std::vector<uint8_t> image(kPackSize, 0);
      std::copy(pack->begin(), pack->end(), image.begin());
      writeBlock(out, "pack", packFields(), image.data(),
                 "  size = " + std::to_string(pack->size()) + "\n");
    }
  }
  // An error from any file voids the whole text.
  if (!errors.empty()) return "";
  out.pop_back();  // one empty line between blocks, none at the end
  return out;
}

std::vector<ConfigFileImage> parseConfigText(std::string_view text,
                                             std::vector<std::string>& errors) {
  // The missing-config error is added only when parsing found nothing else wrong.
  std::vector<ConfigFileImage> images = Parser(errors).run(text);
  if (errors.empty() && std::none_of(images.begin(), images.end(), [](const ConfigFileImage& i) {
        return i.name == kConfigName;
      })) {
    errors.push_back("line 1: config: the text has no config block");
  }
  return images;
}

int exportConfigCommand(const std::string& systemDir, const std::string& path) {
  std::vector<std::string> errors;
  std::string text = exportConfigText(systemDir, errors);
  // Nothing is written when export failed; the exit status is 0 only when there was no error.
  if (errors.empty() && !platform::writeFileAtomic(path, text)) {
    errors.push_back(path + ": cannot be written");
  }
  for (const std::string& e : errors) std::fprintf(stderr, "haldenx: %s\n", e.c_str());
  return errors.empty() ? 0 : 1;
}

// Writes nothing unless the whole text parses, the lock can be taken, earlier runs settle and
// every image is written and synced aside.
int importConfigCommand(const std::string& systemDir, const std::string& path) {
  std::string text;
  if (!platform::readWholeFile(path, text)) {
    std::fprintf(stderr, "haldenx: %s: cannot be read\n", path.c_str());
    return 1;
  }
  std::vector<std::string> errors;
  std::vector<ConfigFileImage> images = parseConfigText(text, errors);
  for (const std::string& e : errors)
    std::fprintf(stderr, "haldenx: %s: %s\n", path.c_str(), e.c_str());
  if (!errors.empty()) {
    std::fprintf(stderr, "haldenx: nothing was written\n");
    return 1;
  }
  // The suite lock of the configuration in place, when there is one: no
  // other program of the suite may be running while its files are replaced.
  platform::File lock;
  // The lock directory comes from bbsPath in the config now in place, read up to 48 bytes. With no
  // config, one of another size, or a missing directory, no lock is taken and the import goes on.
  if (std::optional<std::string> current = platform::findExisting(systemDir + kConfigName)) {
    std::string bytes;
    if (platform::readWholeFile(*current, bytes) && bytes.size() == kConfigSize) {
      std::string dir =
          directorySetting(std::string_view(bytes.data() + offsetof(Config, bbsPath),
                                            strnlen(bytes.data() + offsetof(Config, bbsPath), 48)));
      if (!dir.empty() && platform::directoryExists(dir)) {
        // Opened for writing with deny-all sharing, so the open fails while another program holds
        // it; the handle is kept in lock for the rest of the command.
        lock = platform::File::open(
            dir + "NORVA.LOC",
            {platform::Access::Write, platform::Share::DenyAll, platform::Create::Truncate});
        if (!lock.isOpen()) {
          std::fprintf(stderr,
                       "haldenx: another program of the suite holds %sNORVA.LOC; nothing was "
                       "written\n",
                       dir.c_str());
          return 1;
        }
      }
    }
  }
  // One step that a later run finishes or undoes: every file written aside
  // and synced, then IMPORT.JNL naming them, then the renames, then
  // IMPORT.JNL deleted. An import that a killed run left is finished first,
  // and what killed runs left aside is removed.
  SettleReport settled = settleSystemDirectory(systemDir);
  for (const std::string& line : settled.done) std::printf("haldenx: %s\n", line.c_str());
  for (const std::string& line : settled.failed)
    std::fprintf(stderr, "haldenx: %s\n", line.c_str());
  // What a killed run left must be settled before anything new is written.
  if (!settled.failed.empty()) {
    std::fprintf(stderr, "haldenx: nothing was written\n");
    return 1;
  }
  std::vector<ImportRename> renames;
  std::vector<std::string> written;
  // Removes every file written aside so far, leaving the targets untouched, and returns the
  // failure status.
  const auto undo = [&written](const std::string& failure) {
    std::fprintf(stderr, "haldenx: %s\n", failure.c_str());
    for (const std::string& path : written) {
      errno = 0;
      if (!platform::removeFile(path)) {
        std::fprintf(stderr, "haldenx: %s: cannot be deleted: %s\n", path.c_str(),
                     std::strerror(errno != 0 ? errno : EIO));
      }
    }
    std::fprintf(stderr, "haldenx: nothing was written\n");
    return 1;
  };
  for (const ConfigFileImage& image : images) {
    const std::string target = platform::pathForCreate(systemDir + image.name);
    struct stat old;
    // A read-only target is refused before anything is created for it.
    if (::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode) && (old.st_mode & S_IWUSR) == 0) {
      return undo(target + ": cannot be written: the file is read-only");
    }
    errno = 0;
    platform::PendingFile aside = platform::PendingFile::createBeside(systemDir + image.name);
    if (!aside.pending()) {
      return undo(target + ": cannot be written: " + std::strerror(errno != 0 ? errno : EIO));
    }
    written.push_back(aside.path());
    errno = 0;
    // The aside file gets the target's permission bits when the target exists. errno is cleared
    // before the steps so the reason comes from the step that failed, with EIO when none set it.
    const bool done = (::stat(target.c_str(), &old) != 0 ||
                       ::fchmod(aside.file().fd(), old.st_mode & 07777) == 0) &&
                      aside.file().writeAll(image.bytes.data(), image.bytes.size()) &&
                      aside.file().syncAll();
    const std::string reason = std::strerror(errno != 0 ? errno : EIO);
    platform::File file = aside.release();
    // Closing can fail too, so its result counts.
    if (!done || !file.close()) return undo(written.back() + ": cannot be written: " + reason);
    // The journal names the aside file by its base name in the system directory.
    renames.emplace_back(std::string(platform::baseNameOf(written.back())), image.name);
  }
  const std::string journal = systemDir + std::string(kImportJournalName);
  errno = 0;
  // The directory is synced first so the aside files are durable before a journal naming them
  // exists. If the journal cannot be written it is removed and the aside files are undone.
  if (!platform::syncDirectory(systemDir) ||
      !platform::writeFileAtomic(journal, encodeImportJournal(renames))) {
    const std::string reason = std::strerror(errno != 0 ? errno : EIO);
    (void)platform::removeFile(journal);
    return undo(journal + ": cannot be written: " + reason);
  }
  SettleReport report;
  // Once the journal exists a failure here is not undone: the journal stays, and a later program
  // of the suite finishes the renames.
  finishConfigImport(systemDir, report);
  for (const std::string& line : report.failed) std::fprintf(stderr, "haldenx: %s\n", line.c_str());
  if (!report.failed.empty()) {
    std::fprintf(stderr, "haldenx: the next program of the suite finishes the import\n");
    return 1;
  }
  return 0;
}

}  // namespace norva::setup
