// The global change of the area and node managers: the fields that the
// marked items of an editing window edit are copied from the record the
// window shows to another record of the same kind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "setup/menu.h"

namespace norva::setup {

// window's items point into the bytes of source; each marked item (and
// each marked item of its submenus) has its field copied to the same
// offset of target: a Yes/No item or a byte with a mask only its bits, a
// choice its byte or word, a text its width and NUL, an address, word,
// double word or byte its bytes. An item pointing outside source is
// passed over. Returns whether any byte of target changed.
bool copyMarkedBytes(const Menu& window, std::span<const uint8_t> source,
                     std::span<uint8_t> target);

template <typename Record>
bool copyMarkedFields(const Menu& window, const Record& source, Record& target) {
  return copyMarkedBytes(
      window, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(&source), sizeof source),
      std::span<uint8_t>(reinterpret_cast<uint8_t*>(&target), sizeof target));
}

}  // namespace norva::setup
