/*
 * Helpers for running crashmail as a peer in the interoperability tests. crashmailPrefs writes its
 * configuration text and creates the working directories that text points to. runPeer runs a peer
 * under timeout so that a stuck peer cannot hang the suite. flowFileEntries and crashmailTotals
 * read back what a run left behind.
 */
#include "tests/support/crashmail.h"

#include <cstdio>
#include <filesystem>

#include "tests/support/peers.h"

namespace norva::test {

// dir must end in '/', because every path is dir followed directly by a name. The output order is:
// fixed settings, extra, the AKA, the nodes, the BAD area and then the given areas.
std::string crashmailPrefs(const std::string& dir, const std::string& aka,
                           const std::vector<CrashmailNode>& nodes,
                           const std::vector<CrashmailArea>& areas, const std::string& extra) {
  for (const char* sub : {"in", "out", "tmp"}) std::filesystem::create_directories(dir + sub);
  std::string p;
  p += "SYSOP \"Peer Sysop\"\nLOGFILE \"" + dir + "crashmail.log\"\nLOGLEVEL 3\n";
  p += "DUPEFILE \"" + dir + "dupes\" 2000\nDUPEMODE BAD\nDEFAULTZONE 2\n";
  p += "INBOUND \"" + dir + "in\"\nOUTBOUND \"" + dir + "out\"\nTEMPDIR \"" + dir + "tmp\"\n";
  p += "CREATEPKTDIR \"" + dir + "tmp\"\nPACKETDIR \"" + dir + "out\"\n";
  p += "STATSFILE \"" + dir + "stats\"\n";
  p += "PACKER \"ZIP\" \"zip -jq %a %f\" \"unzip -joq %a\" \"PK\"\n";
  p += extra;
  p += "AKA " + aka + "\nDOMAIN \"fidonet\"\n";
  for (const CrashmailNode& node : nodes) {
    p += "NODE " + node.address + " \"" + node.packer + "\" \"" + node.password + "\"\n";
  }
  // The BAD area always comes first, as a JAM base at dir + "bad", whatever the areas list holds.
  p += "AREA \"BAD\" " + aka + " JAM \"" + dir + "bad\"\n";
  for (const CrashmailArea& area : areas) {
    p += "AREA \"" + area.tag + "\" " + aka;
    // An empty jamBase writes no JAM clause, making the area pass-through.
    if (!area.jamBase.empty()) p += " JAM \"" + area.jamBase + "\"";
    p += "\n";
    // The EXPORT line directly follows its own AREA line and is left out when the area has no
    // links.
    if (!area.exports.empty()) {
      p += "EXPORT";
      for (const std::string& link : area.exports) p += " " + link;
      p += "\n";
    }
  }
  return p;
}

RunResult runPeer(const std::string& name, const std::vector<std::string>& args,
                  const std::string& dir, int seconds) {
  // timeout gets the limit in seconds first, then the peer's path and its arguments.
  std::vector<std::string> all = {std::to_string(seconds), peerProgram(name)};
  all.insert(all.end(), args.begin(), args.end());
  return runProgram(peerProgram("timeout"), all, dir);
}

// Lines split on '\n', with a trailing '\r' dropped; a last line without a line end is still
// taken. One leading '^', '#' or '~' is removed and empty lines are skipped, so "^/out/a.pkt\r\n"
// gives "/out/a.pkt".
std::vector<std::string> flowFileEntries(const std::string& flowFile) {
  std::vector<std::string> files;
  if (!std::filesystem::exists(flowFile)) return files;
  const std::string text = readFile(flowFile);
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && (line[0] == '^' || line[0] == '#' || line[0] == '~')) line.erase(0, 1);
    if (!line.empty()) files.push_back(line);
  }
  return files;
}

CrashmailTotals crashmailTotals(const std::string& logText) {
  // "Total ->     Read messages:      5     Written messages:      5" and
  // "Bad ->      Bad messages:      0   Duplicate messages:      0".
  CrashmailTotals totals;
  size_t at = 0;
  // A space in the sscanf format matches any run of whitespace, so padded columns still parse. A
  // run is counted only when both numbers are read.
  while ((at = logText.find("Read messages:", at)) != std::string::npos) {
    int read = 0, written = 0;
    if (std::sscanf(logText.c_str() + at, "Read messages: %d Written messages: %d", &read,
                    &written) == 2) {
      ++totals.runs;
      totals.read += read;
      totals.written += written;
    }
    // Steps one past the current match so that find moves on to the next one.
    ++at;
  }
  at = 0;
  while ((at = logText.find("Bad messages:", at)) != std::string::npos) {
    int bad = 0, duplicates = 0;
    if (std::sscanf(logText.c_str() + at, "Bad messages: %d Duplicate messages: %d", &bad,
                    &duplicates) == 2) {
      totals.bad += bad;
      totals.duplicates += duplicates;
    }
    ++at;
  }
  return totals;
}

}  // namespace norva::test
