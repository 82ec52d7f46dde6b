#include "mailproc/norvax.h"

#include <cstdlib>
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
using Handler = void (*)(MailSession& session, const Command&, int argc, char** argv);

struct Command {
  std::string_view word;     // "Toss"; its first letter is the short form
  std::string_view logName;  // "TOSS" in the log header
  uint32_t allowed;          // switches the command takes
  std::string_view usage;
  Handler handler;
};

void runMgr(MailSession& session, const Command& command, int argc, char** argv);

// The steps shared by the five working commands, after the usage test.
void prologue(MailSession& session, const Command& command, int& argc, char** argv) {
  Run& r = run();
  peekConfiguration();
  r.switches = parseSwitches(argc, argv, command.allowed);
  openSystem(command.logName, r.switches);
  recoverFromJournal({session.jam, session.hudson});
  allocPacketBuffer(session.packets);
  // Packets written while DORAR is set carry the product code 63.
  session.outbound.dorarSet = std::getenv("DORAR") != nullptr;
  loadNodeTable(session.tables);
  loadAreaTable(session.tables);
  // Mgr is there to process AreaMgr requests: as if "/A" was not given.
  scanNetmailDirectory(session, command.handler != runMgr && (r.switches & switchBit('A')) != 0);
  // Mgr too: its recovery may have put back packets of a run that died
  // (".qqq"), which nothing else would send before the next toss or pack.
  retryPendingPackets(session.bundles, session.tables);
  (void)receiveBcls(session);
  if (command.handler != runMgr) {
    // Journaled: a run killed during the merge has it undone and done
    // again, never done twice.
    session.msgbaseUpdatePending = session.commit.mergeHudsonUpdatesUnlessJournaled();
  }
}

void runToss(MailSession& session, const Command& command, int argc, char** argv) {
  prologue(session, command, argc, argv);
  tossCommand(session);
  endOfRun(session);
}

void runScan(MailSession& session, const Command& command, int argc, char** argv) {
  Run& r = run();
  prologue(session, command, argc, argv);
  readHudsonBaseSizes(session.hudson);
  loadDupeBase(session.dupes);
  openHudsonBase(session.hudson, true);
  // What a run that died left in the netmail directories was never
  // committed; its messages are exported again.
  (void)rollBackTemporaryMessages();
  // The scan appends nothing to the Hudson base; its marks are covered
  // one by one.
  if (!session.commit.begin(false, "scanned")) setFatalError(kFatalFileValidate);
  if (!stopRequested()) {
    if (!scanCommand(session, r.switches)) session.commit.noteFailure();
    session.commit.commitAndFinishPackets();
  }
  closeHudsonBase(session.hudson, true);
  (void)autoPassiveCheck(session);
  saveAreaStatistics(session.tables, kCommandScan);
  // A run that stopped keeps the journal for the recovery of the next run.
  (void)session.commit.saveDupesAndEnd();
  endOfRun(session);
}

void runImport(MailSession& session, const Command& command, int argc, char** argv) {
  prologue(session, command, argc, argv);
  importCommand(session);
  (void)autoPassiveCheck(session);
  endOfRun(session);
}

void runPack(MailSession& session, const Command& command, int argc, char** argv) {
  Run& r = run();
  prologue(session, command, argc, argv);
  const std::vector<std::string> args(argv + 2, argv + argc);
  const int result = packNetmail(session, args, r.switches);
  if (result != 0) setFatalError(static_cast<int16_t>(result));
  (void)autoPassiveCheck(session);
  endOfRun(session);
}

void runMgr(MailSession& session, const Command& command, int argc, char** argv) {
  prologue(session, command, argc, argv);
  (void)autoPassiveCheck(session);
  endOfRun(session);
}

void runAbout(MailSession&, const Command&, int, char**) {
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
      command.handler(session, command, argc, argv);
      return kExitOk;
    }
  }
  writeText(kGeneralUsage);
  endProgram(kExitOk);
}

}  // namespace norva
