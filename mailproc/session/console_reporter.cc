/*
 * Passes the message-base reporter's calls on to the console functions, reading whether a line is
 * open, and the column, from the run's console state.
 */
#include "mailproc/session/console_reporter.h"

#include "common/console.h"
#include "common/run.h"

namespace norva {

void ConsoleReporter::show(std::string_view text) { writeText(text); }

void ConsoleReporter::showAndClearLine(std::string_view text) { writeTextAndClearLine(text); }

void ConsoleReporter::newLine() { norva::newLine(); }

void ConsoleReporter::endLine() {
  // A new line is written only when one is open, so no blank line appears.
  if (run().console.lineOpen) norva::newLine();
}

int ConsoleReporter::column() const { return run().console.column; }

void ConsoleReporter::setColumn(int column) { norva::setColumn(column); }

}  // namespace norva
