// Message boxes and questions in a window centred on the screen.
#pragma once

#include <string_view>

#include "setup/toolkit.h"

namespace norva::setup {

// Clears the status line, shows text in a window on rows 9..13 and waits
// for any key.
void messageBox(Toolkit& tk, std::string_view text);

// The text with "[Y/n]" (defaultKey 'Y') or "[y/N]" (defaultKey 'N') below
// it; returns 'Y', 'N' (either case typed; Enter gives the default) or 27
// for Esc.
int askYesNo(Toolkit& tk, std::string_view text, char defaultKey);

// Like askYesNo, but any of keys (upper-case letters) is the answer,
// returned upper-cased; Esc gives 0.
int askKeys(Toolkit& tk, std::string_view text, std::string_view keys);

}  // namespace norva::setup
