/*
 * Turns a whole system file into a SystemFileImage and back again. readSystemFileImage fills an
 * image through a SystemFile that it opens and closes itself, and decodeSystemFileImage fills one
 * from bytes already in memory. The image keeps the stored record bytes as one block of count x
 * recordSize bytes. The *RecordsOf functions decode copies of those bytes, while the store and
 * insert functions encode over them in place and then stamp the kind's signature.
 * encodeSystemFileImage lays the header and that block back out as a whole file, so records the
 * caller never touched come out byte for byte as read.
 */
#include "common/system_file_image.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace norva {

namespace {

// Integer division drops leftover bytes, so a record of kAreaFixedSize + 3 x kExportLinkSize + 4
// bytes gives 3 slots; areaRecordsOf checks the record size against kAreaFixedSize before calling
// this.
int exportSlotsOf(const SystemFileImage& image) {
  return static_cast<int>((image.header.recordSize - kAreaFixedSize) / kExportLinkSize);
}

void stampSignature(const SystemFileImage& image, std::span<uint8_t> record) {
  const SystemFileKind* kind = systemFileKind(image.index);
  // This runs after the encoder, so bytes 0-1 hold the signature whatever the encoder put there;
  // an unknown index leaves the record as encoded.
  if (kind != nullptr && record.size() >= 2) std::memcpy(record.data(), kind->signature, 2);
}

// n must be below count(), because subspan requires the range to lie within records.
std::span<uint8_t> recordBytes(SystemFileImage& image, size_t n) {
  return std::span<uint8_t>(image.records)
      .subspan(n * image.header.recordSize, image.header.recordSize);
}

}  // namespace

std::string systemFilePath(int index, const std::string& systemDir) {
  const SystemFileKind* kind = systemFileKind(index);
  return kind == nullptr ? std::string() : systemDir + std::string(kind->fileName);
}

platform::Expected<SystemFileImage> readSystemFileImage(int index, const std::string& systemDir,
                                                        uint16_t maxExports) {
  const std::string path = systemFilePath(index, systemDir);
  SystemFile file;
  // Conversion is not allowed here, so records smaller than maxExports needs make the open fail;
  // per SystemFile::open, larger area records are still shrunk.
  if (!file.open(index, systemDir, maxExports, false)) {
    // The SystemFile's text names the file and the fact already.
    if (!file.failureText().empty()) return platform::Error{.reason = file.failureText()};
    return platform::Error{.file = path, .operation = "open"};
  }
  SystemFileImage image;
  image.index = index;
  image.header = file.header();
  const uint16_t size = file.recordSize();
  image.records.resize(static_cast<size_t>(file.recordCount()) * size);
  for (uint16_t n = 0; n < file.recordCount(); ++n) {
    // Record numbers in the message count from 1; returning here leaves the SystemFile's
    // destructor to close the file.
    if (!file.read(n)) {
      return platform::Error{.file = path,
                             .reason = "record " + std::to_string(n + 1) + " cannot be read"};
    }
    std::memcpy(image.records.data() + static_cast<size_t>(n) * size, file.record().data(), size);
  }
  if (!file.close()) return platform::Error{.file = path, .operation = "close"};
  return image;
}

platform::Expected<SystemFileImage> decodeSystemFileImage(int index,
                                                          std::span<const uint8_t> bytes) {
  SystemFileImage image;
  image.index = index;
  const SystemFileKind* kind = systemFileKind(index);
  if (kind == nullptr || bytes.size() < kSystemFileHeaderSize) {
    return platform::Error{.reason = "shorter than its 50-byte header"};
  }
  image.header = decodeSystemFileHeader(bytes.first<kSystemFileHeaderSize>());
  const SystemFileHeader& h = image.header;
  // This is computed in size_t so the product cannot wrap in 16 bits: 340 node records of 256
  // bytes after a 50-byte header need 87,090 bytes.
  const size_t needed = size_t{h.headerSize} + size_t{h.recordCount} * size_t{h.recordSize};
  // The revision is not compared, and bytes after the last counted record are ignored.
  if (std::memcmp(h.text, kind->text.data(), kind->text.size()) != 0 ||
      h.dataType != kind->dataType || h.headerSize < kSystemFileHeaderSize ||
      h.recordSize < (kind->areaRecords ? kAreaFixedSize : kNodeRecordSize) ||
      bytes.size() < needed) {
    return platform::Error{.reason = "not a whole " + std::string(kind->fileName)};
  }
  image.records.assign(bytes.begin() + h.headerSize,
                       bytes.begin() + static_cast<std::ptrdiff_t>(needed));
  return image;
}

std::vector<NodeRecord> nodeRecordsOf(const SystemFileImage& image) {
  std::vector<NodeRecord> nodes;
  if (image.header.recordSize < kNodeRecordSize) return nodes;
  nodes.reserve(image.count());
  for (size_t n = 0; n < image.count(); ++n) {
    // Only the first kNodeRecordSize bytes of each record are decoded; any bytes after them are
    // left out.
    NodeRecord node = decodeNodeRecord(image.record(n).first<kNodeRecordSize>());
    normaliseNodeRecord(node);
    nodes.push_back(node);
  }
  return nodes;
}

std::vector<AreaRecord> areaRecordsOf(const SystemFileImage& image) {
  std::vector<AreaRecord> areas;
  if (image.header.recordSize < kAreaFixedSize) return areas;
  const int slots = exportSlotsOf(image);
  areas.reserve(image.count());
  for (size_t n = 0; n < image.count(); ++n) {
    areas.push_back(decodeAreaRecord(image.record(n), slots));
  }
  return areas;
}

void storeNodeRecord(SystemFileImage& image, size_t n, const NodeRecord& node) {
  std::span<uint8_t> record = recordBytes(image, n);
  // Only the first kNodeRecordSize bytes are rewritten, so any bytes after them keep their stored
  // values.
  encodeNodeRecord(node, record.first<kNodeRecordSize>());
  stampSignature(image, record);
}

void storeAreaRecord(SystemFileImage& image, size_t n, const AreaRecord& area) {
  std::span<uint8_t> record = recordBytes(image, n);
  encodeAreaRecord(area, exportSlotsOf(image), record);
  stampSignature(image, record);
}

void insertAreaRecord(SystemFileImage& image, size_t n, const AreaRecord& area) {
  const size_t size = image.header.recordSize;
  // An n past the end appends. With 3 records and n = 7, the zero bytes go at 3 x size; count() is
  // then 4, so the record is stored at index min(7, 3) = 3.
  const size_t at = std::min(n, image.count()) * size;
  image.records.insert(image.records.begin() + static_cast<std::ptrdiff_t>(at), size, uint8_t{0});
  storeAreaRecord(image, std::min(n, image.count() - 1), area);
}

std::vector<uint8_t> encodeSystemFileImage(const SystemFileImage& image, uint32_t updated) {
  SystemFileHeader header = image.header;
  // headerSize is forced to 50 because the records are copied right after the 50-byte header;
  // created, revision, dataType and recordSize carry over from the image.
  header.headerSize = kSystemFileHeaderSize;
  header.recordCount = static_cast<uint16_t>(image.count());
  header.updated = updated;
  std::vector<uint8_t> bytes(kSystemFileHeaderSize + image.records.size());
  encodeSystemFileHeader(
      header, std::span<uint8_t, kSystemFileHeaderSize>(bytes.data(), kSystemFileHeaderSize));
  std::copy(image.records.begin(), image.records.end(), bytes.begin() + kSystemFileHeaderSize);
  return bytes;
}

}  // namespace norva
