/*
 * Parses the addresses typed into the setup screens, filling in the parts left out from one of the
 * own addresses, and offers a small window for typing one. parseShortAddress does the work without
 * any screen output. parseShortAddressShowing adds a message box for each failure, and
 * enterAddress runs an edit line and passes its text on to it.
 */
#include "setup/address_entry.h"

#include <cstdio>
#include <string>

#include "common/config.h"
#include "setup/dialogs.h"
#include "setup/field_editor.h"
#include "setup/item_kinds.h"
#include "setup/keys.h"

namespace norva::setup {
namespace {

// Reads a decimal number of 0..65535 from the front of text.
bool takeNumber(std::string_view& text, uint16_t& value) {
  // Stops at the first non-digit. It fails on no digits or on a value above 65535 and then leaves
  // both text and value untouched.
  size_t i = 0;
  uint32_t v = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    v = v * 10 + static_cast<uint32_t>(text[i] - '0');
    // The check runs on every digit, so a long run of digits cannot overflow v.
    if (v > 0xFFFF) return false;
    ++i;
  }
  if (i == 0) return false;
  value = static_cast<uint16_t>(v);
  text.remove_prefix(i);
  return true;
}

bool takeChar(std::string_view& text, char c) {
  if (text.empty() || text.front() != c) return false;
  text.remove_prefix(1);
  return true;
}

// Reads "[.point]" up to the end of the text.
bool takePointToEnd(std::string_view& text, uint16_t& point) {
  point = 0;
  if (text.empty()) return true;
  // Example: ".5" gives point 5 and leaves the text empty. ".5x" fails because text is not empty
  // afterwards.
  return takeChar(text, '.') && takeNumber(text, point) && text.empty();
}

}  // namespace

ShortAddressResult parseShortAddress(std::string_view text, int akaIndex, const AkaEntry* akas,
                                     NodeAddress& address) {
  address = NodeAddress{};
  if (text.empty()) return ShortAddressResult::kEmpty;
  // A full address is tried first. The reset below keeps the result all zeros whatever
  // parseAddress left in it.
  if (parseAddress(text, address)) return ShortAddressResult::kOk;
  address = NodeAddress{};
  const AkaEntry* reference = nullptr;
  // The chosen AKA counts only when it exists and has a zone. Otherwise the main address, entry 0,
  // is used, and with no zone there either there is no reference.
  if (akas != nullptr && akaIndex >= 0 && akaIndex < kAkaCount && akas[akaIndex].address.zone) {
    reference = &akas[akaIndex];
  } else if (akas != nullptr && akas[0].address.zone != 0) {
    reference = &akas[0];
  }
  if (reference == nullptr) return ShortAddressResult::kNoMainAddress;
  const NodeAddress& ref = reference->address;
  // Zone, net and node come from the reference and the point starts at 0; each short form then
  // overwrites the parts it gives.
  NodeAddress result{ref.zone, ref.net, ref.node, 0};
  std::string_view rest = text;
  bool ok = false;
  // Text with a colon was meant as a full address, and parseAddress already refused it.
  if (text.find(':') != std::string_view::npos) {
    ok = false;
  } else if (text.find('/') != std::string_view::npos) {
    // Example with reference 2:280/1: "281/5.3" gives 2:281/5.3.
    ok = takeNumber(rest, result.net) && takeChar(rest, '/') && takeNumber(rest, result.node) &&
         takePointToEnd(rest, result.point);
  } else if (text.front() == '.') {
    ok = takePointToEnd(rest, result.point);
  } else {
    // Example with reference 2:280/1: "7" gives 2:280/7, while ".5" in the branch above gives
    // 2:280/1.5.
    ok = takeNumber(rest, result.node) && takePointToEnd(rest, result.point);
  }
  if (!ok) return ShortAddressResult::kInvalid;
  address = result;
  return ShortAddressResult::kOk;
}

// kEmpty and kOk need no message; after a failure the address is already all zeros.
NodeAddress parseShortAddressShowing(Toolkit& tk, std::string_view text, int akaIndex) {
  NodeAddress address;
  switch (parseShortAddress(text, akaIndex, tk.akas, address)) {
    case ShortAddressResult::kInvalid:
      messageBox(tk, kInvalidNodeNumberText);
      break;
    case ShortAddressResult::kNoMainAddress:
      messageBox(tk, kNoMainAddressText);
      break;
    default:
      break;
  }
  return address;
}

std::string addressFieldText(const NodeAddress& address, const uint16_t* fakenet) {
  // An all-zero address shows as an empty field rather than as "0:0/0".
  if (address == NodeAddress{}) return "";
  std::string text = formatAddress(address);
  if (fakenet != nullptr && *fakenet != 0) text += "-" + std::to_string(*fakenet);
  return text;
}

NodeAddress enterAddress(Toolkit& tk, std::string_view title, int column, int row, int akaIndex) {
  // The window reaches column + 25, which leaves the 24-character field at column + 1 inside the
  // frame.
  if (!tk.openWindow(title, column, row, column + 25, row + 2)) return NodeAddress{};
  std::string text;
  int k = editLine(tk, text, 24, column + 1, row + 1, kind::kAddress);
  tk.closeWindow();
  // Esc gives all zeros without parsing; an empty text gives all zeros through kEmpty.
  if (k == key::kEsc) return NodeAddress{};
  return parseShortAddressShowing(tk, text, akaIndex);
}

}  // namespace norva::setup
