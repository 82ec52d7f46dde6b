/*
 * Keeps the node file and the two area files as fixed-size records behind a 50-byte little-endian
 * header. SystemFile::open takes a file for exclusive use, creating it with a fresh header when it
 * does not exist, and checks the header. When the record size differs from the one the settings
 * call for, open rewrites every record through a temporary file and then opens the file again.
 * After that, records pass through one buffer: read fills it, write and insert store it with the
 * kind's two-byte signature, and close writes the header back when anything changed. SystemFiles
 * holds one SystemFile per kind and forwards each call only to an open one.
 */
#include "common/system_file.h"

#include <algorithm>
#include <cstring>

#include "common/area_record.h"
#include "common/le.h"
#include "common/node_record.h"
#include "platform/clock.h"
#include "platform/names.h"
#include "platform/pending_file.h"

namespace norva {

namespace {

using platform::File;
using platform::FileError;

// Each kind gives its file name, header text, data type, two-byte record signature, whether its
// records are area records, and its buffer size; systemFileKind indexes this table by index - 1.
constexpr std::array<SystemFileKind, 3> kKinds = {{
    {"NORVA.NOD", "Norva Node File rev. 1.1\x1A", 0x0202, {'N', 'O'}, false, kNodeRecordSize},
    {"NORVA.AR", "Norva Area File rev. 1.1\x1A", 0x0402, {'A', 'E'}, true, kAreaBufferSize},
    {"NORVA.ARD", "Norva Area File rev. 1.1\x1A", 0x0401, {'A', 'D'}, true, kAreaBufferSize},
}};

// Open compares only these bytes of the header text, so the rest of the text is not checked.
constexpr std::string_view kProductWord = "Norva";

// Area records of the old layout (below 1152 bytes) keep 64 export
// addresses of 8 bytes at 247 and the rest of the fixed part at 759..1023.
constexpr uint16_t kCurrentAreaMinSize = areaRecordSize(kMinExports);
constexpr size_t kOldExportsOffset = 247;
constexpr size_t kOldTailOffset = 759;
constexpr size_t kOldTailSize = 265;
constexpr size_t kOldAreaSize = 1024;
constexpr size_t kOldExportCount = 64;

// Moves an old-layout area record (in a zero-filled buffer of at least
// kCurrentAreaMinSize bytes) to the current layout.
void moveOldArea(std::span<uint8_t> record) {
  // The source ranges overlap the destination, so the whole old record is copied aside first.
  std::array<uint8_t, kOldAreaSize> old;
  std::memcpy(old.data(), record.data(), kOldAreaSize);
  // The old fixed part that followed the exports moves down to 247, where the old export table
  // began.
  std::memcpy(record.data() + kOldExportsOffset, old.data() + kOldTailOffset, kOldTailSize);
  std::fill(record.begin() + area_layout::kExports, record.end(), uint8_t{0});
  // Each old 8-byte address goes to the start of a link slot; the rest of each slot, and every
  // slot beyond 64, stays zero from the fill.
  for (size_t i = 0; i < kOldExportCount; ++i) {
    std::memcpy(record.data() + area_layout::kExports + i * kExportLinkSize,
                old.data() + kOldExportsOffset + i * kNodeAddressSize, kNodeAddressSize);
  }
  uint8_t* options = record.data() + area_layout::kOptions;
  // Every record converted from the old layout gets the BBS export option bit.
  storeLe16(options, loadLe16(options) | kAreaBbsExport);
}

// "NORVA.AR" -> "NORVA.$$$": the extension after the last '.' replaced.
std::string temporaryName(const std::string& path) {
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  // No dot, or a dot inside a directory name, means no extension: "/x.d/NORVA" becomes
  // "/x.d/NORVA.$$$".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + ".$$$";
  return path.substr(0, dot + 1) + "$$$";
}

SystemFileHeader newHeader(const SystemFileKind& kind, uint16_t recordSize) {
  // The header is zero-initialized, so unused text bytes, both times and the record count start at
  // 0; callers set the times.
  SystemFileHeader header{};
  std::memcpy(header.text, kind.text.data(), kind.text.size());
  header.revision = kSystemFileRevision;
  header.dataType = kind.dataType;
  header.headerSize = kSystemFileHeaderSize;
  header.recordSize = recordSize;
  return header;
}

bool writeHeaderTo(File& file, const SystemFileHeader& header) {
  std::array<uint8_t, kSystemFileHeaderSize> bytes;
  encodeSystemFileHeader(header, bytes);
  // The header always sits at offset 0, whatever the file position was.
  return file.seek(0) && file.writeAll(bytes.data(), bytes.size());
}

}  // namespace

// Fixed little-endian layout: 32 bytes of text, then revision, data type and header size, the
// created and updated times (4 bytes each), and the record count and record size, 50 bytes in all.
SystemFileHeader decodeSystemFileHeader(std::span<const uint8_t, kSystemFileHeaderSize> bytes) {
  SystemFileHeader header{};
  std::memcpy(header.text, bytes.data(), sizeof(header.text));
  header.revision = loadLe16(&bytes[32]);
  header.dataType = loadLe16(&bytes[34]);
  header.headerSize = loadLe16(&bytes[36]);
  header.created = loadLe32(&bytes[38]);
  header.updated = loadLe32(&bytes[42]);
  header.recordCount = loadLe16(&bytes[46]);
  header.recordSize = loadLe16(&bytes[48]);
  return header;
}

void encodeSystemFileHeader(const SystemFileHeader& header,
                            std::span<uint8_t, kSystemFileHeaderSize> bytes) {
  std::memcpy(bytes.data(), header.text, sizeof(header.text));
  storeLe16(&bytes[32], header.revision);
  storeLe16(&bytes[34], header.dataType);
  storeLe16(&bytes[36], header.headerSize);
  storeLe32(&bytes[38], header.created);
  storeLe32(&bytes[42], header.updated);
  storeLe16(&bytes[46], header.recordCount);
  storeLe16(&bytes[48], header.recordSize);
}

const SystemFileKind* systemFileKind(int index) {
  // Any index outside the three kinds yields null, which every caller treats as a refusal.
  if (index < kNodeFile || index > kAreaDefaultsFile) return nullptr;
  return &kKinds[index - 1];
}

bool systemFileExists(int index, const std::string& systemDir) {
  const SystemFileKind* kind = systemFileKind(index);
  return kind != nullptr && platform::fileExists(systemDir + std::string(kind->fileName));
}

uint16_t expectedRecordSize(const SystemFileKind& kind, uint16_t maxExports) {
  // Node records have one fixed size. An area record is the fixed part up to the export table plus
  // one link per allowed export, so maxExports sets its size directly.
  if (!kind.areaRecords) return kNodeRecordSize;
  return static_cast<uint16_t>(area_layout::kExports + kExportLinkSize * maxExports);
}

SystemFile::~SystemFile() {
  // Closing writes back a changed header; the result cannot be reported from here.
  if (isOpen()) (void)close();
}

bool SystemFile::open(int index, std::string_view systemDir, uint16_t maxExports,
                      bool allowConversion) {
  // An already open file fails without touching failure_, and an unknown index fails with failure_
  // left empty.
  if (isOpen()) return false;
  openError_ = FileError::None;
  failure_.clear();
  converted_ = false;
  const SystemFileKind* kind = systemFileKind(index);
  if (kind == nullptr) return false;
  const std::string path = std::string(systemDir) + std::string(kind->fileName);
  // Every refusal leaves "path: reason" in failure_ and returns false; kind_, buffer_ and file_
  // stay unset.
  auto refuse = [&](std::string fact) {
    failure_ = path + ": " + fact;
    return false;
  };
  // Records beyond 256 export slots would not fit the record buffer.
  if (kind->areaRecords && maxExports > kMaxExports) {
    return refuse("more than 256 export slots (\"Max exports\" " + std::to_string(maxExports) +
                  ")");
  }
  const uint16_t expected = expectedRecordSize(*kind, maxExports);

  File file;
  // The loop runs at most twice: a conversion rewrites the file, and the loop opens it again to
  // check the result, while converted_ refuses a second conversion.
  for (;;) {
    header_ = {};
    changed_ = false;
    // Only a file that this open creates is new. An existing file of 0
    // bytes lost its contents (a crash, a full disk, a bad copy): it is
    // damaged and refused like any other damaged file, never rewritten
    // as an empty one.
    file = File::open(
        path,
        {platform::Access::ReadWrite, platform::Share::DenyAll, platform::Create::OpenExisting},
        &openError_);
    bool created = false;
    // Only a missing file is created; any other open error is refused. The exclusive create fails
    // rather than open a file that appeared in between.
    if (!file.isOpen() && openError_ == FileError::NotFound) {
      file = File::open(
          path,
          {platform::Access::ReadWrite, platform::Share::DenyAll, platform::Create::Exclusive},
          &openError_);
      created = file.isOpen();
    }
    if (!file.isOpen()) {
      return refuse(std::string("cannot open: ") + platform::fileErrorText(openError_));
    }
    const int64_t size = file.size();
    if (size < 0) return refuse("cannot read its size");
    if (size == 0) {
      if (!created) return refuse("the file is empty (0 bytes): damaged, not a new file");
      header_ = newHeader(*kind, expected);
      header_.created = header_.updated = platform::nowSeconds();
      if (!writeHeaderTo(file, header_)) {
        // Not left behind as an empty file, which the next open would
        // take for a damaged one.
        (void)file.close();
        (void)platform::removeFile(path);
        return refuse("cannot write the header of the new file");
      }
      break;
    }
    std::array<uint8_t, kSystemFileHeaderSize> bytes;
    if (!file.seek(0) || !file.readExact(bytes.data(), bytes.size())) {
      return refuse("shorter than its 50-byte header (" + std::to_string(size) + " bytes)");
    }
    header_ = decodeSystemFileHeader(bytes);
    if (std::memcmp(header_.text, kProductWord.data(), kProductWord.size()) != 0) {
      return refuse("not a system file (the header does not begin with \"Norva\")");
    }
    if (header_.headerSize < kSystemFileHeaderSize) {
      return refuse("damaged header (header size " + std::to_string(header_.headerSize) + ")");
    }
    // Without conversion, smaller records are refused here. After one conversion, records that are
    // still smaller mean it did not work. Larger node records pass here and meet the buffer check
    // below.
    if ((!allowConversion || converted_) && header_.recordSize < expected) {
      return refuse("records of " + std::to_string(header_.recordSize) + " bytes, expected " +
                    std::to_string(expected));
    }
    if (header_.dataType != kind->dataType) return refuse("the header is of another kind of file");
    // Area files are converted to the expected size from either side; node files are converted
    // only up from smaller records, and larger node records are used at their own size.
    const bool needsConversion =
        header_.recordSize < expected || (kind->areaRecords && header_.recordSize > expected);
    if (!needsConversion) break;
    // On success, convert has closed this handle and replaced the file on disk, so the next pass
    // reopens the path.
    if (converted_ || !convert(*kind, file, path, expected)) {
      return refuse("cannot convert to records of " + std::to_string(expected) + " bytes");
    }
    converted_ = true;
  }
  // A node file written with larger records would not fit the buffer.
  if (header_.recordSize > kind->bufferSize) {
    return refuse("records of " + std::to_string(header_.recordSize) + " bytes, expected " +
                  std::to_string(expected));
  }
  if (index == kNodeFile && header_.recordCount > kMaxNodeRecords) {
    return refuse("more than 340 nodes (" + std::to_string(header_.recordCount) + ")");
  }
  kind_ = kind;
  // The buffer has the kind's full size even when records are shorter; bytes past recordSize are
  // never read or written.
  buffer_.assign(kind->bufferSize, 0);
  file_ = std::move(file);
  return true;
}

// Writes every record at the expected size into the temporary file and
// puts it in place of the old one; the open then starts again.
bool SystemFile::convert(const SystemFileKind& kind, File& file, const std::string& path,
                         uint16_t expectedSize) {
  const SystemFileHeader old = header_;
  // Area records smaller than the current minimum are of the old layout, whose exports must be
  // moved, not just padded.
  const bool oldArea = kind.areaRecords && old.recordSize < kCurrentAreaMinSize;

  const platform::OpenMode mode{platform::Access::ReadWrite, platform::Share::DenyAll,
                                platform::Create::Truncate};
  // The records are written to the "$$$" file, and only commit puts it at path.
  platform::PendingFile pending = platform::PendingFile::open(temporaryName(path), path, mode);
  if (!pending.pending()) return false;
  File& temp = pending.file();

  SystemFileHeader converted = newHeader(kind, expectedSize);
  // The creation time and the count carry over; updated becomes now.
  converted.created = old.created;
  converted.updated = platform::nowSeconds();
  converted.recordCount = old.recordCount;
  if (!writeHeaderTo(temp, converted)) return false;

  // The old record is read into a zeroed buffer that holds both sizes and
  // the old area layout; the first expectedSize bytes are written.
  std::vector<uint8_t> record(
      std::max<size_t>({old.recordSize, expectedSize, kCurrentAreaMinSize}));
  // Records start at the old header's own size, so a longer header is skipped, and the new file
  // always has the 50-byte header. Larger area records lose their bytes past expectedSize, which
  // are the export slots beyond maxExports.
  if (!file.seek(old.headerSize)) return false;
  for (uint32_t i = 0; i < old.recordCount; ++i) {
    std::fill(record.begin(), record.end(), uint8_t{0});
    if (!file.readExact(record.data(), old.recordSize)) return false;
    if (oldArea) moveOldArea(record);
    if (!temp.writeAll(record.data(), expectedSize)) return false;
  }
  // The old file is closed before the new one takes its name; the
  // directory is not synced.
  if (!file.close()) return false;
  return pending.commit({platform::PendingFile::Sync::Data, false});
}

bool SystemFile::writeHeader() { return writeHeaderTo(file_, header_); }

bool SystemFile::read(uint16_t n) {
  // n must be below the count. Only recordSize bytes of the buffer are filled; the rest keep their
  // earlier contents.
  if (!isOpen() || n >= header_.recordCount) return false;
  return file_.seek(recordOffset(n)) && file_.readExact(buffer_.data(), header_.recordSize);
}

bool SystemFile::write(uint16_t n) {
  if (!isOpen()) return false;
  // Every stored record gets the kind's signature in its first two bytes, over whatever the caller
  // put there. n is not checked against the count, which changes only through insert, remove and
  // setRecordCount.
  buffer_[0] = static_cast<uint8_t>(kind_->signature[0]);
  buffer_[1] = static_cast<uint8_t>(kind_->signature[1]);
  changed_ = true;
  return file_.seek(recordOffset(n)) && file_.writeAll(buffer_.data(), header_.recordSize);
}

bool SystemFile::insert(uint16_t n) {
  // n may equal the count, which appends. A count of UINT16_MAX is refused because it could not
  // grow.
  if (!isOpen() || n > header_.recordCount || header_.recordCount == UINT16_MAX) return false;
  buffer_[0] = static_cast<uint8_t>(kind_->signature[0]);
  buffer_[1] = static_cast<uint8_t>(kind_->signature[1]);
  changed_ = true;
  std::vector<uint8_t> moving(header_.recordSize);
  // The moves start at the last record, so no record is overwritten before it has moved: with a
  // count of 3 and n of 1, record 2 goes to 3, then 1 goes to 2, and the buffer lands at 1.
  for (uint32_t i = header_.recordCount; i-- > n;) {
    if (!file_.seek(recordOffset(i)) || !file_.readExact(moving.data(), moving.size()) ||
        !file_.seek(recordOffset(i + 1)) || !file_.writeAll(moving.data(), moving.size())) {
      return false;
    }
  }
  if (!file_.seek(recordOffset(n)) || !file_.writeAll(buffer_.data(), header_.recordSize)) {
    return false;
  }
  ++header_.recordCount;
  header_.updated = platform::nowSeconds();
  // The grown count is written at once rather than left to close.
  return writeHeader();
}

bool SystemFile::remove(uint16_t n) {
  if (!isOpen() || n >= header_.recordCount) return false;
  changed_ = true;
  std::vector<uint8_t> moving(header_.recordSize);
  // Each later record moves down one slot, from n + 1 to the end.
  for (uint32_t i = n + 1u; i < header_.recordCount; ++i) {
    if (!file_.seek(recordOffset(i)) || !file_.readExact(moving.data(), moving.size()) ||
        !file_.seek(recordOffset(i - 1)) || !file_.writeAll(moving.data(), moving.size())) {
      return false;
    }
  }
  --header_.recordCount;
  header_.updated = platform::nowSeconds();
  // The header goes first: a file cut short of its header's count would
  // claim a record that is not there.
  return writeHeader() && file_.truncate(recordOffset(header_.recordCount));
}

void SystemFile::setRecordCount(uint16_t count) {
  // Only the header in memory changes. Close writes it and cuts the file when the count is now
  // shorter, but never lengthens the file.
  header_.recordCount = count;
  changed_ = true;
}

bool SystemFile::close() {
  if (!isOpen()) return false;
  bool ok = true;
  // An unchanged file is closed as it is, with no header write or sync.
  if (changed_) {
    header_.updated = platform::nowSeconds();
    ok = writeHeader();
    // Only cut: a count set beyond the records written never makes up
    // zero-filled records.
    const int64_t size = file_.size();
    const uint64_t end = recordOffset(header_.recordCount);
    if (ok && size >= 0 && static_cast<uint64_t>(size) > end) ok = file_.truncate(end);
    // A size that could not be read makes close fail even when the header was written.
    ok = ok && size >= 0 && file_.sync();
  }
  // The handle is closed even when writing failed, and both results count.
  ok = file_.close() && ok;
  // Releasing the buffer and clearing kind_ leaves the object ready for another open.
  buffer_.clear();
  buffer_.shrink_to_fit();
  kind_ = nullptr;
  changed_ = false;
  return ok;
}

SystemFile* SystemFiles::slot(int index) {
  // Indices outside the kinds have no slot; files_ holds one SystemFile per kind at index - 1.
  if (systemFileKind(index) == nullptr) return nullptr;
  return &files_[index - 1];
}

bool SystemFiles::openSystemFile(int index) {
  SystemFile* f = slot(index);
  if (f == nullptr || f->isOpen()) return false;
  // The export limit and whether conversion is allowed come from this object's settings, so every
  // open of a kind expects the same record size.
  return f->open(index, systemDir_, config_.maxExports, allowConversion_);
}

SystemFile* SystemFiles::file(int index) {
  SystemFile* f = slot(index);
  // Callers reach records only through this, so any operation on a kind that is not open returns
  // false.
  return f != nullptr && f->isOpen() ? f : nullptr;
}

bool SystemFiles::readSystemRecord(int index, uint16_t n) {
  SystemFile* f = file(index);
  return f != nullptr && f->read(n);
}

bool SystemFiles::writeSystemRecord(int index, uint16_t n) {
  SystemFile* f = file(index);
  return f != nullptr && f->write(n);
}

bool SystemFiles::insertSystemRecord(int index, uint16_t n) {
  SystemFile* f = file(index);
  return f != nullptr && f->insert(n);
}

bool SystemFiles::deleteSystemRecord(int index, uint16_t n) {
  SystemFile* f = file(index);
  return f != nullptr && f->remove(n);
}

bool SystemFiles::setSystemRecordCount(int index, uint16_t count) {
  SystemFile* f = file(index);
  if (f == nullptr) return false;
  // This always succeeds for an open file; the new count reaches the disk only on close.
  f->setRecordCount(count);
  return true;
}

bool SystemFiles::closeSystemFile(int index) {
  SystemFile* f = file(index);
  return f != nullptr && f->close();
}

}  // namespace norva
