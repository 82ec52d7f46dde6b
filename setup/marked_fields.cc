/*
 * Copies the fields behind the marked items of a window from one record to another with the same
 * layout. Each item's field address becomes an offset into source, and the same offset of target
 * receives either the field's bytes or only its masked bits.
 */
#include "setup/marked_fields.h"

#include <algorithm>
#include <cstring>

#include "setup/item_kinds.h"

namespace norva::setup {

bool copyMarkedBytes(const Menu& window, std::span<const uint8_t> source,
                     std::span<uint8_t> target) {
  bool changed = false;
  // The offset of a field in source; npos when it lies outside.
  auto offsetOf = [&](const void* field, size_t size) {
    const auto* p = static_cast<const uint8_t*>(field);
    // A field that does not lie wholly inside source gives npos and is passed over, so items that
    // point at other storage are never copied.
    if (p < source.data() || p + size > source.data() + source.size()) return size_t(-1);
    return static_cast<size_t>(p - source.data());
  };
  auto copyBytes = [&](const void* field, size_t size) {
    const size_t at = offsetOf(field, size);
    if (at == size_t(-1)) return;
    if (std::memcmp(target.data() + at, source.data() + at, size) != 0) changed = true;
    std::memcpy(target.data() + at, source.data() + at, size);
  };
  // Only the bits of mask, of a field of size bytes (1 or 2).
  auto copyBits = [&](const void* field, size_t size, uint16_t mask) {
    const size_t at = offsetOf(field, size);
    if (at == size_t(-1)) return;
    uint16_t old = 0;
    uint16_t wanted = 0;
    std::memcpy(&old, target.data() + at, size);
    std::memcpy(&wanted, source.data() + at, size);
    // Bits outside mask keep target's value: old 0x00F0, wanted 0x000F and mask 0x0011 give
    // 0x00E1.
    const auto value = static_cast<uint16_t>((old & ~mask) | (wanted & mask));
    if (value != old) changed = true;
    std::memcpy(target.data() + at, &value, size);
  };
  for (const MenuItem& item : window.items) {
    if (item.submenu != nullptr) {
      // Submenus are searched whether or not their own item is marked; only the marked items
      // inside them are copied.
      changed = copyMarkedBytes(*item.submenu, source, target) || changed;
      continue;
    }
    if (!item.marked) continue;
    const uint16_t k = kind::base(item.kindWord);
    if (k == kind::kYesNo && item.word != nullptr) {
      copyBits(item.word, 2, static_cast<uint16_t>(item.count));
    } else if (k == kind::kChoice) {
      if (item.choice->byte != nullptr) copyBytes(item.choice->byte, 1);
      if (item.choice->word != nullptr) copyBytes(item.choice->word, 2);
    } else if (item.text != nullptr) {
      copyBytes(item.text, static_cast<size_t>(item.count) + 1);
    } else if (item.address != nullptr) {
      copyBytes(item.address, sizeof(NodeAddress));
    } else if (item.word != nullptr) {
      copyBytes(item.word, 2);
    } else if (item.dword != nullptr) {
      copyBytes(item.dword, 4);
    } else if (item.byte != nullptr && item.count != 0) {
      copyBits(item.byte, 1, static_cast<uint16_t>(item.count & 0xFF));
    } else if (item.byte != nullptr) {
      copyBytes(item.byte, 1);
    }
  }
  return changed;
}

}  // namespace norva::setup
