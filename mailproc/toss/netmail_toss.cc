/*
 * Tosses netmail messages into the netmail directory. tossNetmail receives the own AKA index from
 * resolveNetmail and first trims the attribute. It lets the area-manager callback take requests
 * sent to the robot and re-routes messages to a point through routeToPoint. It then marks
 * in-transit or local-secure messages, normalises the SysOp name, and stores the message in the
 * mode that netmailStoreMode chooses. A store that fails sets kFatalFileValidate.
 */
#include "mailproc/toss/netmail_toss.h"

#include <span>
#include <string>
#include <string_view>

#include "common/address.h"
#include "common/config.h"
#include "common/console.h"
#include "common/fatal_states.h"
#include "common/kludges.h"
#include "common/le.h"
#include "common/node_record.h"
#include "common/run.h"
#include "common/stored_message.h"
#include "common/text_lines.h"
#include "mailproc/areamgr/request_reader.h"
#include "mailproc/session/mail_session.h"
#include "mailproc/tables/mail_tables.h"
#include "mailproc/tables/node_table.h"
#include "platform/ascii_case.h"

namespace norva {

using platform::equalsIgnoringAsciiCase;

bool routeToPoint(MailSession& session, MessageRecord& message) {
  const std::string_view toName = fieldText(message.toUserName);
  for (const NodeRecord& node : session.tables.nodes) {
    // Only nodes with the route-point option that are points of an own node qualify.
    if ((node.options & kNodeRoutePoint) == 0 || !isPointOfOwnNode(node.node)) continue;
    if (node.node.zone != message.destination.zone || node.node.net != message.destination.net ||
        node.node.node != message.destination.node) {
      continue;
    }
    if (!equalsIgnoringAsciiCase(fieldText(node.sysOpName), toName)) continue;
    message.destination.point = node.node.point;
    // For point 5 the text gains "\x01TOPT 5\r" as its first line.
    insertAtStart(std::span<char>(message.text),
                  "\x01TOPT " + std::to_string(node.node.point) + "\r");
    return true;
  }
  return false;
}

int netmailStoreMode(MessageRecord& message) {
  // Both bits are required: a file attach that is not in transit is stored as temporary whatever
  // its subject.
  const uint16_t attachInTransit = kAttrInTransit | kAttrFileAttached;
  const std::string_view subject = fieldText(message.subject);
  if ((message.attribute & attachInTransit) == attachInTransit &&
      subject.find_first_of("*?") != std::string_view::npos) {
    insertAtStart(std::span<char>(message.text),
                  "\x01"
                  "FLAGS LOK\r");
    return kStoredReadOnly;
  }
  return kStoredTemporary;
}

int resolveNetmail(MessageRecord& message) {
  // Zones are resolved first because findAka matches the full destination address.
  resolveZones(message);
  return findAka(message.destination);
}

void tossNetmail(MailSession& session, MessageRecord& message, const TossPacket& packet, int own) {
  const Config& config = run().config;
  writeText("NETMAIL");
  // The attribute is cut first, so the marks added below are not cleared again.
  message.attribute &= kNetmailKeptAttributes;

  // The robot sees only messages for an own AKA, and only when the packet did not come with /A.
  if (own >= 0 && !packet.noAreaMgr && isRobotName(fieldText(message.toUserName))) {
    // Bit 0 of the manager options keeps every request; without it, a copy is kept only when the
    // text has a %NOTE line.
    constexpr uint16_t kKeepRequests = 0x0001;
    if ((config.mgrOptions & kKeepRequests) != 0 ||
        findLineNoCase(std::span<const char>(message.text), "%NOTE") != kNoLine) {
      message.attribute |= kAttrReceived;
      if (writeStoredMessage(message, StoredTarget::Netmail, kStoredTemporary,
                             MessageSource::Packet) < 0) {
        setFatalError(kFatalFileValidate);
        return;
      }
    }
    writeChar(' ');
    // When the callback handles the request, the message is consumed; otherwise it goes on to be
    // stored like other netmail.
    if (packet.areaMgr && packet.areaMgr(message)) return;
  }

  // A point route changes the destination, so own is looked up again and may drop to -1, which
  // then marks the message as in transit.
  if (own >= 0 && routeToPoint(session, message)) own = findAka(message.destination);

  if (own < 0) {
    // Only a packet from the local directory whose origin is an own AKA is treated as local
    // secure.
    if (packet.fromLocalDirectory && findAka(message.origin) >= 0) {
      writeTextAndClearLine(" (local secure)");
      message.attribute |= kAttrKillSent | kAttrLocal;
    } else {
      writeTextAndClearLine(" (in transit)");
      message.attribute |= kAttrInTransit | kAttrKillSent;
    }
    const NodeRecord& node = findNode(session.tables, message.destination);
    // Points of an own node get fakenet kludges unless their node record declares Type 2+
    // capability.
    if (node.capability != kCapabilityType2Plus && isPointOfOwnNode(message.destination)) {
      applyFakenetToPointKludges(message);
    }
  } else {
    clearToEndOfLine();
    const std::string_view toName = fieldText(message.toUserName);
    const std::string_view sysOp = fieldText(config.sysOpName);
    // Both "SysOp" and the configured name are rewritten to the configured name and counted.
    if (equalsIgnoringAsciiCase(toName, "SysOp") || equalsIgnoringAsciiCase(toName, sysOp)) {
      setFieldText(message.toUserName, sysOp);
      ++run().stats.netmailToSysop;
    }
  }

  const int mode = netmailStoreMode(message);
  if (writeStoredMessage(message, StoredTarget::Netmail, mode, MessageSource::Packet) < 0) {
    setFatalError(kFatalFileValidate);
  }
}

}  // namespace norva
