/*
 * Implements the bundle table's adding, removing and lookup over its entries vector, matching
 * names case-insensitively; add refuses when the table is full or the name is too long.
 */
#include "mailproc/bundles/bundle_table.h"

#include "common/le.h"
#include "mailproc/tables/mail_tables.h"
#include "platform/ascii_case.h"

namespace norva {
bool BundleTable::add(std::string_view name, const NodeAddress& own,
                      const NodeAddress& destination) {
  // The name field keeps its NUL, so a 12-character name fits and a 13-character one is refused.
  if (full() || name.size() >= kBundleNameSize) return false;
  BundleEntry entry;
  setFieldText(entry.name, name);
  entry.own = own;
  entry.destination = destination;
  entries.push_back(entry);
  return true;
}

void BundleTable::remove(size_t index) {
  // An index past the end is ignored.
  if (index < entries.size()) entries.erase(entries.begin() + static_cast<long>(index));
}

long BundleTable::find(std::string_view name) const {
  for (size_t i = 0; i < entries.size(); ++i) {
    if (platform::equalsIgnoringAsciiCase(fieldText(entries[i].name), name)) {
      return static_cast<long>(i);
    }
  }
  return -1;
}

}  // namespace norva
