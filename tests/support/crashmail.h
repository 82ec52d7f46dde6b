// crashmail as a peer system of the interoperability tests: its
// configuration built from a few lines, a run that cannot hang the suite,
// the files its flow files list and the totals of its log.
#pragma once

#include <string>
#include <vector>

#include "tests/support/system_dir.h"

namespace norva::test {

struct CrashmailNode {
  std::string address;   // "2:250/1"
  std::string packer;    // "" (plain packets) or "ZIP"
  std::string password;  // packet password, "" for none
};

struct CrashmailArea {
  std::string tag;
  std::string jamBase;               // "" for a pass-through area
  std::vector<std::string> exports;  // "2:250/1"
};

// The crashmail.prefs of a system with the address aka whose files live in
// dir (ending in '/'): in/, out/ and tmp/ (made here), crashmail.log, the
// dupe file (duplicates go to the bad area, a JAM base dir + "bad"), a ZIP
// packer (zip/unzip), the nodes and the areas. extra lines (each ending in
// a line end) go before the AKA.
std::string crashmailPrefs(const std::string& dir, const std::string& aka,
                           const std::vector<CrashmailNode>& nodes,
                           const std::vector<CrashmailArea>& areas, const std::string& extra = "");

// Runs crashmail (or another peer) through `timeout`: a crashmail that
// finds its busy file waits forever.
RunResult runPeer(const std::string& name, const std::vector<std::string>& args,
                  const std::string& dir, int seconds = 120);

// The paths that a BinkleyTerm flow file lists ("^", "#" and "~" marks
// taken off); none when the file is missing.
std::vector<std::string> flowFileEntries(const std::string& flowFile);

// The totals that every crashmail run writes to its log, added up over all
// the runs in the log.
struct CrashmailTotals {
  int runs = 0;
  int read = 0;
  int written = 0;
  int bad = 0;
  int duplicates = 0;
};
CrashmailTotals crashmailTotals(const std::string& logText);

}  // namespace norva::test
