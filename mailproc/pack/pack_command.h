// The Pack command: routes the netmail of the netmail directory by the
// first rule that takes each message (the command line's, else the nodes
// with "Pack netm." and then the lines of Norva.PCK) and packs it into a
// packet for its next system, which the bundler then compresses. Each file
// is packed right after it is read, the packets staying open between their
// messages; a batch of packed messages is made durable by one group commit.
// A packed *.MSG is deleted (kill-sent) or marked sent only once its packet
// is durable: both are covered by the recovery journal, so that a run that
// dies anywhere sends every netmail exactly once.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "mailproc/pack/route_rules.h"

namespace norva {

struct MailSession;

inline constexpr char kPackingText[] = "Packing messages...\n\n";

// The body of Pack between the prologue and the end of the run: args are
// the node arguments after the command word (switches taken off), switches
// the command line's. Returns 0, or 6 ("Net message write error") when a
// netmail could not be written to its packet; a failed commit sets the
// run's fatal error state itself.
[[nodiscard]] int packNetmail(MailSession& session, std::span<const std::string> args,
                              uint32_t switches);

}  // namespace norva
