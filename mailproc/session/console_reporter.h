// The reporter of the message bases (msgbase/msgbase_reporter.h) that draws
// on the program's console: the mail processor's and the tools program's.
#pragma once

#include <string_view>

#include "msgbase/msgbase_reporter.h"

namespace norva {

class ConsoleReporter final : public MsgbaseReporter {
 public:
  void show(std::string_view text) override;
  void showAndClearLine(std::string_view text) override;
  void newLine() override;
  void endLine() override;
  int column() const override;
  void setColumn(int column) override;
};

}  // namespace norva
