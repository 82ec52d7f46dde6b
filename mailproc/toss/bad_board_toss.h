// The toss engine behind the re-toss of the bad message board (Toss with
// "/B"): each bad message whose area has become known is looked up,
// checked, and forwarded and stored as a tossed echomail is.
#pragma once

#include <vector>

#include "common/bad_echo_file.h"

namespace norva {

struct MailSession;

// Re-tosses the bad board of the Hudson base opened for direct use. Tags
// still unknown are added to newAreas (the Norva.BDE table).
void retossBadMessages(MailSession& session, std::vector<BadEchoRecord>& newAreas);

}  // namespace norva
