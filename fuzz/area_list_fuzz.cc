// libFuzzer target: any bytes as an uplink's area list in each of its three
// forms. Reading never fails hard; every area it gives has a tag that can
// name an area, and a list never exceeds its bound.
#include <cstdint>
#include <span>
#include <string>

#include "mailproc/areamgr/request_reader.h"
#include "mailproc/areamgr/uplink_area_list.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> file(data, size);
  for (uint8_t type = 0; type <= 3; ++type) {
    const norva::UplinkAreaList list = norva::listUplinkAreas(file, type);
    if (list.areas.size() > norva::kMaxUplinkListAreas) __builtin_trap();
    for (const norva::BclArea& area : list.areas) {
      if (area.tag.size() > norva::kMaxAreaTagLength ||
          norva::classifyAreaTag(area.tag) != norva::AreaTagVerdict::kTag ||
          area.description.size() > norva::kMaxBclDescriptionLength) {
        __builtin_trap();
      }
    }
    std::string description;
    if (!list.areas.empty() &&
        !norva::findUplinkArea(file, type, list.areas.front().tag, description)) {
      __builtin_trap();
    }
  }
  return 0;
}
