// The fatal error states of the mail processor: any part may set one in the
// run state (run().fatalError); every work loop stops when one is set, and
// the run ends with the state's text and errorlevel 1.
#pragma once

#include <cstdint>
#include <string_view>

namespace norva {

enum FatalState : int16_t {
  kFatalNone = 0,
  // "File validate error": also what a unit of work that cannot begin or
  // cannot be made durable sets.
  kFatalFileValidate = 2,
  kFatalForwardWrite = 3,      // "Echo PKT write error"
  kFatalClosePacket = 4,       // "Close PKT write error"
  kFatalScanHandling = 5,      // "Scan handling error"
  kFatalNetWrite = 6,          // "Net message write error"
  kFatalHudsonEchoWrite = 16,  // "QuickBBS Gold echo write error"
  kFatalHudsonBadWrite = 17,   // "QuickBBS Gold bad message write error"
  kFatalHudsonDupWrite = 18,   // "QuickBBS Gold dup message write error"
  kFatalJamWrite = 32,         // "JAM echo write error"
};

// The text of a fatal error state ("Unknown disk error" for any other value).
std::string_view fatalErrorMessage(int state);

}  // namespace norva
