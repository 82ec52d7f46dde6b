// Lookups in the mail processor's tables: areas by tag (binary search, the
// area file being sorted by tag without regard to ASCII case) and by a
// former tag, the configured "Users", and the netmail boards of the AKAs.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/address.h"

namespace norva {

struct MailTables;

inline constexpr int kAreaNotFound = -1;

// ASCII case-insensitive three-way comparison of two tags: a letter
// compares as its upper-case form.
int compareTags(std::string_view a, std::string_view b);

// The index of the area whose tag equals tag ignoring ASCII case: the
// first area whose tag is not below tag, when it compares equal; else
// kAreaNotFound.
int findAreaByTag(const MailTables& tables, std::string_view tag);

// The index of the first area whose former tag (comment "^TAG") equals tag
// ignoring ASCII case, or kAreaNotFound. Areas without one never match.
int findAreaByAlias(const MailTables& tables, std::string_view tag);

// The index of the first area stored on Hudson board board (1..500), or
// kAreaNotFound.
int findAreaByBoard(const MailTables& tables, uint16_t board);

// name is not empty and equals one of the eight "Users" of the
// configuration, ignoring ASCII case.
bool isListedUser(std::string_view name);

// The netmail board of the AKA whose address equals address in all four
// parts; -1 when there is none or its board is 0.
int netmailBoardOfAka(const NodeAddress& address);

// board is one of the 32 netmail boards (0, no board, never is).
bool isNetmailBoard(uint16_t board);

}  // namespace norva
