// Command-line switches of the mail processor and the tools program: the
// one-letter "/X" arguments at the end of the command line, taken off the
// argument list and returned as a bit set (bit n = the n-th letter, 'A' = 0;
// /a and /A are the same switch).
#pragma once

#include <cstdint>

namespace norva {

constexpr uint32_t switchBit(char letter) {
  if (letter >= 'a' && letter <= 'z') return uint32_t{1} << (letter - 'a');
  if (letter >= 'A' && letter <= 'Z') return uint32_t{1} << (letter - 'A');
  return 0;
}

constexpr uint32_t switchSet(const char* letters) {
  uint32_t set = 0;
  for (; *letters != '\0'; ++letters) set |= switchBit(*letters);
  return set;
}

// The switches each command allows.
inline constexpr uint32_t kSwitchesToss = switchSet("AB");
inline constexpr uint32_t kSwitchesScan = switchSet("AEHJNS");
inline constexpr uint32_t kSwitchesImport = switchSet("A");
inline constexpr uint32_t kSwitchesPack = switchSet("ACHILO");
inline constexpr uint32_t kSwitchesMgr = 0;
inline constexpr uint32_t kSwitchesPost = switchSet("CDEFHKPRT");
inline constexpr uint32_t kSwitchesNotify = switchSet("AN");
inline constexpr uint32_t kSwitchesMsgM = switchSet("N");
inline constexpr uint32_t kSwitchesAddNew = switchSet("A");
inline constexpr uint32_t kSwitchesExport = switchSet("DFKPSTX");

// How invalid switches are reported.
enum class SwitchRules {
  // Letters the command does not allow are logged, malformed switches only
  // shown; then "Bad parameters" is logged and the program ends (4).
  kMailProcessor,
  // Every invalid switch is only shown; then the program ends (4) quietly.
  // An argument that begins with '/' and holds a further '/' is a path
  // (a file of Post or Export), not a switch.
  kTools,
};

// Takes the switches off the end of argv (arguments 0 and 1, the program
// and the command word, are never switches) and lowers argc by one for each.
// A switch followed by a positional parameter ends the program with
// errorlevel 4, as does any invalid switch once all have been reported.
uint32_t parseSwitches(int& argc, char** argv, uint32_t allowed, SwitchRules rules);
// The rules of the running program (run().program).
uint32_t parseSwitches(int& argc, char** argv, uint32_t allowed);

}  // namespace norva
