// The bundles known to be on their way in this run: those that existing
// ARCmail attach messages send (entered by the netmail directory scan) and
// those the bundler made. A packet for the same pair of addresses is added
// to such a bundle instead of starting a new one.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "common/address.h"

namespace norva {

inline constexpr size_t kBundleTableLimit = 512;
inline constexpr size_t kBundleNameSize = 13;  // 8.3 name and its NUL

struct BundleEntry {
  char name[kBundleNameSize] = {};  // file name of the bundle, no directory
  NodeAddress own;
  NodeAddress destination;
};

struct BundleTable {
  std::vector<BundleEntry> entries;

  void clear() { entries.clear(); }
  bool full() const { return entries.size() >= kBundleTableLimit; }
  // Adds an entry; false (nothing added) when the table is full or the name
  // is longer than 12 characters.
  bool add(std::string_view name, const NodeAddress& own, const NodeAddress& destination);
  // Removes the entry at index.
  void remove(size_t index);
  // The index of the first entry with this name (ignoring case), or -1.
  long find(std::string_view name) const;
};

}  // namespace norva
