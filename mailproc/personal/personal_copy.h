// Personal copies: a message for the SysOp (by name, by one of the two
// topics in its subject, or for one of the eight "Users") is also written to
// the personal mail directory. The toss writes them of what it receives,
// Scan and Pack of what this system sends.
#pragma once

#include "common/address.h"
#include "common/message_record.h"

namespace norva {

// The message is personal: its to-name is the "SysOp name" or a listed
// user, or its upper-cased subject holds "Topic 1" or "Topic 2".
bool isPersonalMessage(const MessageRecord& message);

// A message sent from this system is personal when its from-name is the
// "SysOp name" or a listed user, or its upper-cased subject holds "Topic 1"
// or "Topic 2" (the copies of Scan and Pack with "include Sent mail").
bool isPersonalSentMessage(const MessageRecord& message);

// The kinds of message a personal copy is made of.
enum class PersonalKind { kEchomail, kBad, kNetmail };

// Writes the personal copy when "Pers. mail path" is set and the message
// is personal: a netmail with "AREA: Netmail  SOURCE: <origin>" and a bad
// message with "AREA: Bad Messages" as its first line (taken out again
// afterwards). Netmail is copied only when it is for an own AKA and "Include
// netmail" is on; the caller says so with ownNetmail.
void writePersonalCopy(MessageRecord& message, PersonalKind kind, bool ownNetmail);

}  // namespace norva
