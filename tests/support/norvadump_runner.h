// Test helper: runs the norvadump binary of this build with its standard
// output and standard error kept apart, so that tests compare the dump
// text whole.
#pragma once

#include <string>
#include <vector>

namespace norva::test {

struct DumpRun {
  int exitCode = -1;  // the errorlevel, or -1 when killed by a signal
  std::string out;    // standard output: the dump
  std::string err;    // standard error: notes and complaints
};

std::string norvadumpPath();
DumpRun runNorvadump(const std::vector<std::string>& args);

}  // namespace norva::test
