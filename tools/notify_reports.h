// The two reports of Notify as texts: the node status report (a node's
// settings and the areas it is linked to) and the area status report
// (every area the node may connect, marked where it is linked), each cut
// into messages of at most 128 area lines (129 after the first) with the
// continuation lines, and group headers between the groups.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/area_record.h"
#include "common/config.h"
#include "common/node_record.h"

namespace norva {

// What the reports need of an active, not local area of NORVA.AR.
struct NotifyArea {
  std::string tag;
  std::string comment;
  uint32_t group = 0;
  uint16_t originAka = 0;
  std::vector<ExportLink> links;  // the first maxExports entries, up to the first empty one
};

// One message of a report.
struct ReportMessage {
  std::string subject;
  std::string text;  // lines end with CR
};

// The compression program of a node as the report shows it: the command
// of its archiver slot without the program's directory.
std::string compressionProgramText(const NodeRecord& node, const Config& config);

// areas: in the order of the report (by group, then by the area file's
// order).
std::vector<ReportMessage> nodeStatusReport(const NodeRecord& node,
                                            const std::vector<NotifyArea>& areas,
                                            const Config& config);
std::vector<ReportMessage> areaStatusReport(const NodeRecord& node,
                                            const std::vector<NotifyArea>& areas,
                                            const Config& config);

}  // namespace norva
