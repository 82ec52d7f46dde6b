#include "mailproc/norvax.h"

#include <string>
#include <vector>

#include "common/console.h"
#include "common/fatal_states.h"
#include "common/log.h"
#include "common/run.h"
#include "common/startup.h"
#include "common/stored_message.h"
#include "common/switches.h"
#include "mailproc/areamgr/auto_passive_check.h"
#include "mailproc/areamgr/bcl_services.h"
#include "mailproc/bundles/bundle_pack.h"
#include "mailproc/dupes/dupes.h"
#include "mailproc/import/import_netmail.h"
#include "mailproc/journal/recovery.h"
#include "mailproc/journal/work_commit.h"
#include "mailproc/netmail/netmail_directory.h"
#include "mailproc/outbound/outbound_packets.h"
#include "mailproc/pack/pack_command.h"
#include "mailproc/packet/packet_reader.h"
#include "mailproc/run_end.h"
#include "mailproc/scan/scan_command.h"
#include "mailproc/session/mail_session.h"
#include "mailproc/tables/area_statistics.h"
#include "mailproc/tables/area_table.h"
#include "mailproc/tables/node_table.h"
#include "mailproc/toss/toss_command.h"
#include "mailproc/usage_texts.h"
#include "msgbase/hudson_base.h"
#include "platform/ascii_case.h"

namespace norva {
namespace {

struct Command;
using Handler = void (*)(const Command&, int argc, char** argv);

struct Command {
  std::string_view word;     // "Toss"; its first letter is the short form
  std::string_view logName;  // "TOSS" in the log header
  uint32_t allowed;          // switches the command takes
  std::string_view usage;
  Handler handler;
};

void runMgr(const Command& command, int argc, char** argv);

// The steps shared by the five working commands, after the usage test.
void prologue(const Command& command, int& argc, char** argv) {
  Run& r = run();
  peekConfiguration();
  r.switches = parseSwitches(argc, argv, command.allowed);
  openSystem(command.logName, r.switches);
  recoverFromJournal();
  allocPacketBuffer();
  loadNodeTable();
  loadAreaTable();
  // Mgr is there to process AreaMgr requests: as if "/A" was not given.
  scanNetmailDirectory(command.handler != runMgr && (r.switches & switchBit('A')) != 0);
  // Mgr too: its recovery may have put back packets of a run that died
  // (".qqq"), which nothing else would send before the next toss or pack.
  retryPendingPackets();
  (void)receiveBcls();
  if (command.handler != runMgr) {
    // Journaled: a run killed during the merge has it undone and done
    // again, never done twice.
    r.msgbaseUpdatePending = mergeHudsonUpdatesUnlessJournaled();
  }
}

void runToss(const Command& command, int argc, char** argv) {
  run().commandKind = kCommandToss;
  prologue(command, argc, argv);
  tossCommand();
  endOfRun();
}

void runScan(const Command& command, int argc, char** argv) {
  Run& r = run();
  r.commandKind = kCommandScan;
  prologue(command, argc, argv);
  readHudsonBaseSizes(currentMailSession().hudson);
  loadDupeBase();
  openHudsonBase(currentMailSession().hudson, true);
  // What a run that died left in the netmail directories was never
  // committed; its messages are exported again.
  (void)rollBackTemporaryMessages();
  // The scan appends nothing to the Hudson base; its marks are covered
  // one by one.
  if (!beginWorkCommit(false, "scanned")) r.fatalError = kFatalFileValidate;
  if (!stopRequested()) {
    if (!scanCommand(r.switches)) r.workFailed = true;
    // What is committed becomes durable before the packets go out.
    if (groupCommit() && finishEchomailPackets() != 0) r.fatalError = kFatalClosePacket;
  }
  closeHudsonBase(currentMailSession().hudson, true);
  (void)autoPassiveCheck();
  saveAreaStatistics();
  const bool dupesSaved = saveDupeBase();
  if (!dupesSaved) r.workFailed = true;
  // A run that stopped keeps the journal for the recovery of the next run.
  if (!stopRequested() && dupesSaved) endWorkCommit();
  endOfRun();
}

void runImport(const Command& command, int argc, char** argv) {
  prologue(command, argc, argv);
  importCommand();
  (void)autoPassiveCheck();
  endOfRun();
}

void runPack(const Command& command, int argc, char** argv) {
  Run& r = run();
  prologue(command, argc, argv);
  const std::vector<std::string> args(argv + 2, argv + argc);
  const int result = packNetmail(args, r.switches);
  if (result != 0 && r.fatalError == 0) r.fatalError = static_cast<int16_t>(result);
  (void)autoPassiveCheck();
  endOfRun();
}

void runMgr(const Command& command, int argc, char** argv) {
  prologue(command, argc, argv);
  (void)autoPassiveCheck();
  endOfRun();
}

void runAbout(const Command&, int, char**) {
  writeText(kAboutText);
  writeText(format(kAboutLimits, kMaxAreas, kMaxExportEntries));
  endProgram(kExitOk);
}

// Tried in this order; About takes no switches and reads no configuration.
const Command kCommands[] = {
    {"About", "ABOUT", 0, kGeneralUsage, runAbout},
    {"Toss", "TOSS", kSwitchesToss, kTossUsage, runToss},
    {"Scan", "SCAN", kSwitchesScan, kScanUsage, runScan},
    {"Import", "IMPORT", kSwitchesImport, kImportUsage, runImport},
    {"Pack", "PACK", kSwitchesPack, kPackUsage, runPack},
    {"Mgr", "MGR", kSwitchesMgr, kMgrUsage, runMgr},
};

bool matchesWord(std::string_view arg, std::string_view word) {
  if (arg.size() == 1) return platform::asciiUpper(arg[0]) == word[0];
  return platform::equalsIgnoringAsciiCase(arg, word);
}

bool asksForUsage(const char* arg) { return arg[0] == '?' || (arg[0] != '\0' && arg[1] == '?'); }

}  // namespace

int norvaxMain(int argc, char** argv) {
  Run& r = run();
  r.program = Program::Norva;
  consoleInit();
  clearScreen();
  drawBanner(kBannerLine);
  r.stats = RunStatistics{};
  r.systemDir = findSystemDirectory();

  if (argc >= 2) {
    std::string_view word = argv[1];
    for (const Command& command : kCommands) {
      if (!matchesWord(word, command.word)) continue;
      if (argc >= 3 && command.handler != runAbout && asksForUsage(argv[2])) {
        writeText(command.usage);
        endProgram(kExitOk);
      }
      // The command's mail session lives until the process ends: a command
      // that ends the program through an errorlevel leaves it to the
      // process's end, after the run state's own end.
      static MailSession session;
      const MailSessionScope active(session);
      command.handler(command, argc, argv);
      return kExitOk;
    }
  }
  writeText(kGeneralUsage);
  endProgram(kExitOk);
}

}  // namespace norva
