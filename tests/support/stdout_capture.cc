/*
 * Redirects descriptor 1 into an unlinked temporary file while the object lives. take() reads
 * onward from offset_ with pread, and the destructor flushes stdio and restores the saved
 * descriptor.
 */
#include "tests/support/stdout_capture.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace norva::test {

StdoutCapture::StdoutCapture() {
  // Buffered output from before the capture is flushed here so it does not land in the file.
  std::fflush(stdout);
  char name[] = "/tmp/norva-stdout-XXXXXX";
  fileFd_ = ::mkstemp(name);
  if (fileFd_ < 0) throw std::runtime_error("mkstemp failed");
  ::unlink(name);
  savedFd_ = ::dup(STDOUT_FILENO);
  ::dup2(fileFd_, STDOUT_FILENO);
}

StdoutCapture::~StdoutCapture() {
  std::fflush(stdout);
  ::dup2(savedFd_, STDOUT_FILENO);
  ::close(savedFd_);
  ::close(fileFd_);
}

std::string StdoutCapture::take() {
  std::fflush(stdout);
  std::string text;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::pread(fileFd_, buffer, sizeof buffer, offset_);
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
    offset_ += n;
  }
  return text;
}

}  // namespace norva::test
