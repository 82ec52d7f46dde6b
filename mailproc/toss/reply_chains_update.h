// After a toss: the reply chains of the JAM bases that received messages
// are brought up to date by rebuilding those bases, when "Update reply
// chains" is on.
#pragma once

namespace norva {

struct MailSession;

// For every record of NORVA.AR whose JAM base path equals (byte for byte)
// the JAM base of an area that received messages in this run: the base is
// rebuilt, and on success the record's "reply chains due" flag is cleared
// and the record written back. Does nothing unless "Update reply chains"
// is on and JAM messages were written. Needs the area table.
void updateTossedReplyChains(MailSession& session);

}  // namespace norva
