// What the message bases show on the screen while they work goes through a
// reporter that the program running them supplies: msgbase itself writes
// nothing to the console. Its log lines go to the log as before; a reporter
// ends the screen line first when they follow text on it.
#pragma once

#include <string_view>

namespace norva {

class MsgbaseReporter {
 public:
  virtual ~MsgbaseReporter() = default;
  // Text at the cursor; '\n' ends a line.
  virtual void show(std::string_view text) = 0;
  // Text at the cursor, and the rest of the line cleared (progress that
  // overwrites itself).
  virtual void showAndClearLine(std::string_view text) = 0;
  // Ends the line.
  virtual void newLine() = 0;
  // Ends the line when text was written on it since the last line end, so
  // that a log line that follows starts on a line of its own.
  virtual void endLine() = 0;
  // The cursor's column on its line, and a move back to a column of it.
  virtual int column() const = 0;
  virtual void setColumn(int column) = 0;
};

}  // namespace norva
