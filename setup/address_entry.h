// Address entry with the short forms relative to an own address:
// "zone:net/node[.point]" stands as given; "net/node[.point]" takes the
// zone, "node[.point]" zone and net, ".point" zone, net and node of the
// reference address.
#pragma once

#include <string_view>

#include "common/address.h"
#include "setup/toolkit.h"

namespace norva::setup {

inline constexpr char kNoMainAddressText[] = "Main address not defined";

enum class ShortAddressResult { kOk, kEmpty, kNoMainAddress, kInvalid };

// akas: the 32 own addresses (nullptr: none). The reference is entry
// akaIndex, or entry 0 when that one has zone 0. Unless kOk the address is
// all zeros.
ShortAddressResult parseShortAddress(std::string_view text, int akaIndex, const AkaEntry* akas,
                                     NodeAddress& address);

// Parses like parseShortAddress and shows "Invalid node number" or
// kNoMainAddressText for the failures; the result is then all zeros.
NodeAddress parseShortAddressShowing(Toolkit& tk, std::string_view text, int akaIndex);

// The text of an address field: "2:280/1.5", with "-fakenet" when one is
// given and not 0; empty for an all-zero address.
std::string addressFieldText(const NodeAddress& address, const uint16_t* fakenet);

// A window of 26 columns with a 24-character address field at (column,
// row); returns the address typed, all zeros for Esc or an empty text.
NodeAddress enterAddress(Toolkit& tk, std::string_view title, int column, int row, int akaIndex);

}  // namespace norva::setup
