// The log lines of a recovery, shared by its steps and its scope checks:
// each names one file and is always logged.
#pragma once

#include <cstdint>
#include <string>

namespace norva::recovery_detail {

inline unsigned long long ull(uint64_t v) { return static_cast<unsigned long long>(v); }

void note(const std::string& line);
void noteLeft(const std::string& path, const std::string& why);
// Logs a failed step with the OS error of the moment; returns false.
bool noteFailed(const std::string& path);

}  // namespace norva::recovery_detail
