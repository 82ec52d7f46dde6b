// Export entries: one per connected system and origin AKA, made while the
// area table loads (and by the pack for netmail destinations). The set-up
// picks the own AKA toward the system and, for a system that is not
// "Type 2+", turns both addresses into fakenet form.
#pragma once

#include <cstdint>

#include "common/address.h"
#include "mailproc/tables/mail_tables.h"

namespace norva {

inline constexpr char kTooManyExportEntriesText[] =
    "Can't send mail to more than 1024 nodes in one run";

// An ExportEntry for address and the area origin AKA originAka (0..31, or
// kOriginAkaNone: the AKA is then chosen by selectAka). Logs the warnings
// "Warning: Node %s is not defined in the node manager" and "Warning:
// Fakenet not defined but required for ..." and adds their number to
// warnings.
ExportEntry setUpExportEntry(const MailTables& tables, const NodeAddress& address,
                             uint16_t originAka, int& warnings);

// The index of the entry with this address and area origin AKA, or -1.
int findExportEntry(const MailTables& tables, const NodeAddress& address, uint16_t originAka);

// Appends a set-up entry to tables.exportEntries and returns its
// index; -1 (nothing added, nothing logged) when kExportEntryLimit entries
// exist already.
[[nodiscard]] int addExportEntry(MailTables& tables, const NodeAddress& address, uint16_t originAka,
                                 int& warnings);

}  // namespace norva
