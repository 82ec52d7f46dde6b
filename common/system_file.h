// The system files NORVA.NOD (1), NORVA.AR (2) and NORVA.ARD (3): a 50-byte
// header followed by records of one size back to back; every integer is
// little-endian. Opening checks the header and converts a file whose record
// size differs from the expected one through "NORVA.$$$".
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/area_record.h"
#include "common/config.h"
#include "common/node_record.h"
#include "platform/file.h"

namespace norva {

inline constexpr size_t kSystemFileHeaderSize = 50;
inline constexpr uint16_t kSystemFileRevision = 0x0110;
inline constexpr uint16_t kMaxNodeRecords = 340;

// The times at 38 and 42 sit on 2-byte boundaries, so the struct is packed
// to 2: read those two fields by value.
#pragma pack(push, 2)
struct SystemFileHeader {
  char text[32];        // kind of file, then 0x1A and a NUL; rest zero
  uint16_t revision;    // 0x0110
  uint16_t dataType;    // kind and revision of the records
  uint16_t headerSize;  // 50; records start here
  uint32_t created;     // seconds since 1970
  uint32_t updated;
  uint16_t recordCount;
  uint16_t recordSize;
};
#pragma pack(pop)
static_assert(sizeof(SystemFileHeader) == kSystemFileHeaderSize);
static_assert(offsetof(SystemFileHeader, revision) == 32);
static_assert(offsetof(SystemFileHeader, dataType) == 34);
static_assert(offsetof(SystemFileHeader, headerSize) == 36);
static_assert(offsetof(SystemFileHeader, created) == 38);
static_assert(offsetof(SystemFileHeader, updated) == 42);
static_assert(offsetof(SystemFileHeader, recordCount) == 46);
static_assert(offsetof(SystemFileHeader, recordSize) == 48);

SystemFileHeader decodeSystemFileHeader(std::span<const uint8_t, kSystemFileHeaderSize> bytes);
void encodeSystemFileHeader(const SystemFileHeader& header,
                            std::span<uint8_t, kSystemFileHeaderSize> bytes);

// The index by which the programs name a system file.
enum SystemFileIndex : int { kNodeFile = 1, kAreaFile = 2, kAreaDefaultsFile = 3 };

struct SystemFileKind {
  std::string_view fileName;  // in the system directory
  std::string_view text;      // header text, ending with 0x1A
  uint16_t dataType;
  char signature[2];  // stamped into bytes 0-1 of every record written
  bool areaRecords;   // record size follows maxExports
  size_t bufferSize;  // size of the record buffer
};

// nullptr for an index other than 1..3.
const SystemFileKind* systemFileKind(int index);

// True when the system file exists in systemDir (its name in any case).
bool systemFileExists(int index, const std::string& systemDir);

// 256 for the node file; 512 + 10 x maxExports for the two area files.
uint16_t expectedRecordSize(const SystemFileKind& kind, uint16_t maxExports);

// One open system file. The file is held with exclusive sharing from open()
// to close() (or destruction, which closes). The header copy is the
// authority while the file is open; insert, remove and close bring the
// file's header up to date. Record n lies at headerSize + n x recordSize.
class SystemFile {
 public:
  SystemFile() = default;
  SystemFile(const SystemFile&) = delete;
  SystemFile& operator=(const SystemFile&) = delete;
  ~SystemFile();

  // Opens systemDir + the kind's file name, created when missing, and checks
  // the header. Only a file this open creates is new: an existing file of 0
  // bytes is damaged and refused (and left as it is), never rewritten as an
  // empty one. A file whose records are smaller than expected is converted
  // only when allowConversion is set; area files with larger records are
  // shrunk by every program. Fails when the file is held by another process,
  // the header is not a system-file header of this kind, maxExports is above
  // 256, the node file holds more than 340 records, or a conversion fails
  // (which leaves the file untouched).
  [[nodiscard]] bool open(int index, std::string_view systemDir, uint16_t maxExports,
                          bool allowConversion);
  bool isOpen() const { return file_.isOpen(); }
  // After a failed open: the OS error of opening the file, or None when the
  // file was opened and its contents were refused.
  platform::FileError openError() const { return openError_; }
  // After a failed open: the file and the fact ("/sys/NORVA.AR: the file is
  // empty (0 bytes): damaged, not a new file"); empty after a success.
  const std::string& failureText() const { return failure_; }
  // This open converted the file to the expected record size.
  bool converted() const { return converted_; }

  const SystemFileHeader& header() const { return header_; }
  uint16_t recordCount() const { return header_.recordCount; }
  uint16_t recordSize() const { return header_.recordSize; }
  // The record buffer (256 bytes for nodes, 3072 for areas); valid until close.
  std::span<uint8_t> record() { return buffer_; }

  // Record n into the buffer. Fails for n >= recordCount and when the file
  // holds fewer bytes than the record (the buffer may then hold part of it).
  [[nodiscard]] bool read(uint16_t n);
  // The buffer, with the signature stamped, over record n (n may lie beyond
  // recordCount: setRecordCount then makes the records count).
  [[nodiscard]] bool write(uint16_t n);
  // The buffer as new record n; records n and up move one place up.
  // n == recordCount appends. The header is rewritten at once.
  [[nodiscard]] bool insert(uint16_t n);
  // Removes record n; later records move down, the file is cut.
  [[nodiscard]] bool remove(uint16_t n);
  void setRecordCount(uint16_t count);
  // When anything changed: stamps `updated`, writes the header and cuts the
  // file after the last record. Fails when not open or on any error.
  [[nodiscard]] bool close();

 private:
  bool writeHeader();
  bool convert(const SystemFileKind& kind, platform::File& file, const std::string& path,
               uint16_t expectedSize);
  uint64_t recordOffset(uint32_t n) const {
    return header_.headerSize + static_cast<uint64_t>(n) * header_.recordSize;
  }

  const SystemFileKind* kind_ = nullptr;
  platform::File file_;
  SystemFileHeader header_{};
  std::vector<uint8_t> buffer_;
  bool changed_ = false;
  bool converted_ = false;
  platform::FileError openError_ = platform::FileError::None;
  std::string failure_;
};

// The module as the programs use it: the three files by index, each open
// at most once at a time. The record size of the area files comes from the
// configuration's maxExports at each open, so a changed setting takes
// effect at the next open; config must outlive the table.
class SystemFiles {
 public:
  SystemFiles(std::string systemDir, const Config& config)
      : systemDir_(std::move(systemDir)), config_(config) {}

  // Set by the setup program before any other call.
  void setAllowConversion(bool allow) { allowConversion_ = allow; }

  [[nodiscard]] bool openSystemFile(int index);
  // The open file of index (its header() and record()); nullptr when closed.
  SystemFile* file(int index);
  [[nodiscard]] bool readSystemRecord(int index, uint16_t n);
  [[nodiscard]] bool writeSystemRecord(int index, uint16_t n);
  [[nodiscard]] bool insertSystemRecord(int index, uint16_t n);
  [[nodiscard]] bool deleteSystemRecord(int index, uint16_t n);
  [[nodiscard]] bool setSystemRecordCount(int index, uint16_t count);
  // Closing an index that is not open reports failure.
  [[nodiscard]] bool closeSystemFile(int index);

 private:
  SystemFile* slot(int index);
  std::string systemDir_;
  const Config& config_;
  bool allowConversion_ = false;
  std::array<SystemFile, 3> files_;
};

}  // namespace norva
