// The mail tables of a session built in memory, for unit tests that need
// nodes and areas but no NORVA.NOD or NORVA.AR: the nodes and areas given
// go through the loaders' own steps (fillAreaTable makes the export
// entries, export maps and SEEN-BY AKAs as loadAreaTable does), so the
// tables are those the files would load into.
//
//   test::TableBuilder()
//       .node({.address = kLink, .writeLevel = 10})
//       .area({.tag = "ECHO", .board = 5, .links = {kLink}})
//       .fill(session().tables);
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/address.h"
#include "common/area_record.h"
#include "common/config.h"
#include "common/node_record.h"
#include "mailproc/tables/mail_tables.h"

namespace norva::test {

// A node as makeNode makes it (active, "Type 2+", group A) with these fields.
struct NodeSpec {
  NodeAddress address{};
  int aka = -1;  // index of the own AKA used toward it ("Use AKA"); -1: Auto
  uint16_t writeLevel = 0;
  uint32_t groups = 1;  // bit i: group 'A'+i
  std::string areaMgrPassword{};
  std::string packetPassword{};
};

// An area as makeArea makes it (group A, origin AKA 0) with these fields:
// a board makes it a Hudson area, a jamPath a JAM area, neither
// pass-through. The links are linked both ways.
struct AreaSpec {
  std::string tag{};
  uint16_t board = 0;
  std::string jamPath{};
  uint16_t options = kAreaActive;
  std::vector<NodeAddress> links{};
  uint16_t originAka = 0;
  uint16_t writeLevel = 0;
};

class TableBuilder {
 public:
  TableBuilder& node(const NodeSpec& spec);
  TableBuilder& node(const NodeRecord& record);  // for the fields NodeSpec does not have
  TableBuilder& area(const AreaSpec& spec);
  TableBuilder& area(const AreaRecord& record);  // link flags and the rest

  // Replaces the node table, the area table and the export entries of
  // tables with the nodes and areas given, in their order. The warnings of
  // the area loader go to the console and the log as they would; a table
  // the loader refuses ends the program as it would.
  void fill(MailTables& tables, const Config& config) const;
  void fill(MailTables& tables) const;  // with run().config

 private:
  std::vector<NodeRecord> nodes_;
  std::vector<AreaRecord> areas_;
};

}  // namespace norva::test
