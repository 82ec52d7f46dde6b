/*
 * Finds areas, listed users and netmail boards in the loaded tables and the configuration. Lookup
 * by tag is a binary search that needs the area table sorted by compareTags. Lookups by alias, by
 * board and of users are linear scans that return the first match in table order.
 */
#include "mailproc/tables/area_lookup.h"

#include <algorithm>

#include "common/config.h"
#include "common/le.h"
#include "common/run.h"
#include "mailproc/tables/mail_tables.h"
#include "platform/ascii_case.h"

namespace norva {
int compareTags(std::string_view a, std::string_view b) {
  return platform::compareIgnoringAsciiCase(a, b);
}

int findAreaByTag(const MailTables& tables, std::string_view tag) {
  const std::vector<AreaEntry>& areas = tables.areas;
  // lower_bound needs the areas sorted by compareTags; the comparison is the same one used below
  // to test equality.
  auto it = std::lower_bound(areas.begin(), areas.end(), tag,
                             [](const AreaEntry& area, std::string_view searched) {
                               return compareTags(fieldText(area.tag), searched) < 0;
                             });
  // lower_bound only gives the first tag not below the one searched, so equality is checked again.
  if (it == areas.end() || compareTags(fieldText(it->tag), tag) != 0) return kAreaNotFound;
  return static_cast<int>(it - areas.begin());
}

int findAreaByAlias(const MailTables& tables, std::string_view tag) {
  const std::vector<AreaEntry>& areas = tables.areas;
  for (size_t i = 0; i < areas.size(); ++i) {
    const std::string_view alias = fieldText(areas[i].aliasTag);
    // Empty aliases are skipped, so an empty tag never matches here.
    if (!alias.empty() && platform::equalsIgnoringAsciiCase(alias, tag)) return static_cast<int>(i);
  }
  return kAreaNotFound;
}

int findAreaByBoard(const MailTables& tables, uint16_t board) {
  const std::vector<AreaEntry>& areas = tables.areas;
  for (size_t i = 0; i < areas.size(); ++i) {
    // When several areas share a board, the first in file order wins.
    if (areas[i].board == board) return static_cast<int>(i);
  }
  return kAreaNotFound;
}

bool isListedUser(std::string_view name) {
  if (name.empty()) return false;
  for (const UserEntry& user : run().config.users) {
    if (platform::equalsIgnoringAsciiCase(fieldText(user.name), name)) return true;
  }
  return false;
}

int netmailBoardOfAka(const NodeAddress& address) {
  const Config& config = run().config;
  for (int i = 0; i < kAkaCount; ++i) {
    // An AKA with zone 0 is an unused slot and never matches; the first AKA whose address matches
    // decides the result.
    if (config.akaList[i].address.zone == 0 || !(config.akaList[i].address == address)) continue;
    // A netmail board of 0 means none and is returned as -1.
    return config.netmailBoard[i] == 0 ? -1 : config.netmailBoard[i];
  }
  return -1;
}

bool isNetmailBoard(uint16_t board) { return isNetmailBoard(board, run().config); }

}  // namespace norva
