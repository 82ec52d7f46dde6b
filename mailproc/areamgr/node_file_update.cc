/*
 * Reads NORVA.NOD into a NodeFileUpdate and writes back only what the caller changed.
 * readNodeFileUpdate keeps the raw image, the decoded records to edit and an untouched copy of
 * them. writeNodeFileUpdate compares each edited record with that copy and, when any differ,
 * stores them into the image and replaces the file through writeFileAtomic.
 */
#include "mailproc/areamgr/node_file_update.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string>

#include "common/log.h"
#include "common/run.h"
#include "common/system_file.h"
#include "platform/clock.h"
#include "platform/file.h"

namespace norva {

bool readNodeFileUpdate(NodeFileUpdate& update) {
  Run& r = run();
  auto image = readSystemFileImage(kNodeFile, r.systemDir, r.config.maxExports);
  if (!image.ok()) {
    logWrite(image.error().text(), kLogAlways);
    return false;
  }
  update.image = std::move(*image);
  update.nodes = nodeRecordsOf(update.image);
  // loaded is the baseline that writeNodeFileUpdate compares against.
  update.loaded = update.nodes;
  // Fewer decoded records than the image's count means the records are too small to decode, and
  // the update is refused.
  if (update.nodes.size() != update.image.count()) {
    logWrite(systemFilePath(kNodeFile, r.systemDir) + ": records are too small", kLogAlways);
    return false;
  }
  return true;
}

bool writeNodeFileUpdate(NodeFileUpdate& update) {
  bool changed = false;
  for (size_t n = 0; n < update.nodes.size(); ++n) {
    // Both over the stored bytes: a record read with bytes that readers
    // normalise away is not rewritten for them.
    std::array<uint8_t, kNodeRecordSize> before{};
    const std::span<const uint8_t> stored = update.image.record(n).first(kNodeRecordSize);
    std::copy(stored.begin(), stored.end(), before.begin());
    std::array<uint8_t, kNodeRecordSize> after = before;
    // A record with no loaded copy is compared against a default-constructed NodeRecord.
    encodeNodeRecord(n < update.loaded.size() ? update.loaded[n] : NodeRecord{}, before);
    encodeNodeRecord(update.nodes[n], after);
    if (before == after) continue;
    storeNodeRecord(update.image, n, update.nodes[n]);
    changed = true;
  }
  if (!changed) return true;
  const std::string path = systemFilePath(kNodeFile, run().systemDir);
  // The image is encoded with the current time before the atomic write.
  if (!platform::writeFileAtomic(path,
                                 encodeSystemFileImage(update.image, platform::nowSeconds()))) {
    logWrite(format("Cannot write %s: %s", path.c_str(), std::strerror(errno)), kLogAlways);
    return false;
  }
  return true;
}

}  // namespace norva
