/*
 * Takes the "/X" switches off the end of the command line for either program and returns them as a
 * bit set. It scans backward from the last argument, so each switch found lowers argc and the
 * arguments before it stay positional. Every invalid switch is reported before the program ends,
 * and how it is reported depends on the SwitchRules that the two-argument form takes from the
 * running program.
 */
#include "common/switches.h"

#include <string>
#include <string_view>

#include "common/console.h"
#include "common/log.h"
#include "common/run.h"

namespace norva {

namespace {

constexpr std::string_view kSwitchesLastText = "Switches should be last on command line\n";
constexpr std::string_view kIllegalSwitchText = "Illegal switch: ";
constexpr std::string_view kBadParametersText = "Bad parameters";

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

void showIllegal(std::string_view argument) {
  std::string text(kIllegalSwitchText);
  text.append(argument);
  text.push_back('\n');
  writeText(text);
}

}  // namespace

uint32_t parseSwitches(int& argc, char** argv, uint32_t allowed, SwitchRules rules) {
  uint32_t switches = 0;
  int errors = 0;
  for (int i = argc - 1; i >= 2; --i) {
    std::string_view argument = argv[i];
    if (argument.empty() || argument[0] != '/') continue;
    // The tools program takes file names: on Linux an absolute path begins
    // with '/' too, and one with a further '/' is a path, never a switch.
    if (rules == SwitchRules::kTools && argument.find('/', 1) != std::string_view::npos) continue;
    --argc;
    // Scanning backward, each switch must sit at the current end: with argv = prog cmd /A file,
    // "file" is skipped, then /A lowers argc from 4 to 3, which is not its index 2, so the program
    // ends with 4.
    if (argc != i) {
      writeText(kSwitchesLastText);
      endProgram(4);
    }
    // A switch is exactly '/' and one ASCII letter; "/AB" or "/1" is malformed and counts as an
    // error.
    bool wellFormed = argument.size() == 2 && isLetter(argument[1]);
    uint32_t bit = wellFormed ? switchBit(argument[1]) : 0;
    if (wellFormed && (allowed & bit) != 0) {
      switches |= bit;
      continue;
    }
    ++errors;
    if (rules == SwitchRules::kMailProcessor && wellFormed) {
      std::string text(kIllegalSwitchText);
      text.append(argument);
      logWrite(text, 0x8000);
    } else {
      showIllegal(argument);
    }
  }
  // All invalid switches have been reported before the program ends.
  if (errors == 0) return switches;
  if (rules == SwitchRules::kMailProcessor) logWriteAndEnd(kBadParametersText, 0x8000, 4);
  endProgram(4);
}

uint32_t parseSwitches(int& argc, char** argv, uint32_t allowed) {
  return parseSwitches(
      argc, argv, allowed,
      run().program == Program::Tolvik ? SwitchRules::kTools : SwitchRules::kMailProcessor);
}

}  // namespace norva
