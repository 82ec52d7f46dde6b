// The AreaMgr robot at work: one request (a netmail to a robot name for an
// own address) read, checked against the node file (node, password,
// remote maintenance), processed against the area file, answered, and its
// changes handed to the work commit, which makes the new area and node
// files final together with the answers: a request is answered once and
// its changes are made once, also when the run is killed at any instant.
#pragma once

#include <string_view>

#include "common/address.h"
#include "common/message_record.h"

namespace norva {

struct MailSession;

inline constexpr char kUnauthorizedRequestFormat[] = "Unauthorized AreaMgr request from node %s";
inline constexpr char kUnauthorizedAnswerFormat[] =
    "%s is not authorized to make AreaMgr requests.\rPlease contact %s.\r\r";
inline constexpr char kBadRequestFormat[] = "Bad AreaMgr request from %s";
inline constexpr char kWrongPasswordAnswerFormat[] =
    "Your AreaMgr request contained a wrong password: '%s'\r";
inline constexpr char kAcceptedRequestFormat[] = "Accepted AreaMgr request from %s";
inline constexpr char kRemoteMaintenanceFormat[] = "- doing remote maintenance for %s";
inline constexpr char kNotInNodeManagerFormat[] =
    "Invalid AreaMgr request: %s is not listed in Node Manager";
inline constexpr char kIllegalRemoteMaintenanceFormat[] =
    "Illegal attempt to perform remote maintenance by %s";
inline constexpr char kBadFromNodeText[] = "Bad FROM node used";
inline constexpr char kRescanRefusedFormat[] = "Node %s is not allowed to rescan the message base.";
inline constexpr char kCantOpenAreaFileText[] = "AreaMgr: Can't open file NORVA.Ar for input";
inline constexpr char kForgedRequestFormat[] =
    "AreaMgr request from %s refused: it came in a packet from %s";
inline constexpr char kRequestNotAnsweredFormat[] =
    "AreaMgr request from %s could not be answered in full: it stays for the next run";
inline constexpr std::string_view kErrorReportSubject = "AreaMgr error report";
inline constexpr std::string_view kHelpHint =
    "\rUse %HELP in a message to NORVA for more information.\r\r";
inline constexpr std::string_view kAreaMgrTextFile = "AREAMGR.TXT";
// What a wrong-password report shows in place of the password it got.
inline constexpr std::string_view kPasswordMask = "********";

// Where a request came from.
struct AreaMgrRequestSource {
  // The toss: the origin of the packet that carried it. A request must come
  // from the system that sent the packet.
  const NodeAddress* packetOrigin = nullptr;
};

// Processes one request. 0 when it was handled (answered, refused with an
// error report, or dropped as forged; the changes, answers and rescans are
// handed to the work commit), -1 when it could not run (NORVA.AR or
// NORVA.NOD cannot be read) or was not answered in full (a changed file,
// an answer or a rescan's packet could not be written): the caller keeps
// the request for a later run and takes back what it began. The fatal
// error state is set when something could not be written: the run stops
// without committing anything of the request.
[[nodiscard]] int processAreaMgrRequest(MailSession& session, const MessageRecord& request,
                                        const AreaMgrRequestSource& source);

// A request that came in a packet is the requesting system's own when its
// origin equals the packet's origin (all four numbers) or the packet's
// origin is its fakenet form (a point without a 4D packet).
bool requestFromPacketOrigin(const NodeAddress& messageOrigin, const NodeAddress& packetOrigin);

// The subject as a wrong-password report repeats it: its first word (the
// password that was tried) replaced by kPasswordMask.
std::string maskedRequestSubject(std::string_view subject);

}  // namespace norva
