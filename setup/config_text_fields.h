// The settings of the configuration's text form: for each stored record
// (NORVA.CFG, the system-file header, an area record, a node record, the
// pack lines) a list of named fields with their offset, size and kind.
// Together the fields of a record cover every one of its bytes exactly
// once, so a record written as text and read back is the same bytes.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace norva::setup {

enum class FieldKind {
  kNumber,   // an unsigned little-endian integer of 1, 2 or 4 bytes, decimal
  kText,     // bytes in quotes, NULs at the end dropped; \" \\ and \xNN escapes
  kAddress,  // zone:net/node.point, four numbers
  kBytes,    // hexadecimal digits, two per byte
};

struct FieldSpec {
  std::string name;
  size_t offset;
  size_t size;
  FieldKind kind;
  bool omitWhenZero = false;  // reserved bytes and unused list entries
};

const std::vector<FieldSpec>& configFields();
const std::vector<FieldSpec>& systemHeaderFields();
// An area record of recordSize bytes (512 fixed bytes and 10-byte links).
std::vector<FieldSpec> areaFields(size_t recordSize);
const std::vector<FieldSpec>& nodeFields();
const std::vector<FieldSpec>& packFields();

}  // namespace norva::setup
