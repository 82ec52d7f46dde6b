// Compressing finished outbound packets (and BCL files) into mail bundles:
// the bundle name and sequence, adding to a bundle already on its way,
// the busy flags of the mailer, announcing a new bundle in a flow file or
// an ARCmail attach netmail, and the retry of packets left by an earlier
// run. A packet is never lost: when it cannot be compressed it keeps its
// waiting name (".qqq", or ".$$$" for a BCL file) and the next run tries
// again.
#pragma once

#include <string_view>

#include "common/address.h"
#include "common/node_record.h"

namespace norva {

struct BundleTable;
struct MailTables;

inline constexpr char kNodeOnLineText[] = "Node %s is on line: cannot compress mail";
inline constexpr char kUnknownUtilityForNodeText[] = "Unknown archiving utility listed for node %s";
inline constexpr char kCompressionNotFoundText[] =
    "Archive compression program for %s method not found";
inline constexpr char kBundleAlreadyGoingText[] = "Mail bundle already going from %s to %s";
inline constexpr char kSendingNewMailText[] = "Sending new mail from %s to %s";
inline constexpr char kRetryingText[] = "Retrying to compress outgoing mailpacket(s)";

// Hands one finished outbound file to its destination: a packet (".tmp" or
// ".qqq") or a BCL file (".$$$") from own to destination, whose node record
// is node (a record of tables or a copy of one). The file is
// compressed into the destination's bundle (or, for a node without
// archiver that has a "PKT path", moved there as ".pkt"/".bcl"). Returns 0
// when the file was taken and no longer exists under its name, 1 when it
// was left under its waiting name for a later try.
[[nodiscard]] int packPacket(BundleTable& bundles, MailTables& tables, std::string_view path,
                             const NodeAddress& own, const NodeAddress& destination,
                             const NodeRecord& node);

// Compresses the "*.qqq" packets that an earlier run left in the outbound
// directory; the addresses come from each packet's header. Stops early when
// Ctrl-Break is pressed.
void retryPendingPackets(BundleTable& bundles, MailTables& tables);

}  // namespace norva
