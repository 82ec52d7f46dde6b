// Test helper: redirects standard output (descriptor 1) into a temporary
// file for the life of the object, so tests can compare what the console
// writer printed.
#pragma once

#include <string>

namespace norva::test {

class StdoutCapture {
 public:
  StdoutCapture();
  ~StdoutCapture();
  StdoutCapture(const StdoutCapture&) = delete;
  StdoutCapture& operator=(const StdoutCapture&) = delete;

  // Everything written since the last take() (or since the start).
  std::string take();

 private:
  int savedFd_ = -1;
  int fileFd_ = -1;
  long offset_ = 0;
};

}  // namespace norva::test
