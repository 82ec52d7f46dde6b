// Where the other FTN programs of the interoperability tests live. scripts/
// peers installs them (Debian packages, and the i386 builds of crashmail and
// jamnntpd unpacked into a directory) and scripts/test passes that
// directory in NORVA_PEERS_ROOT.
#pragma once

#include <string>

namespace norva::test {

// The root of the unpacked i386 builds ("<root>/usr/bin/crashmail",
// "<root>/usr/sbin/jamnntpd"): $NORVA_PEERS_ROOT, else
// ~/.cache/norva-peers-i386/root.
std::string peersRoot();

// The path of a peer program: the i386 build for crashmail, crashwrite and
// jamnntpd, else the program on PATH. Empty when it is not installed.
std::string peerProgram(const std::string& name);

// True when the program is there. When it is not: in CI (CI=true) the
// calling test fails, elsewhere it is skipped; use as
//   if (!havePeer("crashmail")) GTEST_SKIP() << "crashmail not installed";
bool havePeer(const std::string& name);

}  // namespace norva::test
