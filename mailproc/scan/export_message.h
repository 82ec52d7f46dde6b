// Exporting one message that a user wrote on this system: an echomail
// message goes to every system linked to its area (tearline, origin line,
// SEEN-BY and PATH), a Hudson netmail becomes a *.MSG file in the netmail
// directory for Pack to route. Marking the message sent is the caller's
// step, made once what the export wrote is durable.
#pragma once

#include <cstdint>

#include "common/message_record.h"

namespace norva {

struct MailSession;

inline constexpr char kNetmailExportedFormat[] =
    "Netmail message for %s moved to netmail directory";
inline constexpr char kUnknownBoardFormat[] = "Found message in unknown message base board (#%u)";
inline constexpr char kEchomailExportFormat[] = "Echomail message, area %s";

enum class ExportResult {
  Exported,  // written; mark it sent once that is durable
  MarkOnly,  // nothing to send (a board of no area): mark it sent
  Passed,    // not exported and not marked (an area not active or local)
  Failed,    // an output could not be written
};

// Exports the message in record: board is its Hudson board (0 for a JAM
// message, which belongs to the area at index area). A personal copy is
// written as a temporary file that the next group commit makes final.
[[nodiscard]] ExportResult exportMessage(MailSession& session, MessageRecord& record,
                                         uint16_t board, int area);

// After the durable commit of an exported echomail message: the copy in
// the "Sent echomail" directory, when that is set.
void writeSentEchomailCopy(const MessageRecord& record);

}  // namespace norva
