// The lock of the Hudson base: one byte at offset 1013 of MSGINFO.DAT,
// held while the temporary files are merged or exported messages are
// marked, and MBUNLOCK.NOW, the empty file by which a program asks the
// holder to give the lock up (the holder watches its date and time).
#pragma once

#include <string_view>

namespace norva {

struct HudsonState;

inline constexpr std::string_view kUnlockRequestFile = "MBUNLOCK.NOW";
inline constexpr std::string_view kRetryingLockText = "Retrying to lock the message base\n\n";
inline constexpr std::string_view kCantLockText = "Can't lock the message base for update";

// Opens MSGINFO.DAT (created when missing) and, when "Message base sharing"
// is on, takes the lock byte. A lock refused because another program holds
// it is asked again for 15 seconds after MBUNLOCK.NOW was created. false
// after logging when MSGINFO.DAT cannot be opened or the lock stays
// refused; MSGINFO.DAT is then closed.
[[nodiscard]] bool lockHudsonBase(HudsonState& hudson);

// Releases the lock byte (when sharing is on) and closes MSGINFO.DAT.
void unlockHudsonBase(HudsonState& hudson);

// Whether another program asks for the lock: MBUNLOCK.NOW exists with a
// date and time other than the ones noted, which are then replaced by its
// current ones. Always false while sharing is off.
bool hudsonUnlockRequested(HudsonState& hudson);

}  // namespace norva
