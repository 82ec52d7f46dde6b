#pragma once
// The text of the operating system's last error, for log lines that name a
// failed file operation. A failure that set no error number (errno 0) is
// reported as an input/output error, never as "Success".

#include <cerrno>
#include <cstring>
#include <string>

namespace norva::platform {

inline std::string lastErrorText() { return std::strerror(errno != 0 ? errno : EIO); }

}  // namespace norva::platform
