// The fields a record's codec reads and writes (common/record_codec.h),
// listed by running the codec with a RecordLayoutLister in place of a
// loader or storer. The list is the codec's own description of the record,
// so that another description of the same bytes (the configuration's text
// form in the setup program) can be checked against it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace norva {

struct CodedField {
  size_t offset = 0;
  size_t size = 0;
  bool number = false;  // a little-endian integer of size bytes; else bytes as stored
};

// The fields in the order the codec codes them.
using RecordLayout = std::vector<CodedField>;

// Lists each field instead of touching bytes.
struct RecordLayoutLister {
  RecordLayout* fields;
  void u8(size_t at, const uint8_t&) const { fields->push_back({at, 1, true}); }
  void u16(size_t at, const uint16_t&) const { fields->push_back({at, 2, true}); }
  void u32(size_t at, const uint32_t&) const { fields->push_back({at, 4, true}); }
  void bytes(size_t at, const void*, size_t size) const { fields->push_back({at, size, false}); }
};

}  // namespace norva
