// Text from outside shown on the screen or written to the log.
#pragma once

#include <string>
#include <string_view>

namespace norva {

// Text from outside (a packet's names and subject, a file name found in a
// directory) made safe to show and to log: every control byte 0x00-0x1F
// and 0x7F becomes "\x" and two upper-case hex digits ("\x1B" for ESC);
// everything else is kept (high bytes are code page 437, converted by the
// writers).
std::string shownText(std::string_view outside);

}  // namespace norva
