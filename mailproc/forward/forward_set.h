// The systems an echomail message is forwarded to: every system linked to
// its area but the one it came from.
#pragma once

#include <array>
#include <cstdint>

#include "common/address.h"
#include "mailproc/tables/mail_tables.h"

namespace norva {

// Two addresses are the same sender when net, node and point are equal (the
// zone is not compared: packets often carry a wrong one).
bool sameSender(const NodeAddress& a, const NodeAddress& b);

// The forward set of a message: the area's export map without the sender's
// entries and the number of receivers left.
struct ForwardSet {
  std::array<uint8_t, kExportMapSize> map{};
  int receivers = 0;
};

// The forward set of a message of area from origin (every entry of the
// sender leaves it, also one under a second AKA; an origin that is no
// linked system takes nothing out).
ForwardSet forwardSet(const MailTables& tables, int area, const NodeAddress& origin);

}  // namespace norva
