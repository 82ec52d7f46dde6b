/*
 * Draws the screen through a stack of windows and hands that screen to the host. Each window saves
 * the cells its frame and shadow cover when it opens and puts them back when it closes. Every
 * colour passes through attribute, which packs the colours in colour mode or takes the monochrome
 * value. getKey is the waiting loop: each turn redraws the clock when the minute changes, shows
 * the screen and waits up to a second for a key, and Alt-Z runs the shell instead of being
 * returned.
 */
#include "setup/toolkit.h"

#include <algorithm>

#include "setup/keys.h"

namespace norva::setup {
namespace {

// Frame character sets: horizontal, vertical, top left, top right, bottom
// left, bottom right, and the two marks around a title.
constexpr uint8_t kFrames[4][8] = {
    {0xC4, 0xB3, 0xDA, 0xBF, 0xC0, 0xD9, 0xB4, 0xC3},
    {0xCD, 0xBA, 0xC9, 0xBB, 0xC8, 0xBC, 0xB5, 0xC6},
    {0xCD, 0xB3, 0xD5, 0xB8, 0xD4, 0xBE, 0xB5, 0xC6},
    {0xC4, 0xBA, 0xD6, 0xB7, 0xD3, 0xBD, 0xB6, 0xC7},
};
constexpr int kShadowColumns = 2;
constexpr int kShadowRows = 1;
constexpr int kClockColumn = 73;
constexpr int kClockRow = 1;

}  // namespace

std::string clockText(int hour, int minute) {
  // Hours 0 and 12 both show as 12: hour 0 and minute 7 give "12:07a", and hour 12 gives "12:07p".
  int twelve = hour % 12 == 0 ? 12 : hour % 12;
  char text[8];
  std::snprintf(text, sizeof text, "%2d:%02d%c", twelve, minute, hour < 12 ? 'a' : 'p');
  return text;
}

Toolkit::Toolkit(ScreenHost& host, bool monochrome, const ColorSet& colors)
    : host_(host), monochrome_(monochrome), colors_(colors) {}

uint8_t Toolkit::attribute(uint8_t foreground, uint8_t background, uint8_t mono) const {
  if (monochrome_) return mono;
  // The background goes in the high nibble and the foreground in the low one, so foreground 0x0E
  // on background 0x01 gives 0x1E.
  return static_cast<uint8_t>((background & 0x0F) << 4 | (foreground & 0x0F));
}

void Toolkit::putText(std::string_view text, int column, int row, uint8_t foreground,
                      uint8_t background, uint8_t mono) {
  screen_.putText(text, column, row, attribute(foreground, background, mono));
}

void Toolkit::fill(uint8_t character, int left, int top, int right, int bottom, uint8_t foreground,
                   uint8_t background, uint8_t mono) {
  screen_.fill(character, left, top, right, bottom, attribute(foreground, background, mono));
}

void Toolkit::drawFrame(const Window& w, uint8_t foreground, uint8_t mono) {
  const uint8_t* f = kFrames[w.style & kStyleFrameMask];
  uint8_t a = attribute(foreground, colors_.windowBackground, mono);
  screen_.fill(f[0], w.left + 1, w.top, w.right - 1, w.top, a);
  screen_.fill(f[0], w.left + 1, w.bottom, w.right - 1, w.bottom, a);
  screen_.fill(f[1], w.left, w.top + 1, w.left, w.bottom - 1, a);
  screen_.fill(f[1], w.right, w.top + 1, w.right, w.bottom - 1, a);
  // The corners through fill, which clips a window that reaches past the
  // screen's edge.
  screen_.fill(f[2], w.left, w.top, w.left, w.top, a);
  screen_.fill(f[3], w.right, w.top, w.right, w.top, a);
  screen_.fill(f[4], w.left, w.bottom, w.left, w.bottom, a);
  screen_.fill(f[5], w.right, w.bottom, w.right, w.bottom, a);
  if (w.title.empty()) return;
  int width = w.right - w.left + 1;
  int length = std::min<int>(static_cast<int>(w.title.size()), width - 4);
  // The title is centred by default. With left 5, right 71 and a 14-character title, the width is
  // 67 and x = 5 + 26 = 31. Longer titles are cut to width - 4 characters.
  int x = w.left + (width - length) / 2;
  if (w.style & kStyleTitleLeft) x = w.left + 2;
  if (w.style & kStyleTitleRight) x = w.right - 1 - length;
  putText(std::string_view(w.title).substr(0, length), x, w.top, colors_.titleForeground,
          colors_.titleBackground, kMonoInverse);
}

bool Toolkit::openWindow(std::string_view title, int left, int top, int right, int bottom) {
  if (windowCount() >= kMaxWindows) return false;
  // The window now covered gets its frame redrawn in coveredFrame. closeWindow restores the normal
  // frame colour when that window is on top again.
  if (!windows_.empty()) drawFrame(windows_.back(), colors_.coveredFrame, kMonoNormal);
  Window w{left, top, right, bottom, std::string(title), colors_.windowStyle, {}};
  if (!(w.style & kStyleNoSave)) {
    for (int y = top; y <= bottom + kShadowRows; ++y) {
      for (int x = left; x <= right + kShadowColumns; ++x) {
        bool visible = x >= 0 && x < kScreenColumns && y >= 0 && y < kScreenRows;
        // Off-screen cells are saved as blank cells, so the save holds one entry per position and
        // closeWindow can walk it with the same loops.
        w.saved.push_back(visible ? screen_.at(x, y) : Cell{});
      }
    }
  }
  fill(' ', left + 1, top + 1, right - 1, bottom - 1, colors_.label, colors_.windowBackground,
       colors_.monoInterior);
  drawFrame(w, colors_.frame, kMonoBright);
  if (w.style & kStyleShadow) {
    uint8_t shadow = monochrome_ ? kMonoNormal : kShadowAttribute;
    // The shadow is two strips, one right of the frame and one below it shifted two columns. They
    // change only attributes, so what lies under the shadow stays readable.
    screen_.paint(right + 1, top + kShadowRows, right + kShadowColumns, bottom + kShadowRows,
                  shadow);
    screen_.paint(left + kShadowColumns, bottom + 1, right + kShadowColumns, bottom + kShadowRows,
                  shadow);
  }
  windows_.push_back(std::move(w));
  return true;
}

void Toolkit::closeWindow() {
  if (windows_.empty()) return;
  const Window& w = windows_.back();
  if (!w.saved.empty()) {
    size_t i = 0;
    for (int y = w.top; y <= w.bottom + kShadowRows; ++y) {
      // i advances for off-screen positions too, matching the order in which openWindow saved
      // them.
      for (int x = w.left; x <= w.right + kShadowColumns; ++x, ++i) {
        if (x >= 0 && x < kScreenColumns && y >= 0 && y < kScreenRows) {
          screen_.at(x, y) = w.saved[i];
        }
      }
    }
  }
  windows_.pop_back();
  if (!windows_.empty()) drawFrame(windows_.back(), colors_.frame, kMonoBright);
}

void Toolkit::setWindowTitle(std::string_view title) {
  if (windows_.empty()) return;
  windows_.back().title = std::string(title);
  drawFrame(windows_.back(), colors_.frame, kMonoBright);
}

void Toolkit::showStatus(std::string_view text) {
  fill(' ', 0, kStatusRow, kScreenColumns - 1, kStatusRow, colors_.statusForeground,
       colors_.statusBackground, kMonoNormal);
  // The text is cut to 78 characters, starting at column 1.
  putText(text.substr(0, kScreenColumns - 2), 1, kStatusRow, colors_.statusForeground,
          colors_.statusBackground, kMonoNormal);
}

void Toolkit::working() {
  fill(' ', 0, kStatusRow, kScreenColumns - 1, kStatusRow, colors_.statusForeground,
       colors_.statusBackground, kMonoNormal);
  // The blink bit of the attribute makes the text blink in both modes.
  uint8_t a = monochrome_ ? kMonoBlink
                          : static_cast<uint8_t>(0x80 | attribute(colors_.statusForeground,
                                                                  colors_.statusBackground, 0));
  // In colour mode the blink bit is ORed into the status colours. The screen is shown at once,
  // because no key wait follows to show it.
  screen_.putText("Working...", 1, kStatusRow, a);
  host_.show(screen_);
}

void Toolkit::updateClock() {
  platform::LocalTime t = host_.now();
  int minute = t.hour * 60 + t.minute;
  // The minute of the day is cached, so the clock is drawn only when it changes.
  if (minute == clockMinute_) return;
  clockMinute_ = minute;
  putText(clockText(t.hour, t.minute), kClockColumn, kClockRow, colors_.statusForeground,
          colors_.statusBackground, kMonoBright);
}

void Toolkit::runShell() {
  if (windowCount() >= 100) return;
  // The screen is kept across the shell, and clockMinute_ is reset so that the next getKey draws
  // the clock again.
  Screen saved = screen_;
  host_.runShell();
  screen_ = saved;
  clockMinute_ = -1;
}

int Toolkit::getKey() {
  for (;;) {
    updateClock();
    host_.show(screen_);
    int k = host_.nextKey(1000);
    // A negative value is never returned; the loop redraws the clock and waits again.
    if (k < 0) continue;
    if (k == key::kAltZ) {
      runShell();
      continue;
    }
    return k;
  }
}

}  // namespace norva::setup
