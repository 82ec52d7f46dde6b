// The state of one run of the setup program: the system directory, the
// configuration and the area defaults in memory, whether anything changed,
// and the switches that change what may be edited.
#pragma once

#include <string>

#include "common/area_record.h"
#include "common/config.h"

namespace norva::setup {

struct SetupState {
  std::string systemDir;  // ends with '/'
  Config config{};
  AreaRecord areaDefaults{};
  bool changed = false;    // ask "Save changes ?" on exit
  bool revisionOk = true;  // false: NORVA.CFG is of a revision the program refuses
  bool wide = false;       // "/OS2", "/WIN", "/X32", "/32": the 32-bit settings are editable
  int newAreaCount = 0;    // entries of Norva.BDE still to install
};

}  // namespace norva::setup
