#include "common/run.h"

namespace norva {

Run& run() {
  static Run state;
  return state;
}

}  // namespace norva
