// A netmail the AreaMgr robot and its services build in memory and the
// caller stores (a notice to the SysOp or a node, a request to an uplink's
// robot): names, addresses, attribute and the text, whose lines end in CR
// and which carries no kludges.
#pragma once

#include <cstdint>
#include <string>

#include "common/address.h"
#include "common/stored_message.h"

namespace norva {

struct RobotNetmail {
  std::string fromName;
  std::string toName;
  std::string subject;
  NodeAddress origin;
  NodeAddress destination;
  uint16_t attribute = 0;
  std::string text;
  friend bool operator==(const RobotNetmail&, const RobotNetmail&) = default;

  // What writeSystemNetmail takes (valid while this netmail lives).
  SystemNetmail view() const {
    return {fromName, toName, subject, origin, destination, attribute, text};
  }
};

}  // namespace norva
