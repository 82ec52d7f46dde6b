#include "mailproc/tables/node_table.h"

#include <new>

#include "common/log.h"
#include "common/run.h"
#include "common/system_file.h"
#include "mailproc/exit_codes.h"
#include "mailproc/tables/mail_tables.h"
#include "platform/names.h"

namespace norva {

bool openMailSystemFile(SystemFile& file, int index, const std::string& systemDir,
                        uint16_t maxExports) {
  if (!systemFileExists(index, systemDir)) {
    logWrite(format("%s%s: file not found", systemDir.c_str(),
                    std::string(systemFileKind(index)->fileName).c_str()),
             kLogAlways);
    return false;
  }
  if (file.open(index, systemDir, maxExports, false)) return true;
  logWrite(file.failureText(), kLogAlways);
  return false;
}

void loadNodeTable(MailTables& tables) {
  Run& r = run();
  tables.nodes.clear();
  // The mail processor never makes a node file of its own: a missing or
  // empty one would silently turn every link into an unknown node without
  // its passwords.
  SystemFile file;
  if (!openMailSystemFile(file, kNodeFile, r.systemDir, r.config.maxExports)) {
    logWriteAndEnd(kBadNodeFileText, kLogAlways, kExitMemory);
  }
  const int count = file.recordCount() < kNodeTableLimit ? file.recordCount() : kNodeTableLimit;
  try {
    tables.nodes.reserve(static_cast<size_t>(count));
  } catch (const std::bad_alloc&) {
    logWriteAndEnd(kNoMemoryText, kLogAlways, kExitMemory);
  }
  for (int i = 0; i < count; ++i) {
    if (!file.read(static_cast<uint16_t>(i))) {
      logWriteAndEnd(kBadNodeFileText, kLogAlways, kExitMemory);
    }
    NodeRecord node = decodeNodeRecord(file.record().first<kNodeRecordSize>());
    normaliseNodeRecord(node);
    tables.nodes.push_back(node);
  }
  (void)file.close();
  tables.defaultNode = newNodeRecord(static_cast<uint8_t>(r.config.defaultArc));
}

const NodeRecord& findNode(const MailTables& tables, const NodeAddress& address) {
  for (const NodeRecord& node : tables.nodes) {
    const NodeAddress& a = node.node;
    if (a.net == address.net && a.node == address.node && a.point == address.point &&
        (address.zone == 0 || a.zone == address.zone)) {
      return node;
    }
  }
  return tables.defaultNode;
}

NodeRecord& findNodeForUpdate(MailTables& tables, const NodeAddress& address) {
  // The table is the run's own: findNode hands out const references only to
  // keep lookups from changing it by accident.
  return const_cast<NodeRecord&>(findNode(tables, address));
}

bool isDefaultNode(const MailTables& tables, const NodeRecord& node) {
  return &node == &tables.defaultNode;
}

}  // namespace norva
