// The window toolkit: the cell screen with its colours (or monochrome
// attributes), the stack of framed windows that save what they cover, the
// status line with its help texts, the clock and the key reader with the
// DOS shell on Alt-Z. One Toolkit is made per program run (or per test)
// and handed to every menu, editor and dialog.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/address.h"
#include "setup/colors.h"
#include "setup/host.h"
#include "setup/screen.h"

namespace norva::setup {

inline constexpr int kMaxWindows = 99;
inline constexpr char kNotEnoughMemoryText[] = "Not enough memory available";

class Toolkit {
 public:
  Toolkit(ScreenHost& host, bool monochrome, const ColorSet& colors);

  Screen& screen() { return screen_; }
  ScreenHost& host() { return host_; }
  bool monochrome() const { return monochrome_; }
  const ColorSet& colors() const { return colors_; }
  void setColors(const ColorSet& colors) { colors_ = colors; }

  // The attribute of a drawing call: the colours in colour mode, the given
  // monochrome attribute otherwise.
  uint8_t attribute(uint8_t foreground, uint8_t background, uint8_t mono) const;
  void putText(std::string_view text, int column, int row, uint8_t foreground, uint8_t background,
               uint8_t mono);
  void fill(uint8_t character, int left, int top, int right, int bottom, uint8_t foreground,
            uint8_t background, uint8_t mono);

  // Opens a framed, cleared window with the title in its top frame row;
  // (left, top, right, bottom) is the frame, the shadow comes on top of it.
  // Fails without a message when kMaxWindows are open.
  [[nodiscard]] bool openWindow(std::string_view title, int left, int top, int right, int bottom);
  // Closes the top window and gives back what it covered.
  void closeWindow();
  int windowCount() const { return static_cast<int>(windows_.size()); }
  // Changes the title of the top window.
  void setWindowTitle(std::string_view title);

  void showStatus(std::string_view text);
  // "Working..." on the status line, blinking.
  void working();

  // Waits for a key. The clock is redrawn while none comes; Alt-Z runs the
  // DOS shell and is not returned.
  int getKey();

  // What the toolkit knows of the configuration: the options "Long file
  // names" (0x0020) and "Control codes" (0x1000) of the general options
  // word when it is given, else the two flags.
  const uint16_t* genOptions = nullptr;
  bool longFileNames = false;
  bool controlCodes = false;
  bool longNamesOn() const { return genOptions ? (*genOptions & 0x0020) != 0 : longFileNames; }
  bool controlCodesOn() const { return genOptions ? (*genOptions & 0x1000) != 0 : controlCodes; }
  const AkaEntry* akas = nullptr;  // 32 entries, or none
  std::string buildDate;
  std::string systemDir;  // ends with '/'

 private:
  struct Window {
    int left, top, right, bottom;  // the frame
    std::string title;
    uint8_t style;
    std::vector<Cell> saved;  // rows top..bottom+1, columns left..right+2
  };
  void drawFrame(const Window& window, uint8_t foreground, uint8_t mono);
  void updateClock();
  void runShell();

  ScreenHost& host_;
  bool monochrome_;
  ColorSet colors_;
  Screen screen_;
  std::vector<Window> windows_;
  int clockMinute_ = -1;
};

// The clock text of the top right corner: "10:29a", " 1:05p".
std::string clockText(int hour, int minute);

}  // namespace norva::setup
