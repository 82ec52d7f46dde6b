// A fresh mail-processor run for the table tests: a system directory with
// NORVA.CFG (main address 2:250/1), empty NORVA.NOD and NORVA.AR, the
// configuration in run().config, no log file and the console captured.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/area_record.h"
#include "common/config.h"
#include "common/console.h"
#include "common/node_record.h"
#include "common/run.h"
#include "mailproc/tables/area_table.h"
#include "mailproc/tables/mail_tables.h"
#include "mailproc/tables/node_table.h"
#include "tests/support/records.h"
#include "tests/support/run_scope.h"
#include "tests/support/stdout_capture.h"
#include "tests/support/system_dir.h"

namespace norva::test {

class TablesTest : public ::testing::Test {
 protected:
  TablesTest() {
    norva::Run& r = run();
    r.systemDir = sys.path();
    r.config = sys.config;
    consoleInit();
    writeNodes({});
    writeAreas({});
  }
  static Config& config() { return run().config; }
  MailSession& session() { return runScope.session(); }
  MailTables& tables() { return runScope.session().tables; }
  BundleTable& bundles() { return runScope.session().bundles; }
  OutboundWriterState& writer() { return runScope.session().outbound; }

  void writeAreas(const std::vector<AreaRecord>& areas) {
    writeAreaFile(sys.path(), config().maxExports, areas);
  }
  void writeNodes(const std::vector<NodeRecord>& nodes) { writeNodeFile(sys.path(), nodes); }

  // Loads the node and the area table; returns what they printed.
  std::string load() {
    loadNodeTable(tables());
    loadAreaTable(tables());
    return console.take();
  }

  RunScope runScope;
  SystemDir sys;
  StdoutCapture console;
};

}  // namespace norva::test
