/*
 * Holds the process's single Run, made on the first call to run(), and checks the stop state on
 * it.
 */
#include "common/run.h"

namespace norva {

Run& run() {
  static Run state;
  return state;
}

bool stopRequested() { return run().fatalError != 0 || run().breakFlag != 0; }

void setFatalError(int16_t state) {
  if (run().fatalError == 0) run().fatalError = state;
}

}  // namespace norva
