// The menu tree of the setup program: the main menu and every submenu
// with its labels, fields and help lines, over the configuration held in
// a SetupState. The editors of areas, nodes, routing and uplinks, the
// listings, the importers and AutoExport are reached through Editors.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "setup/menu.h"
#include "setup/setup_state.h"
#include "setup/toolkit.h"

namespace norva::setup {

// The editors that menu leaves open. Each returns true when it changed
// something. Left empty, a leaf shows that its editor is not available yet.
struct Editors {
  std::function<bool()> areaManager;
  std::function<bool()> nodeManager;
  std::function<bool()> packManager;
  std::function<bool(int)> uplink;        // entry 0..31
  std::function<bool()> areaDefaults;     // the area editor on the area defaults
  std::function<bool(int)> netmailBoard;  // the area editor on the board of own address 0..31
  std::function<void()> autoExport;       // run on exit, saved or not
};

// Shown by a leaf whose editor is not there yet.
std::string notAvailableText(std::string_view what);

// The main menu (" Main ") and everything below it. The menus point into
// state, which must outlive them.
std::unique_ptr<Menu> buildMainMenu(Toolkit& tk, SetupState& state, const Editors& editors);

// The label of uplink entry i in " Uplink Manager ": "%2u  %s", 27 wide.
std::string uplinkLabel(int index, const UplinkRecord& uplink);

}  // namespace norva::setup
