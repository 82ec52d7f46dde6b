/*
 * Maps a fatal state number to the text printed when a run ends on it. Every non-zero FatalState
 * has its own case, so kFatalNone and any unlisted number both fall through to the default text.
 */
#include "common/fatal_states.h"

namespace norva {

std::string_view fatalErrorMessage(int state) {
  switch (state) {
    case kFatalFileValidate:
      return "File validate error";
    case kFatalForwardWrite:
      return "Echo PKT write error";
    case kFatalClosePacket:
      return "Close PKT write error";
    case kFatalScanHandling:
      return "Scan handling error";
    case kFatalNetWrite:
      return "Net message write error";
    case kFatalHudsonEchoWrite:
      return "QuickBBS Gold echo write error";
    case kFatalHudsonBadWrite:
      return "QuickBBS Gold bad message write error";
    case kFatalHudsonDupWrite:
      return "QuickBBS Gold dup message write error";
    case kFatalJamWrite:
      return "JAM echo write error";
    default:
      return "Unknown disk error";
  }
}

}  // namespace norva
