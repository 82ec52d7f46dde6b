/*
 * Fills the board table from the configuration, skipping boards 0 and above 500; the bad,
 * duplicate and recovery boards are written last, overriding a netmail name and setting aka to -1.
 */
#include "tools/board_names.h"

#include "common/log.h"

namespace norva {

BoardNames buildBoardNames(const Config& config) {
  BoardNames names;
  // Counting down lets the lowest AKA index that shares a board win.
  for (int aka = 31; aka >= 0; --aka) {
    const uint16_t board = config.netmailBoard[aka];
    if (board == 0 || board > 500) continue;
    names[board].name = aka == 0 ? std::string("#netm") : format("#net%u", unsigned(aka));
    names[board].aka = aka;
  }
  const struct {
    uint16_t board;
    const char* name;
  } special[] = {{config.badBoard, "#bad"}, {config.dupBoard, "#dup"}, {config.recBoard, "#rec"}};
  for (const auto& s : special) {
    if (s.board == 0 || s.board > 500) continue;
    names[s.board].name = s.name;
    names[s.board].aka = -1;
  }
  return names;
}

}  // namespace norva
