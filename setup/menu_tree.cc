/*
 * Builds the whole tree of setup menus, binding every item to a field of the Config held in
 * SetupState, so running the menus edits the configuration in place. buildMainMenu makes a
 * TreeBuilder whose build method calls one method per submenu, and each fills the Menu that
 * addSubmenu has just returned. Submenus and choice lists are owned by their parents, so the
 * returned main menu owns the whole tree. Manager and editor actions come from Editors; where one
 * is empty, seam puts in an action that shows a not-available message and reports no change. Items
 * keep pointers into Config and lambdas keep references to the Toolkit and Config, so both must
 * outlive the tree.
 */
#include "setup/menu_tree.h"

#include <bitset>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "setup/board_picker.h"
#include "setup/dialogs.h"
#include "setup/item_kinds.h"

namespace norva::setup {
namespace {

// Sub-item marks: the last sub-item of a group, and one with more below.
const std::string kLastSub = "\xC8\xCD\x10 ";
// The marks are part of the label, so they count in the label lengths the layout measures.
const std::string kMoreSub = "\xCC\xCD\x10 ";

// Directories and file names keep the case they are typed in: on Linux an
// upper-cased path names another directory.
constexpr uint16_t kDirectoryKind = kind::kDirectory | kind::kLongNames;
constexpr uint16_t kFileKind = kind::kFileName | kind::kLongNames;

// The width is the array size less one. Since storeField writes count + 1 bytes, a char[36] field
// gets width 35 and is filled exactly.
template <size_t N>
MenuItem& text(Menu& m, std::string label, int column, char (&field)[N], uint16_t kindWord,
               std::string help) {
  return addText(m, std::move(label), column, field, static_cast<int>(N) - 1, kindWord,
                 std::move(help));
}

// names and codes run in parallel, entry by entry. The byte target defaults to null, and a caller
// may give only a byte, as the tearline does.
ChoiceList choice(std::vector<std::string> names, std::vector<uint8_t> codes, uint16_t* word,
                  uint8_t* byte = nullptr) {
  ChoiceList list;
  list.names = std::move(names);
  list.codes = std::move(codes);
  list.word = word;
  list.byte = byte;
  return list;
}

// The Toolkit is captured by reference and the text by copy. The action always returns false, so
// showing the message never counts as a change.
std::function<bool()> seam(Toolkit& tk, std::string what) {
  return [&tk, what] {
    messageBox(tk, notAvailableText(what));
    return false;
  };
}

// A non-empty editor is returned as a copy. Otherwise the not-available action for what stands in
// its place.
std::function<bool()> editorOr(Toolkit& tk, const std::function<bool()>& editor, std::string what) {
  if (editor) return editor;
  return seam(tk, std::move(what));
}

// The boards that the configuration gives to something other than the
// special board field: the other special boards and the netmail boards.
std::bitset<kMaxBoard + 1> boardsUsedBesides(const Config& c, const uint16_t& field) {
  // Bits are indexed by board number, with bit 0 unused.
  std::bitset<kMaxBoard + 1> used;
  for (const uint16_t* board : {&c.badBoard, &c.dupBoard, &c.recBoard}) {
    // The field itself is skipped by address, so its own current board is never shown as taken.
    // Boards of 0 or above kMaxBoard are ignored.
    if (board != &field && *board >= 1 && *board <= kMaxBoard) used.set(*board);
  }
  for (uint16_t board : c.netmailBoard) {
    if (board >= 1 && board <= kMaxBoard) used.set(board);
  }
  return used;
}

// Holds the Toolkit, state, Config and editors while one tree is built. It exists only for one
// buildMainMenu call, so no lambda may capture this.
class TreeBuilder {
 public:
  TreeBuilder(Toolkit& tk, SetupState& state, const Editors& editors)
      : tk_(tk), s_(state), c_(state.config), e_(editors) {}

  // The order of calls is the order items appear. Each submenu is filled before the next item is
  // added.
  std::unique_ptr<Menu> build() {
    auto main = std::make_unique<Menu>();
    main->title = " Main ";
    addSeparator(*main);
    miscellaneous(addSubmenu(*main, "Miscellaneous", " Miscellaneous ", "Miscellaneous options"));
    systemInfo(addSubmenu(*main, "System info", " System info ", "System related options"));
    importExport(addSubmenu(*main, "Import/export", " Import/export ",
                            "Import or export configuration information"));
    uplinkManager(
        addSubmenu(*main, "Uplink manager", " Uplink Manager ", "Uplink manager configuration"));
    addAction(*main, "Pack manager", 0, editorOr(tk_, e_.packManager, "The pack manager"),
              "Netmail routing configuration");
    addAction(*main, "Node manager", 0, editorOr(tk_, e_.nodeManager, "The node manager"),
              "Connected systems configuration");
    addAction(*main, "Area manager", 0, editorOr(tk_, e_.areaManager, "The area manager"),
              "Area (conference) configuration");
    addSeparator(*main);
    return main;
  }

 private:
  void miscellaneous(Menu& m) {
    addSeparator(m);
    general(addSubmenu(m, "General options", " General ", "General options"));
    messageBase(addSubmenu(m, "Message base", " Message base ", "Message base related options"));
    mail(addSubmenu(m, "Mail options", " Mail ", "Mailflow related options"));
    mgr(addSubmenu(m, "Mgr options", " Mgr options ", "Mgr related options"));
    personal(addSubmenu(m, "Personal mail", " Personal mail ", "Personal mail settings"));
    addSeparator(m);
    // The ranges are half-open, so the two menus get AKAs 0 to 15 and 16 to 31.
    addresses(addSubmenu(m, "Addresses 1", " Addresses 1 ", "Main address and AKA's 1-15"), 0, 16);
    addresses(addSubmenu(m, "Addresses 2", " Addresses 2 ", "AKA's 16-31"), 16, 32);
    groups(addSubmenu(m, "Group names", " Group names ",
                      "Description of groups of echomail conferences"));
    addAction(m, "AreaMgr defaults", 0,
              editorOr(tk_, e_.areaDefaults, "The area editor for the area defaults"),
              "Default settings used for new areas: origin line, message base maintenance");
  }

  void general(Menu& m) {
    text(m, "SysOp name", 0, c_.sysOpName, kind::kText, "Name of the SysOp");
    addSeparator(m);
    addChoice(m, "Mailer", 0,
              choice({"FrontDoor", "InterMail", "D'Bridge", "Binkley/Portal of Power", "MainDoor",
                      "Xenia"},
                     {0, 1, 2, 3, 4, 5}, &c_.mailer),
              "Mailer used");
    // The sub-item mark puts this option under the Mailer choice above it.
    addYesNo(m, kLastSub + "Busy flags", 0, c_.mailOptions, kMailBusyFlags,
             "Create busy flags when mail is being compressed");
    addChoice(m, "BBS program", 0,
              choice({"RemoteAccess < 2.00", "SuperBBS", "QuickBBS", "TAG",
                      "RemoteAccess 2.00/2.02", "RemoteAccess >= 2.50", "ProBoard", "EleBBS"},
                     {0, 1, 2, 3, 4, 5, 6, 7}, &c_.bbsProgram),
              "BBS program program used (used by AutoExport)")
        .kindWord |= kind::kDimmed;
    addSeparator(m);
    // The codes skip 2 and 4, so index and code differ: "Empty + TID" at index 2 stores 3. A
    // stored 2 matches no code and is rewritten to 0 when read.
    addChoice(m, "Tearline", 0,
              choice({"Default", "Custom + TID", "Empty + TID", "Absent + TID"}, {0, 1, 3, 5},
                     nullptr, &c_.tearType),
              "Type of tearline");
    text(m, kLastSub + "Custom", 0, c_.tearLine, kind::kText, "Custom tearline");
    addYesNo(m, "ReTear", 0, c_.mbOptions, kMbReTear, "Replace an existing tear line");
  }

  void messageBase(Menu& m) {
    netmailBoards(
        addSubmenu(m, "Netmail boards", " Netmail boards ", "Netmail boards in the message base"));
    // Items at column 32 share a row with the column-0 item before them. Their labels are padded
    // to 22 characters, so their values line up one place after the label.
    addYesNo(m, "Check dupe net boards ", 32, c_.mbOptions, kMbCheckDupeNetBoards,
             "Check if a netmail board is already used for another AKA when entering a board #");
    board(m, "Bad message board", c_.badBoard, "Where the bad messages are stored");
    addYesNo(m, "Imp. netmail to SysOp ", 32, c_.mbOptions, kMbImpNetmailToSysop,
             "Import netmail messages to the SysOp into the message base");
    board(m, "Dupl. message board", c_.dupBoard, "Where the duplicate messages are stored");
    addYesNo(m, "Remove 'Re:'          ", 32, c_.mbOptions, kMbRemoveRe,
             "Remove 'Re:' from subject when importing messages into the message base");
    board(m, "Recovery board", c_.recBoard, "Where messages in undefined boards are moved to");
    addYesNo(m, "Remove lf/soft cr     ", 32, c_.mbOptions, kMbRemoveLfSoftCr,
             "Remove linefeeds and soft cr's when exporting messages");
    // A number item's width comes from its limit's digits, so 32767 gives five places.
    addNumber(m, "AutoRenumber", 0, c_.autoRenumber, 32767,
              "Highest msg number before Tolvik Maint will automatically renumber the msg base");
    addYesNo(m, "Update text after Scan", 32, c_.mbOptions, kMbUpdateTextAfterScan,
             "Update the text of a scanned message in the message base with PATH and SEEN-BY");
    addSeparator(m);
    addYesNo(m, "Update reply chains", 0, c_.mbOptions, kMbUpdateReplyChains,
             "Update reply chains after messages have been tossed into the message base");
    addYesNo(m, "Message base sharing  ", 32, c_.mbOptions, kMbSharing,
             "Enable the message base locking system");
    addYesNo(m, "Sort new messages", 0, c_.mbOptions, kMbSortNew,
             "Sort the messages that have been tossed into the message base");
    addYesNo(m, "Scan always           ", 32, c_.mbOptions, kMbScanAlways,
             "Do not use ECHOMAIL.BBS or NETMAIL.BBS");
    addYesNo(m, kLastSub + "Use subject", 0, c_.mbOptions, kMbUseSubject,
             "Apart from time/date also use the subject to sort");
    addYesNo(m, "Quick toss            ", 32, c_.mbOptions, kMbQuickToss,
             "Do not update message base directory entries after tossing a packet");
    addSeparator(m);
    addText(m, "Tossed Areas List", 0, c_.tossedAreasList, 45, kFileKind,
            "List of echomail areas in which mail has been tossed");
  }

  // A special Hudson board of the configuration: 1..500, or 0 for none.
  void board(Menu& m, std::string label, uint16_t& field, std::string help) {
    // Local references let the lambdas below capture the Toolkit and Config themselves. Capturing
    // members through this would leave them pointing into the finished builder.
    Toolkit& tk = tk_;
    Config& c = c_;
    addPicker(
        m, std::move(label), 0, 4,
        [&field] { return field == 0 ? std::string("None") : std::to_string(field); },
        [&tk, &c, &field] {
          std::optional<uint16_t> chosen = boardPicker(tk, field, boardsUsedBesides(c, field));
          // An empty pick or the same board leaves the field alone and reports no change.
          if (!chosen || *chosen == field) return false;
          field = *chosen;
          return true;
        },
        std::move(help));
  }

  void netmailBoards(Menu& m) {
    for (int r = 0; r < 8; ++r) {
      for (int col = 0; col < 4; ++col) {
        // Each row reads across in steps of 8: row 1, column 2 is AKA 17. The columns at 9-place
        // steps keep the four items on one row, since each lies right of the one before.
        int aka = r + col * 8;
        char label[16];
        // The number is padded to two places: "AKA  7".
        std::snprintf(label, sizeof label, "AKA %2d", aka);
        std::function<bool()> open;
        if (e_.netmailBoard) {
          // The editor function and aka are copied into the action, so each item opens its own
          // AKA.
          open = [editor = e_.netmailBoard, aka] { return editor(aka); };
        } else {
          open = seam(tk_, "The area editor for netmail boards");
        }
        addAction(m, aka == 0 ? "Main" : label, col * 9, std::move(open),
                  "Netmail board in the RemoteAccess/SuperBBS/QuickBBS/TAG message base");
      }
    }
  }

  void mail(Menu& m) {
    addYesNo(m, "Never use ARCmail", 0, c_.mailOptions, kMailNeverArcmail,
             "Never use the ARCmail 0.60 naming convention");
    addYesNo(m, "Dupe detection        ", 28, c_.mailOptions, kMailDupeDetection,
             "Detect and remove duplicate messages");
    addYesNo(m, kLastSub + "Out-of-zone", 0, c_.mailOptions, kMailOutOfZone,
             "Use ARCmail 0.60 naming convention for out-of-zone mail");
    addYesNo(m, kMoreSub + "Ignore MSGID      ", 28, c_.mailOptions, kMailIgnoreMsgid,
             "Do not use MSGIDs for dupe detection");
    addYesNo(m, "Ext. bundle names", 0, c_.mailOptions, kMailExtBundleNames,
             "Use 0-Z in stead of only 0-9 for mail bundle name extensions");
    // Both branches put an item at column 28 under the same sub-item mark, so the rows stay the
    // same whichever one is added.
    if (s_.wide) {
      addNumber(m, kLastSub + "Dup recs (x1024)  ", 28, c_.dupRecs, 9999,
                "Number of messages x 1024 of which dup checking information is stored");
    } else {
      addDimmed(m, kLastSub + "Use EMS           ", 28,
                "Use 64 kb of EMS memory to store message signatures in");
    }
    addYesNo(m, "Check PKT dest", 0, c_.mailOptions, kMailCheckPktDest,
             "Only toss PKT files that are addressed to one of your AKAs");
    addNumber(m, "Max message size (kb) ", 28, c_.maxMsgSize, 9999,
              "Maximum size of a message in kilobytes (45-9999) / 32-bit versions only!")
        .minimum = 45;
    addSeparator(m);
    addNumber(m, "Max PKT size (kb)", 0, c_.maxPktSize, 9999,
              "Maximum size of a PKT file in kilobytes (1-9999, 0 = no maximum)");
    addNumber(m, "Max net msgs          ", 28, c_.maxNetMsgs, 9999,
              "Max allowed number of net msgs in one packet when tossing (1-9999, 0 = no max)");
    addNumber(m, "Max bundle size (kb)", 0, c_.maxBundleSize, 9999,
              "Maximum size of a mail bundle in kilobytes (1-9999, 0 = no maximum)");
    addYesNo(m, "Keep exported netmail ", 28, c_.mailOptions, kMailKeepExportedNet,
             "Keep exported .MSG netmail after they have been sent");
    addYesNo(m, "Kill empty netmail", 0, c_.mailOptions, kMailKillEmptyNetmail,
             "Kill empty netmail messages");
    addYesNo(m, "Remove netmail kludges", 28, c_.mailOptions, kMailRemoveNetKludges,
             "Remove INTL, FMPT and TOPT kludges from forwarded echomail messages");
    addYesNo(m, "Kill bad ARCmail msg", 0, c_.mailOptions, kMailKillBadArcmail,
             "Kill ARCmail messages of which the attached file is missing");
    addYesNo(m, "Set Pvt on import     ", 28, c_.mailOptions, kMailSetPvtOnImport,
             "Set private status on all imported netmail messages");
    addYesNo(m, "No point in PATH", 0, c_.mailOptions, kMailNoPointInPath,
             "Do not add the node number of the boss to the PATH kludge on point systems");
    addYesNo(m, "Daily mailbundles     ", 28, c_.mailOptions, kMailDailyBundles,
             "Create a new mail bundle every day");
  }

  void mgr(Menu& m) {
    addSeparator(m);
    addYesNo(m, "Keep requests", 0, c_.mgrOptions, kMgrKeepRequests,
             "Don't kill AreaMgr requests after they have been processed");
    addYesNo(m, "Keep receipts", 0, c_.mgrOptions, kMgrKeepReceipts,
             "Don't kill AreaMgr receipts after they have been sent");
    addYesNo(m, "Uplink Areas List", 0, c_.mgrOptions, kMgrUplinkAreasList,
             "Also send list of areas available from Uplinks (BCL only) when %LIST cmd is used");
    addNumber(m, "Def. rescan size", 0, c_.defaultRescan, 9999,
              "Default number of messages rescanned with rescan request (1-9999, 0 = no max)");
    addYesNo(m, "Allow %PASSWORD", 0, c_.mgrOptions, kMgrAllowPassword,
             "Allow nodes to use %PASSWORD to change their AreaMgr password");
    addYesNo(m, "Allow %PKTPWD", 0, c_.mgrOptions, kMgrAllowPktPwd,
             "Allow nodes to use %PKTPWD to change their packet password");
    addYesNo(m, "Allow %ACTIVE", 0, c_.mgrOptions, kMgrAllowActive,
             "Allow nodes to use %ACTIVE and %PASSIVE");
    addYesNo(m, "Allow %COMPRESSION", 0, c_.mgrOptions, kMgrAllowCompression,
             "Allow nodes to use %COMPRESSION to change the compression type");
    addYesNo(m, "Allow %NOTIFY", 0, c_.mgrOptions, kMgrAllowNotify,
             "Allow nodes to use %NOTIFY ON|OFF");
    addYesNo(m, "Allow %AUTOBCL", 0, c_.mgrOptions, kMgrAllowAutoBcl,
             "Allow nodes to use %AUTOBCL");
    addYesNo(m, "Allow %+ALL", 0, c_.mgrOptions, kMgrAllowPlusAll, "Allow nodes to use %+ALL");
    addYesNo(m, "Auto-disconnect", 0, c_.mgrOptions, kMgrAutoDisconnect,
             "Automatically disconnect passthru areas with only one link");
  }

  void personal(Menu& m) {
    text(m, "Pers. mail path", 0, c_.pmailPath, kDirectoryKind,
         "Where copies of echo messages directed to the SysOp will be stored (optional)");
    text(m, kMoreSub + "Topic 1", 0, c_.topic1, kind::kText | kind::kUpper,
         "Scan subject line of messages for a topic");
    text(m, kLastSub + "Topic 2", 0, c_.topic2, kind::kText | kind::kUpper,
         "Scan subject line of messages for a topic");
    addYesNo(m, "Include netmail", 0, c_.mailOptions, kMailIncludeNetmail,
             "Also scan netmail messages for personal mail");
    addYesNo(m, "include Sent mail", 0, c_.mbOptions, kMbIncludeSentMail,
             "Include messages sent by the SysOp");
    addYesNo(m, "New mail warning", 0, c_.mailOptions, kMailNewMailWarning,
             "Let Norva send you a netmail message when new personal messages have arrived");
    // The labels " 1 " to " 8 " hold no upper-case letter, so these items get no hot keys.
    Menu& users =
        addSubmenu(m, "Users", " Users ", "Names of other users whose mail counts as personal");
    for (int i = 0; i < 8; ++i) {
      text(users, " " + std::to_string(i + 1) + " ", 0, c_.users[i].name, kind::kText,
           "Name of user");
    }
  }

  void addresses(Menu& m, int first, int end) {
    for (int i = first; i < end; ++i) {
      char label[16];
      std::snprintf(label, sizeof label, "AKA %2d", i);
      bool mainHelp = i == first;
      addAddress(m, i == 0 ? "Main" : label, 0, c_.akaList[i].address, &c_.akaList[i].fakeNet,
                 mainHelp ? "Main Address  zone:net/node[.point][-fakenet]"
                          : "AKA  zone:net/node[.point][-fakenet]");
    }
  }

  void groups(Menu& m) {
    for (int i = 0; i < 13; ++i) {
      for (int half = 0; half < 2; ++half) {
        // Row i holds groups i and i + 13: row 0 holds A and N. Each single-letter label is its
        // own hot key.
        int g = i + half * 13;
        text(m, std::string(1, static_cast<char>('A' + g)), half * 32, c_.groupDescr[g],
             kind::kText, "Description of a group of echomail conferences");
      }
    }
  }

  void systemInfo(Menu& m) {
    addSeparator(m);
    systemMisc(
        addSubmenu(m, "Miscellaneous", " Miscellaneous ", "File handles, colors, buffer sizes"));
    directories(addSubmenu(m, "Directories", " Directories ", "Various path and file names"));
    logFiles(addSubmenu(m, "Log files", " Log files ", "Log file settings"));
    internet(addSubmenu(m, "Internet", " Internet settings ", "Internet mail settings"));
    // With column and help left to their defaults, this shows a label the cursor never stops on.
    addDimmed(m, "Swapping");
    addSeparator(m);
    compression(addSubmenu(m, "Compression", " Compression programs ",
                           "Programs and switches used to compress mailbundles by 16-bit "
                           "versions of Norva"),
                false);
    decompression(addSubmenu(m, "Decompression", " Decompression programs ",
                             "Programs and switches used to decompress mailbundles by 16-bit "
                             "versions of Norva"),
                  false);
    compression(addSubmenu(m, "Compression/32", " Compression programs/32 ",
                           "Programs and switches used to compress mailbundles by 32-bit "
                           "versions of Norva"),
                true);
    decompression(addSubmenu(m, "Decompression/32", " Decompression programs/32 ",
                             "Programs and switches used to decompress mailbundles by 32-bit "
                             "versions of Norva"),
                  true);
  }

  void systemMisc(Menu& m) {
    addSeparator(m);
    addYesNo(m, "Long file names", 0, c_.genOptions, kGenLongFileNames,
             "Use long file names for JAM bases if possible");
    // Values are held between 64 and 256.
    addNumber(m, "Max exports", 0, c_.maxExports, 256,
              "The max number of export addresses that can be used in the Area Manager (>= 64)")
        .minimum = 64;
    addYesNo(m, "Norva MT aware", 0, c_.genOptions, kGenNorvaMtAware,
             "Let Norva return time slices in Multi Tasking environments (SLOWS NORVA DOWN!)");
    addYesNo(m, "Tolvik MT aware", 0, c_.genOptions, kGenTolvikMtAware,
             "Let Tolvik return time slices in Multi Tasking environments (SLOWS TOLVIK DOWN!)");
    MenuItem& handles =
        addNumber(m, "Extra handles", 0, c_.extraHandles, 235,
                  "Use up to 235 extra file handles in addition to the standard 20 file handles");
    // In wide builds the item stays visible but cannot be reached or edited.
    if (s_.wide) handles.kindWord |= kind::kDimmed;
    addNumber(m, "Active time out", 0, c_.activTimeOut, 999,
              "How long Norva should wait for another copy to finish, 0 = keep waiting");
    addYesNo(m, "Ctrl-Break", 0, c_.genOptions, kGenCtrlBreak, "Let Norva check for Ctrl-Break");
    addYesNo(m, "Control codes", 0, c_.genOptions, kGenControlCodes,
             "Allow control codes (ASCII 1-26) in area descriptions (use at your own risk)");
    addDimmed(m, "Buffer size");
    addDimmed(m, "FT buf size");
    addSeparator(m);
    addYesNo(m, "Monochrome", 0, c_.genOptions, kGenMonochrome,
             "Do not use color even if a color card is detected (same as /M switch)");
    addChoice(m, "Color set", 0, choice({"Summer", "Winter", "Marine"}, {0, 1, 2}, &c_.colorSet),
              "Color set used by Halden (has no effect in monochrome mode)");
  }

  void directories(Menu& m) {
    struct Dir {
      const char* label;
      char* field;
      const char* help;
    };
    // The entry with null members marks where a separator goes.
    const Dir dirs[] = {
        {"Message base", c_.bbsPath,
         "Where the RemoteAccess/SuperBBS/QuickBBS/TAG message base files are located"},
        {"Netmail", c_.netPath, "Where the netmail messages are stored"},
        {"Incoming mail", c_.inPath, "Where the incoming mailbundles are stored"},
        {"Outgoing mail", c_.outPath, "Where the outgoing mailbundles are stored"},
        {nullptr, nullptr, nullptr},
        {"Local PKTs", c_.localPktPath,
         "Used for local programs that generate PKT files with bad address info (optional)"},
        {"Sent netmail", c_.sentPath, "Where sent netmail messages are moved to (optional)"},
        {"Received netmail", c_.rcvdPath,
         "Where received netmail messages are moved to (optional)"},
        {"Sent echomail", c_.sentEchoPath, "Where sent echomail messages are copied to (optional)"},
        {"Semaphore", c_.semaphorePath,
         "Where the rescan semaphore files of your mailer should be created (optional)"},
    };
    for (const Dir& d : dirs) {
      if (d.label == nullptr) {
        addSeparator(m);
        continue;
      }
      addText(m, d.label, 0, d.field, 47, kDirectoryKind, d.help);
    }
  }

  void logFiles(Menu& m) {
    addChoice(m, "Log style", 0,
              choice({"FrontDoor", "QuickBBS", "D'Bridge", "Binkley"}, {0, 1, 2, 3}, &c_.logStyle),
              "Which log file format should be used");
    text(m, "Log file name", 0, c_.logName, kFileKind, "Name of the Norva log file");
    addSeparator(m);
    struct Bit {
      const char* label;
      int column;
      uint16_t mask;
      const char* help;
    };
    // Column-32 labels are padded to one length so their values line up. The entry with a null
    // label becomes a sub-item labelled "Extended info".
    const Bit bits[] = {
        {"Inbound activities", 0, kLogInbound,
         "Log inbound activities such as decompressing files"},
        {"Unexpected pwd       ", 32, kLogUnexpectedPwd, "Log unexpected packet passwords"},
        {"Outbound activities", 0, kLogOutbound,
         "Log outbound activities such created and updated mail files"},
        {"Moving Sent/Rcvd mail", 32, kLogMovingMail, "Log moving of Sent and Received netmail"},
        {"Pack routing", 0, kLogPackRouting, "Log netmail packing information"},
        {"Outbound echomail    ", 32, kLogOutboundEcho, "Log outbound echomail activity"},
        {"Netmail import", 0, kLogNetImport, "Log netmail import information"},
        {"Netmail export       ", 32, kLogNetExport, "Log netmail export information"},
        {"Norva statistics", 0, kLogStatistics, "Log Norva's statistics"},
        {"Message base info    ", 32, kLogMsgbaseInfo, "Log message base information"},
        {"Inbound packet info", 0, kLogPacketInfo,
         "Log inbound mail packet filenames and origin/destination nodes"},
        {"Program execution    ", 32, kLogProgramExec,
         "Log information about programs being started (e.g. compression programs)"},
        {nullptr, 0, kLogExtended,
         "Log extended packet info, such as program name, type, size, date and time"},
        {"File open errors     ", 32, kLogFileOpenErrors,
         "Log info about files that could not be opened by Norva (NOT ALWAYS REAL ERRORS!)"},
        {"DEBUG: log all", 0, kLogAlways,
         "Log all information without losing your custom settings"},
    };
    for (const Bit& b : bits) {
      std::string label = b.label != nullptr ? b.label : kLastSub + "Extended info";
      addYesNo(m, label, b.column, c_.logInfo, b.mask, b.help);
    }
    addSeparator(m);
    text(m, "AreaMgr log", 0, c_.areaMgrLogName, kFileKind, "Name of the AreaMgr log file");
    text(m, "Toss summary", 0, c_.summaryLogName, kFileKind, "Name of the Toss Summary log file");
  }

  void internet(Menu& m) {
    addYesNo(m, "Send smtp", 0, c_.internetOptions, 0x0001,
             "Send mail directly from Norva if possible");
    text(m, "Email address", 0, c_.emailAddress, kind::kTextNoBlanks,
         "Email address that will be used as the sender address");
    text(m, "SMTP server", 0, c_.smtpServer, kind::kTextNoBlanks,
         "SMTP server that Norva can use to send Internet mail");
  }

  // The dimmed "Mem" at column 52 lies right of the command's column 0, so it shares the command's
  // row.
  void command(Menu& m, const char* label, ArcProgram& slot, const char* help) {
    addText(m, label, 0, slot.command, 45, kind::kText, help);
    addDimmed(m, "Mem", 52);
  }

  void compression(Menu& m, bool wide32) {
    addChoice(m, "Def", 0,
              choice({"ARC", "ZIP", "LZH", "PAK", "ZOO", "ARJ", "SQZ", "UC2", "RAR", "JAR"},
                     {0, 1, 2, 3, 4, 5, 6, 8, 9, 10}, &c_.defaultArc),
              "Compression program to be used for nodes not listed in the Node Manager");
    const char* kHelp = "<program name>.<extension> <switches>";
    const char* names[] = {"ARC", "ZIP", "LZH", "PAK", "ZOO", "ARJ", "SQZ", "UC2", "RAR", "JAR"};
    for (int i = 0; i < 10; ++i) {
      ArcProgram& slot =
          wide32 ? c_.arc32[i == 9 ? 10 : i] : (i < 7 ? c_.arc16[i] : c_.arc16Ext[i - 7]);
      command(m, names[i], slot, kHelp);
    }
    // Index 9 of the 32-bit list and index 7 of the 16-bit list hold the extra program.
    command(m, "-?-", wide32 ? c_.arc32[9] : c_.arc16[7],
            "<program name>.<extension> <switches> of extra compression utility");
    command(m, "Pre", wide32 ? c_.preArc32 : c_.preArc16,
            "<program name>.<extension> <switches> of program called before compression");
    command(m, "Post", wide32 ? c_.postArc32 : c_.postArc16,
            "<program name>.<extension> <switches> of program called after compression");
  }

  void decompression(Menu& m, bool wide32) {
    const char* kHelp = "<program name>.<extension> <switches>";
    const char* names[] = {"ARC", "ZIP", "LZH", "PAK", "ZOO", "ARJ", "SQZ", "UC2", "RAR", "JAR"};
    for (int i = 0; i < 10; ++i) {
      ArcProgram& slot =
          wide32 ? c_.unArc32[i == 9 ? 10 : i] : (i < 7 ? c_.unArc16[i] : c_.unArc16Ext[i - 7]);
      command(m, names[i], slot, kHelp);
    }
    // The same slots that the compression menu uses for its extra program hold this one for
    // decompression.
    command(m, "GUS", wide32 ? c_.unArc32[9] : c_.unArc16[7],
            "<program name>.<extension> <switches> of General Unpack Shell");
    command(m, "Pre", wide32 ? c_.preUnarc32 : c_.preUnarc16,
            "<program name>.<extension> <switches> of program called before decompression");
    command(m, "Post", wide32 ? c_.postUnarc32 : c_.postUnarc16,
            "<program name>.<extension> <switches> of program called after decompression");
  }

  void importExport(Menu& m) {
    addSeparator(m);
    struct Leaf {
      const char* label;
      const char* help;
    };
    const Leaf listings[] = {
        {"List area config", "List area configuration"},
        {"List node config", "List node configuration"},
        {"List pack config", "List Pack Manager configuration"},
        {"List groups", "List all existing groups and the areas belonging to them"},
        {"List member", "List all conferences received by one system"},
        {"List QuickBBS Gold boards", "List QuickBBS Gold message base boards"},
        {"List JAM boards", "List JAM message base boards"},
        {"List PT areas", "List all passthrough areas"},
        {"List general info", "List general configuration"},
    };
    for (const Leaf& l : listings) {
      // Every listing is an action that shows the quoted label in the not-available message.
      addAction(m, l.label, 0, seam(tk_, std::string("\"") + l.label + "\""), l.help);
    }
    addSeparator(m);
    Menu& imports = addSubmenu(m, "Import config", " Import config ",
                               "Import FD/IMAIL/Areas.BBS node and area configuration files");
    // Entries with a null label become separators, so the first one gives the menu a leading
    // separator.
    const Leaf importers[] = {
        {nullptr, nullptr},
        {"Import Areas.BBS", "Convert Areas.BBS into Norva.Ar"},
        {"Import RA info", "Import RA area (security) info into an existing Norva areas file"},
        {"Import Folder.FD", "Convert FrontDoor's Folder.FD into Norva.Ar"},
        {"Import Backbone.NA", "Import descriptions from Backbone.NA into Norva.AR"},
        {nullptr, nullptr},
        {"Import AreaFile.FD", "Convert TosScan's AreaFile.FD into Norva.Ar"},
        {"Import NodeFile.FD", "Convert TosScan's NodeFile.FD into Norva.Nod"},
        {nullptr, nullptr},
        {"Import AREAFILE.GE", "Convert GECHO's AREAFILE.GE into Norva.Ar (GECHO 1.00 and up)"},
        {"Import NODEFILE.GE", "Convert GECHO's NODEFILE.GE into Norva.Nod (GECHO 1.00 and up)"},
        {"Import FE areas", "Convert FastEcho's areas into Norva.Ar (FastEcho 1.46 and up)"},
        {"Import FE nodes", "Convert FastEcho's nodes into Norva.Nod (FastEcho 1.46 and up)"},
        {"Import IMAIL.Ar", "Convert IMAIL's IMAIL.AR into Norva.Ar (IMAIL 1.40 and up)"},
        {"Import IMAIL.Nd", "Convert IMAIL's IMAIL.Nd into Norva.Nod (IMAIL 1.40 and up)"},
    };
    for (const Leaf& l : importers) {
      if (l.label == nullptr) {
        addSeparator(imports);
        continue;
      }
      addAction(imports, l.label, 0, seam(tk_, std::string("\"") + l.label + "\""), l.help);
    }
    autoExport(addSubmenu(m, "AutoExport", " AutoExport ",
                          "Automatically create GoldEd/FM/RA/Other BBS's area files and "
                          "Areas.BBS"));
  }

  void autoExport(Menu& m) {
    // This submenu holds only dimmed items, so it opens with no cursor and only the leave keys
    // act.
    Menu& warning =
        addSubmenu(m, "* WARNING *", " WARNING ", "Read this message before using AutoExport !");
    addDimmed(warning, "Halden's AutoExport feature overwrites existing");
    addDimmed(warning, "area configuration files! Any information stored");
    addDimmed(warning, "in those files not present in Halden's Area Manager");
    addDimmed(warning, "will be lost.                Press ESC to continue.");
    addSeparator(m);
    text(m, "Norva 1.02 cfg", 0, c_.oldCfgPath, kDirectoryKind,
         "CHANGE SOMETHING IN AREAMGR AND NODEMGR TO CREATE AREA AND NODE FILES !!!");
    text(m, "Areas.BBS path", 0, c_.autoAreasBbsPath, kDirectoryKind,
         "Directory to create Areas.BBS in");
    addYesNo(m, kLastSub + "Include PT", 0, c_.genOptions, kGenIncludePt,
             "Include pass through areas");
    addSeparator(m);
    text(m, "Folder.FD/IM path", 0, c_.autoFolderPath, kDirectoryKind,
         "Directory to create Folder.FD or IMFolder.CFG in");
    addYesNo(m, kLastSub + "Use comment", 0, c_.genOptions, kGenUseCommentFolder,
             "Use comment instead of area tag for Folder.FD or IMFolder.CFG");
    addSeparator(m);
    text(m, "Areas.GLD path", 0, c_.autoGoldEdPath, kDirectoryKind,
         "Directory to create GoldEd areas file in");
    addSeparator(m);
    text(m, "BBS area file path", 0, c_.autoBbsPath, kDirectoryKind,
         "Directory to create MESSAGES.RA / BOARDS.BBS / MESSAGES.PB in");
    addYesNo(m, kMoreSub + "Include B/D/R", 0, c_.genOptions, kGenIncludeBdr,
             "Include the Bad msg board, the Duplicate msg board and the Recovery board");
    addYesNo(m, kLastSub + "Use comment", 0, c_.genOptions, kGenUseCommentRa,
             "Use comment instead of area tag for MESSAGES.RA / BOARDS.BBS");
  }

  void uplinkManager(Menu& m) {
    // Sixteen rows of two, at columns 0 and 30. Row i holds entries i and i + 16, shown as numbers
    // i + 1 and i + 17.
    for (int i = 0; i < 16; ++i) {
      for (int half = 0; half < 2; ++half) {
        int entry = i + half * 16;
        std::function<bool()> open;
        if (e_.uplink) {
          // The label shows the address, which the editor may change.
          open = [editor = e_.uplink, &m, &config = c_, entry] {
            bool changed = editor(entry);
            for (MenuItem& item : m.items) {
              // atoi reads the number at the front of a label made by uplinkLabel, and one is
              // taken off to get the entry. Every item in the menu is relabelled, not only the one
              // edited.
              int n = std::atoi(item.label.c_str()) - 1;
              if (n >= 0 && n < kUplinkCount) item.label = uplinkLabel(n, config.uplinks[n]);
            }
            return changed;
          };
        } else {
          open = seam(tk_, "The uplink editor");
        }
        addAction(m, uplinkLabel(entry, c_.uplinks[entry]), half * 30, std::move(open),
                  " - Uplink system -");
      }
    }
  }

  Toolkit& tk_;
  SetupState& s_;
  Config& c_;
  const Editors& e_;
};

}  // namespace

std::string notAvailableText(std::string_view what) {
  return std::string(what) + " is not yet available in this version";
}

std::string uplinkLabel(int index, const UplinkRecord& uplink) {
  char number[16];
  // The number is two wide and followed by two spaces: index 0 gives " 1  ".
  std::snprintf(number, sizeof number, "%2d  ", index + 1);
  std::string label = number;
  // A zone of 0 shows as 23 blanks. The label is then cut or padded to 27, four places of number
  // plus 23 of address, so every label has one length.
  label += uplink.address.zone != 0 ? formatAddress(uplink.address) : std::string(23, ' ');
  label.resize(27, ' ');
  return label;
}

std::unique_ptr<Menu> buildMainMenu(Toolkit& tk, SetupState& state, const Editors& editors) {
  // The builder is temporary, and the returned tree does not refer to it.
  return TreeBuilder(tk, state, editors).build();
}

}  // namespace norva::setup
