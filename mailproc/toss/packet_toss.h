// The toss of the inbound packets of one directory pass: every packet of
// the "Local PKTs", inbound and current directories, message by message,
// committed as one unit of work (deleted only when all it produced is
// durable), or renamed to .MLB when it carries too many netmail messages.
#pragma once

#include <string_view>
#include <vector>

#include "common/bad_echo_file.h"
#include "common/message_record.h"
#include "mailproc/toss/echomail_toss.h"

namespace norva {

struct MailSession;

// Tosses one message of packet: netmail, bad or echomail. Unknown area
// tags go to newAreas (the Norva.BDE table).
void tossMessage(MessageRecord& message, const TossPacket& packet,
                 std::vector<BadEchoRecord>& newAreas);

// Tosses the packet at path (opened by openPacket) and commits it; noAreaMgr
// is the switch /A. Sets the fatal error state 2 when it cannot be committed; the packet
// then stays for the next run.
void tossPacket(MailSession& session, std::string_view path, bool fromLocalDirectory,
                bool noAreaMgr, std::vector<BadEchoRecord>& newAreas);

// The directory pass; returns the fatal error state.
int tossDirectories(MailSession& session, bool startWithLocal, bool noAreaMgr,
                    std::vector<BadEchoRecord>& newAreas);

}  // namespace norva
