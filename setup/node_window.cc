/*
 * Builds the node window as a Menu whose items hold pointers into a NodeRecord's fields, so
 * running the menu edits that record in place. The record, and the Toolkit used by the groups
 * picker, must outlive the menu. The item order and columns set the window layout. Date items are
 * always created dimmed, and in global mode the address item is dimmed too. The group helpers
 * convert between a bit mask and the letters A to Z, using bit i for letter 'A' + i.
 */
#include "setup/node_window.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "setup/aka_choices.h"
#include "setup/dialogs.h"
#include "setup/field_editor.h"
#include "setup/item_kinds.h"
#include "setup/keys.h"

namespace norva::setup {
namespace {

MenuItem& addDate(Menu& menu, std::string label, int column, uint32_t& field, std::string help) {
  MenuItem item;
  // Every date item is created dimmed and edited through a 32-bit field.
  item.kindWord = kind::kDate | kind::kDimmed;
  item.label = std::move(label);
  item.column = column;
  item.dword = &field;
  item.help = std::move(help);
  return addItem(menu, std::move(item));
}

ChoiceList useAkaChoices(const Config& config, uint8_t& field) {
  ChoiceList list;
  list.byte = &field;
  // Auto comes first, then the 32 AKAs stored as their index plus one. For example, AKA 0 is
  // stored as 1.
  list.names.push_back("Auto");
  list.codes.push_back(kUseAkaAuto);
  for (int i = 0; i < 32; ++i) {
    list.names.push_back(akaChoiceName(config, i));
    list.codes.push_back(static_cast<uint8_t>(i + 1));
  }
  return list;
}

ChoiceList archiverChoices(uint8_t& field) {
  ChoiceList list;
  list.byte = &field;
  // Names and codes pair by position, so the two lists must stay the same length and order.
  list.names = {"ARC", "ZIP", "LZH", "PAK", "ZOO",    "ARJ",
                "SQZ", "UC2", "RAR", "JAR", "Custom", "None"};
  list.codes = {kArcARC, kArcZIP, kArcLZH, kArcPAK, kArcZOO,    kArcARJ,
                kArcSQZ, kArcUC2, kArcRAR, kArcJAR, kArcCustom, kArcNone};
  return list;
}

}  // namespace

// Returns true only when the letters entered give a different mask. Esc, or the same set of
// groups, leaves groups unchanged and returns false.
bool pickGroupLetters(Toolkit& tk, uint32_t& groups) {
  constexpr int left = 20;
  constexpr int top = 12;
  if (!tk.openWindow(" Groups ", left, top, left + 29, top + 2)) return false;
  std::string text = groupLettersText(groups);
  tk.showStatus("Enter the letters of the groups (A-Z)");
  int end = editLine(tk, text, 26, left + 2, top + 1, kind::kText | kind::kUpper, {}, true);
  tk.closeWindow();
  if (end == key::kEsc) return false;
  const uint32_t mask = groupLettersMask(text);
  if (mask == groups) return false;
  groups = mask;
  return true;
}

std::string groupLettersText(uint32_t groups) {
  std::string text;
  for (int i = 0; i < 26; ++i) {
    // Only bits 0 to 25 are shown. For example, mask 5 (bits 0 and 2) gives "AC".
    if ((groups >> i) & 1) text += static_cast<char>('A' + i);
  }
  return text;
}

uint32_t groupLettersMask(std::string_view letters) {
  uint32_t mask = 0;
  for (char c : letters) {
    // Lowercase letters are folded to uppercase, other characters are ignored, and repeats set the
    // same bit twice. For example, "cA1c" gives mask 5.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c >= 'A' && c <= 'Z') mask |= 1u << (c - 'A');
  }
  return mask;
}

std::unique_ptr<Menu> buildNodeWindow(Toolkit& tk, NodeRecord& r, NodeWindowMode mode,
                                      const Config& config) {
  auto window = std::make_unique<Menu>();
  Menu& m = *window;
  m.title = " Node Manager ";
  addText(m, "SysOp Name", 0, r.sysOpName, 35, kind::kText, "Name of the SysOp");
  addDate(m, "Ref", 52, r.referenceDate, "");
  MenuItem& system = addAddress(m, "System", 16, r.node, nullptr, "Node number");
  // In global mode the address item is dimmed as well.
  if (mode == NodeWindowMode::kGlobal) system.kindWord |= kind::kDimmed;
  addDate(m, "LastRcvd", 47, r.lastMsgRcvdDate, "Last time a message was received from this node");
  addAddress(m, "Via system", 0, r.viaNode, nullptr,
             "Address where to route mail for this node to");
  addDate(m, "LastSent", 47, r.lastMsgSentDate, "Last time a message was sent to this node");
  addChoice(m, "Use AKA", 0, useAkaChoices(config, r.useAka),
            "Which AKA should be used in PKT files for this node (NORMALLY USE AUTO)");
  addDate(m, "New bundle", 45, r.lastNewBundleDate,
          "Last time a new bundle was created for this node");
  MenuItem& groups = addPicker(
      m, "Groups", 0, 26, [&r] { return groupLettersText(r.groups); },
      [&tk, &r] { return pickGroupLetters(tk, r.groups); },
      "Groups of message areas available to a node");
  // The item also points at the raw groups word, not only through the lambdas.
  groups.dword = &r.groups;
  addDate(m, "Last BCL", 47, r.lastBclDate, "Last time a BCL file was sent to this node");
  addNumber(m, "Write level", 0, r.writeLevel, 32767,
            "Level should be >= than Write Level of an area in order to be allowed to write");
  ChoiceList capability;
  capability.byte = &r.capability;
  capability.names = {"Stone Age", "Type 2+"};
  capability.codes = {kCapabilityStoneAge, kCapabilityType2Plus};
  addChoice(m, "Capability   ", 22, std::move(capability),
            "Capability of the echomail processor used at the remote node");
  addChoice(m, "Compression", 0, archiverChoices(r.archiver),
            "Compression method used to create mailbundles");
  ChoiceList status;
  status.byte = &r.outStatus;
  status.names = {"None", "Hold", "Crash", "Hold/Direct", "Crash/Direct", "Direct"};
  // The codes 0 to 5 follow the names by position.
  status.codes = {0, 1, 2, 3, 4, 5};
  addChoice(m, "Attach status", 22, std::move(status), "Status of file attach messages");
  addText(m, "PKT path", 0, r.pktOutPath, 52, kind::kDirectory,
          "Directory where uncompressed PKT files should be stored");
  addText(m, "E-mail", 0, r.email, 52, kind::kEmail,
          "E-mail address where mail bundles should be sent to");
  addYesNo(m, "Active", 0, r.options, kNodeActive,
           "Not Active means that a node will only receive echomail directed to SysOp Name");
  addYesNo(m, "Forw.requests", 22, r.options, kNodeForwardRequests,
           "Automatically send requests by this node for new areas to your uplinks");
  addYesNo(m, "Rem.maint", 45, r.options, kNodeRemoteMaint,
           "If this node is allowed to perform remote maintenance");
  addYesNo(m, "Notify", 0, r.options, kNodeNotify,
           "Send list of active areas to this node with the Tolvik Notify command");
  addYesNo(m, "Allow rescan ", 22, r.options, kNodeAllowRescan,
           "If this node is allowed to use %RESCAN");
  addYesNo(m, "Tiny SEEN-BYs   ", 45, r.options, kNodeTinySeenBys,
           "Remove all SEEN-BYs except of your own downlinks (should normally NOT be used)");
  addYesNo(m, "Pack netm.", 0, r.options, kNodePackNetmail, "Pack netmail direct for this node");
  addYesNo(m, "Route point  ", 22, r.options, kNodeRoutePoint,
           "Reroute netmail for this point directed to a local AKA to the point number");
  addYesNo(m, "Reformat date   ", 45, r.options, kNodeReformatDate,
           "Correct the format of dates in forwarded messages (should normally NOT be used)");
  addSeparator(m);
  addNumber(m, "Auto BCL days   ", 45, r.autoBclDays, 999,
            "Interval in days between automatic BCL files");
  addText(m, "AreaMgr pwd", 0, r.password, 16, kind::kText, "Password for AreaMgr requests");
  addNumber(m, "AutoPassive days", 45, r.passiveDays, 9999,
            "Max number of days between polls before auto-passive (1-9999, 0 = no max)");
  addText(m, "Packet pwd", 0, r.packetPwd, 8, kind::kText | kind::kUpper,
          "Password put in outgoing mail packets and required in incoming mail packets");
  addYesNo(m, "\xCD\xCD Ignore   ", 22, r.options, kNodeIgnorePwd,
           "Put password in outgoing packets but do not check incoming packets for it");
  addNumber(m, "AutoPassive size", 45, r.passiveSize, 9999,
            "Max size of mail bundle before auto-passive (1-9999, 0 = no max)");
  return window;
}

}  // namespace norva::setup
