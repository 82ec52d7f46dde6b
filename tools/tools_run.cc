/*
 * Stores the last MSGID serial into the configuration file when a tools command ends, and waits
 * out the clock when that write fails.
 */
#include "tools/tools_run.h"

#include "common/config_file.h"
#include "common/log.h"
#include "common/run.h"
#include "platform/clock.h"

namespace norva {

bool storeSerial() {
  Run& r = run();
  return !r.serialStarted || writeBackSerial(r.systemDir + "Norva.CFG", r.config);
}

void endToolsCommand() {
  Run& r = run();
  r.beforeExit = nullptr;
  if (!storeSerial()) {
    logWrite("Can't write Norva.CFG", kLogAlways);
    // Serials count modulo 2^32, as nextSerial makes them.
    while (static_cast<int32_t>(platform::nowSeconds() * 16u - r.config.msgIdSerial) <= 0) {
      platform::sleepMillis(50);
    }
  }
  endProgram(0);
}

}  // namespace norva
