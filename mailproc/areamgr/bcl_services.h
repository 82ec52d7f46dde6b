// BCL files in the run: the list of areas written for a node and handed to
// the bundler, the automatic lists of nodes whose interval has passed, the
// lists received from uplinks in the inbound directory, and the reading of
// an uplink's list in the system directory.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/address.h"
#include "common/area_record.h"
#include "common/config.h"
#include "common/node_record.h"
#include "mailproc/areamgr/bcl_file.h"

namespace norva {

struct MailSession;

inline constexpr char kNewBclReceivedText[] = "New BCL file received from uplink %s";

// Writes the BCL file of the areas node may see (bclAreasForNode) from own
// as "%08lX.$$$" (nextSerial) in the outbound directory and hands it to
// packPacket for destination. Returns packPacket's result: 0 when the file
// went into the node's bundle or PKT path, 1 when it could not be written
// or sent. A file the bundler could not take is deleted (nothing retries a
// ".$$$" file; the list is made again on the next request or interval).
// The failure is logged.
[[nodiscard]] int writeBcl(MailSession& session, const NodeAddress& own,
                           const NodeAddress& destination, const NodeRecord& node,
                           std::span<const AreaRecord> areas);
// The same with the areas of NORVA.AR; 1 when the area file cannot be read.
[[nodiscard]] int writeBcl(MailSession& session, const NodeAddress& own,
                           const NodeAddress& destination, const NodeRecord& node);

// Sends the automatic BCL file to every node of NORVA.NOD (read now) whose
// autoBclDays have passed since its lastBclDate (autoBclDue at the run's
// start), from the own address selectAka picks for it. A node whose file
// went out gets lastBclDate = the run's start, in NORVA.NOD (replaced whole
// in one rename) and in the run's node table; a node whose file could not
// be sent keeps its date and is tried again.
void autoBcl(MailSession& session);

// autoBcl, then every "*.BCL" of the inbound directory that comes from an
// uplink whose areas file type is BCL (findBclUplink) is taken: moved into
// the system directory as "%08lX.BCL" (nextSerial), the uplink's fileName
// set to it and NORVA.CFG's run-time part written at once, the uplink's
// previous list deleted, "New BCL file received from uplink %s" logged. A
// file from anyone else, a short or damaged one, one above kMaxBclFileSize
// and one that cannot be moved stays in the inbound directory as it is,
// with a log line. Shows a line end when any file was taken. Returns the
// number of files taken.
int receiveBcls(MailSession& session);

// Reading an uplink's BCL file in the system directory (its fileName).
// open loads the file (size-bounded) and checks its header; next gives one
// entry after the other and returns false at the end of the file or at
// the first damaged entry. Failures are logged with the file and the fact
// (a missing file too) and kept in error().
class UplinkBcl {
 public:
  // openUplinkBcl
  [[nodiscard]] bool open(const std::string& systemDir, const UplinkRecord& uplink);
  // nextBclEntry
  [[nodiscard]] bool next(std::string& tag, std::string& description);
  // closeUplinkBcl: frees the file; open may be called again.
  void close();

  const std::string& error() const { return error_; }
  const NodeAddress& origin() const { return reader_.origin(); }

 private:
  std::vector<uint8_t> bytes_;
  BclReader reader_;
  std::string path_;
  std::string error_;
  bool open_ = false;
};

}  // namespace norva
