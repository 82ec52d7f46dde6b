// NORVA.NOD changed by the mail processor during a run: the file is read
// whole at the moment of the change (the AreaMgr robot may have written it
// since the node table was loaded), the changed records are stored over
// their stored bytes, and the file is replaced in one rename when any
// record byte changed, so a crash finds the old file or the new one.
#pragma once

#include <cstddef>
#include <vector>

#include "common/node_record.h"
#include "common/system_file_image.h"

namespace norva {

struct NodeFileUpdate {
  SystemFileImage image;
  std::vector<NodeRecord> nodes;   // decoded and normalised, in file order; change these
  std::vector<NodeRecord> loaded;  // the same as read
};

// Reads NORVA.NOD of the run's system directory. false after a log line
// that names the file and the fact.
[[nodiscard]] bool readNodeFileUpdate(NodeFileUpdate& update);

// Stores every record of update.nodes whose encoding differs from the
// record as read and, when any did, replaces NORVA.NOD (temporary file,
// sync, rename, directory sync). Returns true when the file holds
// update.nodes afterwards (nothing to write counts); false after a log line
// naming the file, with the old file untouched.
[[nodiscard]] bool writeNodeFileUpdate(NodeFileUpdate& update);

}  // namespace norva
