// Test fixture of the AreaMgr robot's tests: area groups, the options of an
// area that AreaMgr may link, and an area record built with its links.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "common/address.h"
#include "common/area_record.h"
#include "common/le.h"

namespace norva::areamgrtest {

inline constexpr uint32_t kGroupA = 0x1;
inline constexpr uint32_t kGroupB = 0x2;
inline constexpr uint32_t kGroupC = 0x4;
// An area a node may link through AreaMgr.
inline constexpr uint16_t kFix = kAreaActive | kAreaAreaFix;

// One entry of an area's export list.
struct Link {
  NodeAddress address;
  uint8_t flags = 0;  // kExport* bits
};

inline AreaRecord area(std::string_view tag, uint32_t group, uint16_t options,
                       std::string_view comment, const std::vector<Link>& links = {}) {
  AreaRecord record;
  setFieldText(record.areaName, tag);
  setFieldText(record.comment, comment);
  record.group = group;
  record.options = options;
  for (size_t i = 0; i < links.size(); ++i) {
    record.exports[i].address = links[i].address;
    record.exports[i].flags = links[i].flags;
  }
  return record;
}

inline AreaRecord area(std::string_view tag, uint32_t group, uint16_t options,
                       const std::vector<Link>& links = {}) {
  return area(tag, group, options, std::string_view(), links);
}

}  // namespace norva::areamgrtest
