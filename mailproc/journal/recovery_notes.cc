/*
 * Sends each recovery line to the log at the always level; noteLeft adds why a file was left as it
 * is.
 */
#include "mailproc/journal/recovery_notes.h"

#include <cerrno>
#include <cstring>

#include "common/config.h"
#include "common/log.h"
#include "mailproc/journal/recovery.h"

namespace norva::recovery_detail {

void note(const std::string& line) { logWrite(line, kLogAlways); }

void noteLeft(const std::string& path, const std::string& why) {
  note(format(kRecoveryLeftFormat, path.c_str(), why.c_str()));
}

bool noteFailed(const std::string& path) {
  // errno is taken before formatting can change it; zero gives the text "error".
  const int err = errno;
  note(format(kRecoveryFailedFormat, path.c_str(), err != 0 ? std::strerror(err) : "error"));
  return false;
}

}  // namespace norva::recovery_detail
