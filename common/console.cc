#include "common/console.h"

#include <algorithm>
#include <string>

#include "common/log.h"
#include "common/run.h"
#include "platform/terminal.h"

namespace norva {
namespace {

// Each public call collects its output here and sends it with one write.
class Output {
 public:
  Output() = default;
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;
  ~Output() {
    if (!bytes_.empty()) platform::writeStdout(bytes_);
  }
  std::string& bytes() { return bytes_; }

 private:
  std::string bytes_;
};

ConsoleState& con() { return run().console; }

// Colour numbers of the text screen (blue = 1, red = 4) in ANSI order
// (red = 1, blue = 4).
constexpr int kAnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// The colour sequence of an attribute. Light grey on black, the screen's
// normal attribute, is the terminal's own default.
std::string colourSequence(uint8_t attribute) {
  if (attribute == 0x07) return "\x1b[0m";
  const int foreground = attribute & 0x0F;
  const int background = (attribute >> 4) & 0x07;
  const int fgCode = (foreground & 8 ? 90 : 30) + kAnsiColour[foreground & 7];
  const int bgCode = 40 + kAnsiColour[background];
  return "\x1b[" + std::to_string(fgCode) + ";" + std::to_string(bgCode) + "m";
}

// The UTF-8 form of screen cells (code page 437 bytes). A control byte in a
// console text is shown as its picture, never sent as it is, so a text from
// a packet cannot drive the terminal.
std::string screenText(std::string_view cells) {
  std::string out;
  size_t start = 0;
  for (size_t i = 0; i < cells.size(); ++i) {
    const auto b = static_cast<unsigned char>(cells[i]);
    if (b >= 0x20 && b != 0x7F) continue;
    out += platform::cp437ToUtf8(cells.substr(start, i - start));
    platform::appendUtf8(out, platform::cp437Glyph(b));
    start = i + 1;
  }
  out += platform::cp437ToUtf8(cells.substr(start));
  return out;
}

void showAttribute(std::string& out) {
  ConsoleState& c = con();
  if (c.shownAttribute == c.attribute) return;
  out += colourSequence(c.attribute);
  c.shownAttribute = c.attribute;
}

// Plain output: the current row goes out as one line, trailing blanks cut.
// A row whose text was wiped again goes out as nothing at all.
void emitPlainLine(std::string& out) {
  ConsoleState& c = con();
  std::string_view line = c.plainLine;
  while (!line.empty() && line.back() == ' ') line.remove_suffix(1);
  if (!line.empty() || !c.plainErased) {
    out += screenText(line);
    out += '\n';
  }
  c.plainLine.clear();
  c.plainErased = false;
}

// Column 0 of the next row; on the last row the screen scrolls and the row
// stays.
void lineEnd(std::string& out) {
  ConsoleState& c = con();
  if (c.terminal) {
    out += "\r\n";
  } else {
    emitPlainLine(out);
  }
  c.column = 0;
  c.lineOpen = false;
  if (c.row + 1 < c.rows) ++c.row;
}

// Cells on the current row from the current column; the caller keeps them
// within the width.
void drawCells(std::string& out, std::string_view cells) {
  ConsoleState& c = con();
  if (c.terminal) {
    showAttribute(out);
    out += screenText(cells);
    return;
  }
  const size_t at = static_cast<size_t>(c.column);
  if (c.plainLine.size() < at) c.plainLine.resize(at, ' ');
  const size_t overlap = std::min(cells.size(), c.plainLine.size() - at);
  c.plainLine.replace(at, overlap, cells);
}

void writeBytes(std::string& out, std::string_view text) {
  ConsoleState& c = con();
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '\n') {
      lineEnd(out);
      ++i;
      continue;
    }
    const size_t end = std::min(text.find('\n', i), text.size());
    // Plain output has no width: a line longer than the screen stays one
    // line, so that logs of the console and grep see it whole.
    const size_t room =
        c.terminal ? static_cast<size_t>(std::max(c.columns - c.column, 1)) : end - i;
    const size_t count = std::min(end - i, room);
    drawCells(out, text.substr(i, count));
    c.column += static_cast<int>(count);
    c.lineOpen = true;
    i += count;
    if (c.terminal && c.column >= c.columns) lineEnd(out);
  }
}

void clearLineFromColumn(std::string& out) {
  ConsoleState& c = con();
  if (c.terminal) {
    showAttribute(out);
    out += "\x1b[K";
  } else if (c.plainLine.size() > static_cast<size_t>(c.column)) {
    c.plainLine.resize(static_cast<size_t>(c.column));
    c.plainErased = true;
  }
  if (c.column == 0) c.lineOpen = false;
}

void moveToColumn(std::string& out, int column) {
  ConsoleState& c = con();
  column = std::clamp(column, 0, c.columns - 1);
  if (column == c.column) return;
  c.column = column;
  if (!c.terminal) return;
  out += '\r';
  if (c.column > 0) out += "\x1b[" + std::to_string(c.column) + "C";
}

}  // namespace

void consoleInit() {
  ConsoleState& c = con();
  c = ConsoleState{};
  c.terminal = platform::stdoutIsTerminal();
  if (c.terminal) c.columns = std::max(platform::terminalColumns(), 1);
}

void setColour(uint8_t foreground, uint8_t background, uint8_t monochromeAttribute) {
  ConsoleState& c = con();
  c.attribute = c.colour ? static_cast<uint8_t>((foreground & 0x0F) | (background << 4))
                         : monochromeAttribute;
}

void clearScreen() {
  ConsoleState& c = con();
  Output out;
  if (c.terminal) {
    // Clear, then put the cursor where the screen model has it, so that the
    // terminal's rows match the model's from here on.
    showAttribute(out.bytes());
    out.bytes() +=
        "\x1b[2J\x1b[" + std::to_string(c.row + 1) + ";" + std::to_string(c.column + 1) + "H";
  } else if (!c.plainLine.empty()) {
    c.plainLine.clear();
    c.plainErased = true;
  }
  c.lineOpen = false;
}

void scrollUp() {
  ConsoleState& c = con();
  Output out;
  if (c.terminal) {
    out.bytes() += "\033D";  // index: the rows move up relative to the cursor
  } else {
    emitPlainLine(out.bytes());
  }
  c.lineOpen = false;
}

void writeText(std::string_view text) {
  Output out;
  writeBytes(out.bytes(), text);
}

void writeChar(char ch) {
  Output out;
  writeBytes(out.bytes(), std::string_view(&ch, 1));
}

void writeNumber(unsigned long value) { writeText(std::to_string(value)); }

void newLine() {
  Output out;
  lineEnd(out.bytes());
}

void clearToEndOfLine() {
  Output out;
  clearLineFromColumn(out.bytes());
}

void writeTextAndClearLine(std::string_view text) {
  Output out;
  writeBytes(out.bytes(), text);
  clearLineFromColumn(out.bytes());
}

void setColumn(int column) {
  Output out;
  moveToColumn(out.bytes(), column);
}

void setPosition(int column, int row) {
  ConsoleState& c = con();
  Output out;
  row = std::clamp(row, 0, c.rows - 1);
  if (row > c.row) {
    // Down: line ends, so that plain output gets the rows in between as
    // (empty) lines.
    while (c.row < row) lineEnd(out.bytes());
  } else if (row < c.row) {
    if (c.terminal) {
      out.bytes() += "\x1b[" + std::to_string(c.row - row) + "A";
    } else if (!c.plainLine.empty()) {
      // Plain output cannot go back: the row left goes out, and the text
      // for the earlier row starts a new line.
      emitPlainLine(out.bytes());
    }
    c.row = row;
    c.lineOpen = false;
  }
  moveToColumn(out.bytes(), column);
}

void restoreCursor() {
  ConsoleState& c = con();
  Output out;
  // The next output (the shell's prompt) starts on a line of its own.
  if (c.lineOpen) lineEnd(out.bytes());
  if (c.terminal && c.shownAttribute != 0x07) {
    out.bytes() += colourSequence(0x07);
    c.shownAttribute = 0x07;
  }
}

std::string screenTextUtf8(std::string_view cells) { return screenText(cells); }

// Linux schedules without help.
void releaseTimeSlice(bool /*force*/) {}

void drawBanner(std::string_view bannerLine) {
  constexpr int kWidth = 79;
  constexpr int kTextColumn = 3;
  constexpr size_t kRoom = kWidth - kTextColumn - 1;  // up to the right edge
  const std::string title = run().program == Program::Tolvik
                                ? std::string("TolvikXG 1.60 \xF9 The Message Base Utility")
                                : std::string(kVersionString) + " \xF9 The Echomail Processor";

  clearScreen();
  setColour(kYellow, kRed, 0x07);
  setPosition(0, 0);
  writeText("\xD5" + std::string(kWidth - 2, '\xCD') + "\xB8");

  // The middle rows are drawn left to right, once, so that plain output gets
  // each row whole.
  const std::string_view texts[2] = {title, bannerLine};
  for (int i = 0; i < 2; ++i) {
    const std::string_view text = texts[i].substr(0, kRoom);
    setPosition(0, 1 + i);
    setColour(kYellow, kRed, 0x07);
    writeText("\xB3" + std::string(kTextColumn - 1, ' '));
    setColour(kYellow, kRed, 0x0F);
    writeText(text);
    setColour(kYellow, kRed, 0x07);
    writeText(std::string(kWidth - 1 - kTextColumn - text.size(), ' ') + "\xB3");
  }

  setPosition(0, 3);
  writeText("\xD4" + std::string(kWidth - 2, '\xCD') + "\xBE");
  setColour(kLightGrey, kBlack, 0x07);
  setPosition(0, 5);
}

}  // namespace norva
