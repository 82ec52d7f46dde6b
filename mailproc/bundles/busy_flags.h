// Busy flags: the mailer's sign that it is talking to a node (then no mail
// is compressed for it), and the flag the bundler holds itself while it
// works on a node's bundle. FrontDoor and InterMail keep theirs in the
// semaphore directory; BinkleyTerm-style mailers keep "<node>.bsy" beside
// the node's flow files. D'Bridge and MainDoor have none.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/address.h"
#include "platform/file.h"

namespace norva {

enum BusyState {
  kNodeFree,    // no flag of the mailer: go on (the own flag is held when asked for)
  kNodeOnLine,  // the mailer's flag exists
  kFlagFailed,  // the own flag could not be created
};

// The flag this run holds: closed and deleted when the object goes.
class BusyFlag {
 public:
  BusyFlag() = default;
  BusyFlag(const BusyFlag&) = delete;
  BusyFlag& operator=(const BusyFlag&) = delete;
  ~BusyFlag() { release(); }
  bool held() const { return file_.isOpen(); }
  const std::string& path() const { return path_; }
  // Takes over an open flag file; a flag held before is released.
  void hold(platform::File file, std::string path);
  void release();

 private:
  platform::File file_;
  std::string path_;
};

// Checks the destination's busy flag for the mailer. FrontDoor and
// InterMail: the own flag of an earlier run in semaphoreDir is deleted
// first; BinkleyTerm and Xenia: the flag lies in bundleDir. With
// createOwn ("Busy flags") the own flag is created (exclusively: a flag
// that appears meanwhile means the node is on line) and held in flag.
[[nodiscard]] BusyState acquireBusyFlag(uint16_t mailer, const NodeAddress& destination,
                                        std::string_view semaphoreDir, std::string_view bundleDir,
                                        bool createOwn, BusyFlag& flag);

}  // namespace norva
