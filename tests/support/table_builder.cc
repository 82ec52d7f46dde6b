/*
 * Collects node and area records for a test and loads them into MailTables without files. The spec
 * overloads build a record with makeNode or makeArea, override fields and append it. fill
 * normalises each node, takes the default node from config.defaultArc and hands the areas to
 * fillAreaTable.
 */
#include "tests/support/table_builder.h"

#include "common/le.h"
#include "common/run.h"
#include "mailproc/tables/area_table.h"
#include "tests/support/records.h"

namespace norva::test {

TableBuilder& TableBuilder::node(const NodeSpec& spec) {
  NodeRecord record = makeNode(spec.address);
  // A negative aka means automatic; otherwise the stored value is the index plus one, so aka 0 is
  // stored as 1.
  record.useAka = static_cast<uint8_t>(spec.aka < 0 ? kUseAkaAuto : spec.aka + 1);
  record.writeLevel = spec.writeLevel;
  record.groups = spec.groups;
  setFieldText(record.password, spec.areaMgrPassword);
  setFieldText(record.packetPwd, spec.packetPassword);
  return node(record);
}

TableBuilder& TableBuilder::node(const NodeRecord& record) {
  nodes_.push_back(record);
  return *this;
}

TableBuilder& TableBuilder::area(const AreaSpec& spec) {
  AreaRecord record = makeArea(spec.tag, spec.links, spec.board, spec.jamPath);
  record.options = spec.options;
  record.originAka = spec.originAka;
  record.writeLevel = spec.writeLevel;
  return area(record);
}

TableBuilder& TableBuilder::area(const AreaRecord& record) {
  areas_.push_back(record);
  return *this;
}

void TableBuilder::fill(MailTables& tables, const Config& config) const {
  // As loadNodeTable takes them from NORVA.NOD.
  tables.nodes.clear();
  // Each record is copied, so fill leaves nodes_ unnormalised and can run again.
  for (NodeRecord record : nodes_) {
    normaliseNodeRecord(record);
    tables.nodes.push_back(record);
  }
  tables.defaultNode = newNodeRecord(static_cast<uint8_t>(config.defaultArc));
  fillAreaTable(tables, config, areas_);
}

// Uses run().config, which must already hold the test's configuration.
void TableBuilder::fill(MailTables& tables) const { fill(tables, run().config); }

}  // namespace norva::test
