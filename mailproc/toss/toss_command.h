// The work of the Toss command after the prologue: the loose packets, then
// the inbound mail bundles oldest first, each unpacked and tossed; the
// bad-board re-toss with "/B"; the table of new areas (Norva.BDE); the
// new-mail warning, closing, duplicates saved, reports, reply chains,
// statistics and the Hudson merge.
#pragma once

#include <string>
#include <vector>

#include "platform/names.h"

namespace norva {

struct MailSession;

// The inbound mail bundles: the files of the inbound directory whose
// extension starts with the first two letters of a weekday name ("*.Su?",
// "*.Mo?", ...), normal and not read-only, sorted oldest first (by date
// and time; a bundle goes in front of the first that is not older).
struct InboundBundle {
  std::string path;
  platform::DirEntry entry;
};
std::vector<InboundBundle> collectInboundBundles(const std::string& inboundDir);

// Runs Toss after the prologue (switches in run().switches) up to the end
// of the command (the caller runs the end of every command).
void tossCommand(MailSession& session);

}  // namespace norva
