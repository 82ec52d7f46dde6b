// The request to an uplink's area-management robot that the setup program
// writes when the SysOp links areas to an uplink (or unlinks them) in the
// area editor: one line per area, "---" at the end, stored as netmail in
// the netmail directory. It uses the configuration only, never the mail
// processor's run-time tables. The uplink's AreaFix password goes into the
// message's subject and nowhere else (no log line, no text).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/address.h"
#include "common/config.h"

namespace norva {

// A text holds this many bytes of lines at most; more lines go into a
// further message with the same head (each ends with "---").
inline constexpr size_t kUplinkRequestTextRoom = 48 * 1024;

class UplinkRequest {
 public:
  // startUplinkRequest: a new request to the uplink of config.uplinks with
  // that address (all four parts): from sysOpName to its areaFixProg,
  // subject its areaFixPwd, from akaList entry originAka (entry 0 when out
  // of range) to the uplink, private and kill/sent. false, with nothing
  // started, when no uplink has that address. A request not finished is
  // dropped.
  [[nodiscard]] bool start(const Config& config, const NodeAddress& uplink);
  // addUplinkRequestLine: "-" and the tag when disconnect is set, else the
  // tag with '+' in front when the uplink has "Add '+' prefix"; each line
  // ends with CR. Ignored when no request is started.
  void addLine(std::string_view tag, bool disconnect);
  // finishUplinkRequest: "---\r" is added and the message stored in the
  // netmail directory (writeSystemMessage, final name); nothing is stored
  // when no line was added. Returns the number of messages stored, or -1
  // when one could not be written (the writer has said why). The request
  // is over either way.
  [[nodiscard]] int finish();

  bool started() const { return started_; }

 private:
  bool started_ = false;
  bool addPlus_ = false;
  std::string fromName_;
  std::string toName_;
  std::string subject_;
  NodeAddress origin_;
  NodeAddress destination_;
  std::vector<std::string> lines_;
};

}  // namespace norva
