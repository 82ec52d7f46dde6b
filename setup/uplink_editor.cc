/*
 * Builds and runs the menu for one uplink record of state.config. Each item is bound by reference
 * to a field of that record, and the function returns runMenu's result.
 */
#include "setup/uplink_editor.h"

#include <cstdio>
#include <string>

#include "setup/aka_choices.h"
#include "setup/item_kinds.h"
#include "setup/menu.h"
#include "setup/node_window.h"

namespace norva::setup {
namespace {

constexpr int kLeft = 7;
constexpr int kTop = 8;

// Makes 32 choices, one per AKA slot; the code stored in field is the slot's index.
ChoiceList originChoices(const Config& config, uint8_t& field) {
  ChoiceList list;
  list.byte = &field;
  for (int i = 0; i < 32; ++i) {
    list.names.push_back(akaChoiceName(config, i));
    list.codes.push_back(static_cast<uint8_t>(i));
  }
  return list;
}

}  // namespace

bool editUplink(Toolkit& tk, SetupState& state, int index) {
  // An index outside 0 to kUplinkCount - 1 returns false without showing a menu.
  if (index < 0 || index >= kUplinkCount) return false;
  UplinkRecord& u = state.config.uplinks[index];
  Menu m;
  m.title = " Uplink " + std::to_string(index + 1) + " ";
  addAddress(m, "Uplink system", 0, u.address, nullptr, "Node number of the uplink");
  addText(m, "AreaFix program", 0, u.areaFixProg, 8, kind::kText,
          "Name of the program to which to send the request");
  addText(m, "AreaFix password", 0, u.areaFixPwd, 16, kind::kText,
          "Password to put on the subject line");
  addYesNoByte(m, "Add '+' prefix", 0, u.options, kUplinkAddPlus,
               "If the AreaFix program requires a '+' prefix to connect an area");
  // The item shows the mask as group letters through groupLettersText and edits it with
  // pickGroupLetters. Both lambdas hold u and tk by reference, and both outlive the menu run
  // below.
  MenuItem& groups = addPicker(
      m, "Authorized groups", 0, 26, [&u] { return groupLettersText(u.groups); },
      [&tk, &u] { return pickGroupLetters(tk, u.groups); },
      "The groups a requesting node must have access to");
  groups.dword = &u.groups;
  addYesNoByte(m, "Unconditional", 0, u.options, kUplinkUnconditional,
               "Forward all requests to this uplink if the node has access to a group");
  ChoiceList type;
  type.byte = &u.fileType;
  type.names = {"Random", "<AREANAME> <DESCRIPTION>", "BCL"};
  // The codes are the positions of the names, so code 1 stores the <AREANAME> <DESCRIPTION> type.
  type.codes = {0, 1, 2};
  addChoice(m, "Areas file type", 0, std::move(type), "Type of areas file");
  addText(m, "Areas file name", 0, u.fileName, 12, kind::kSystemFile | kind::kUpper,
          "File with list of areas available from this uplink");
  addChoice(m, "Origin address", 0, originChoices(state.config, u.originAka),
            "The AKA that should be used as origin address for the uplink request messages");
  return runMenu(tk, m, kLeft, kTop);
}

}  // namespace norva::setup
