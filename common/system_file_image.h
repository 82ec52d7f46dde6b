// A system file (NORVA.NOD, NORVA.AR) read whole into memory and written
// back whole: the programs that change many records, or must change them
// together with other files, build the new file in memory and replace the
// old one in one rename, so that a crash finds the old file or the new
// one, never a mixture. Records keep their stored bytes: a record the
// caller does not change is written back byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/area_record.h"
#include "common/config.h"
#include "common/node_record.h"
#include "common/system_file.h"
#include "platform/status.h"

namespace norva {

struct SystemFileImage {
  int index = 0;  // kNodeFile, kAreaFile
  SystemFileHeader header{};
  std::vector<uint8_t> records;  // recordCount x recordSize bytes, as stored

  size_t count() const { return header.recordSize == 0 ? 0 : records.size() / header.recordSize; }
  std::span<const uint8_t> record(size_t n) const {
    return std::span<const uint8_t>(records).subspan(n * header.recordSize, header.recordSize);
  }
};

// Reads the whole file through a SystemFile of its own (opened, converted
// when its records are smaller than maxExports needs and the caller allows
// it, closed again). The error's text names the file and the fact.
platform::Expected<SystemFileImage> readSystemFileImage(int index, const std::string& systemDir,
                                                        uint16_t maxExports);

// The same from the bytes of a whole file (a version written aside by
// encodeSystemFileImage): the header must be one of the kind, and the
// records it counts must be there. The error is the fact alone: the
// caller knows where the bytes came from.
platform::Expected<SystemFileImage> decodeSystemFileImage(int index,
                                                          std::span<const uint8_t> bytes);

// The records decoded (node records normalised as every reader does).
std::vector<NodeRecord> nodeRecordsOf(const SystemFileImage& image);
std::vector<AreaRecord> areaRecordsOf(const SystemFileImage& image);

// The record bytes of one record as encodeNodeRecord / encodeAreaRecord
// write it over the stored bytes (bytes the encoder does not own stay),
// the kind's signature in bytes 0-1.
void storeNodeRecord(SystemFileImage& image, size_t n, const NodeRecord& node);
void storeAreaRecord(SystemFileImage& image, size_t n, const AreaRecord& area);
// A new record at n (n == count() appends): encoded over zero bytes.
void insertAreaRecord(SystemFileImage& image, size_t n, const AreaRecord& area);

// The whole file: the header (record count set, `updated` stamped with
// updated) and the records.
std::vector<uint8_t> encodeSystemFileImage(const SystemFileImage& image, uint32_t updated);

// The path of the file in systemDir.
std::string systemFilePath(int index, const std::string& systemDir);

}  // namespace norva
