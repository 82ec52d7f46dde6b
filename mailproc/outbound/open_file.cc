/*
 * Opens a file, and while the open fails for lack of handles, frees them by closing outbound
 * packets one at a time. Any other failure is logged unless silent is set.
 */
#include "mailproc/outbound/open_file.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "common/config.h"
#include "common/log.h"
#include "common/run.h"
#include "mailproc/outbound/outbound_packets.h"

namespace norva {

platform::File openFile(OutboundWriterState& writer, const MailTables& tables,
                        std::string_view path, platform::OpenMode mode, platform::FileError* error,
                        bool silent) {
  platform::FileError unused = platform::FileError::None;
  platform::FileError& result = error != nullptr ? *error : unused;
  for (;;) {
    platform::File file = platform::File::open(path, mode, &result);
    if (file.isOpen()) return file;
    // errno is saved because logging can change it. It is restored before every failing return, so
    // the caller sees the error of the open itself.
    const int err = errno;
    if (result == platform::FileError::TooManyOpen) {
      // Each round closes one more packet, so this ends.
      if (closeLeastUsedPacket(writer, tables)) continue;
      logWrite(kNotEnoughHandlesText, kLogAlways);
      errno = err;
      return file;
    }
    if (!silent && (run().log.mask & (kLogFileOpenErrors | kLogAlways)) != 0) {
      std::string reason = std::strerror(err);
      while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r')) reason.pop_back();
      logWrite(format(kFileOpenErrorFormat, std::string(path).c_str(), reason.c_str()),
               kLogFileOpenErrors);
    }
    errno = err;
    return file;
  }
}

}  // namespace norva
