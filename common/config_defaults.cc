#include "common/config_defaults.h"

namespace norva {

namespace {

// The command lines of a new configuration, by archiver code. This table is
// the one place that says which program a new system starts with in each
// slot. Where Debian packages a program for the method, the slot names it:
// zip/unzip, arc and nomarch, jlha (jlha-utils), arj, 7z for ARJ and LZH,
// and unar for RAR. Unpackers run in a staging directory inside the inbound
// directory, and every unpacking line drops or confines the directories
// stored in a bundle, so that no bundle writes outside it ("unzip -j",
// "7z e", nomarch, unar). unar is not used for ARC, PAK and ZOO (it follows
// "..\" in their names out of the target directory), nor for ARJ (its
// decoder fails on large bundles), nor for LZH (it refuses some valid
// bundles that jlha makes); no safe ZOO unpacker exists on Debian.
// docs/archivers.md has the proof of each line. The other slots keep the
// DOS command lines of the original suite.
constexpr std::array<DefaultArcProgram, kArchiverCodeCount> kDefaultArcPrograms = {{
    {"arc a", "nomarch %a"},                                           // ARC
    {"zip -jq", "unzip -joqq %a -d %f"},                               // ZIP
    {"jlha a1q", "7z e -y -bd -bso0 -bsp0 -o%f %a"},                   // LZH
    {"Pak.Exe a /ST /P /WN", "nomarch %a"},                            // PAK
    {"Zoo.Exe aP:", "Zoo.Exe eO"},                                     // ZOO
    {"arj a -e -y", "7z e -y -bd -bso0 -bsp0 -o%f %a"},                // ARJ
    {"SQZ.Exe a /p3", "SQZ.Exe e /o1"},                                // SQZ
    {"", ""},                                                          // custom
    {"UC.Exe a", "UC.Exe e"},                                          // UC2
    {"RAR.Exe a -y -s -m5 -ep -std -cfg-", "unar -q -f -D -o %f %a"},  // RAR
    {"JAR.Exe a -y", "JAR.Exe e -y"},                                  // JAR
}};

}  // namespace

const std::array<DefaultArcProgram, kArchiverCodeCount>& defaultArcPrograms() {
  return kDefaultArcPrograms;
}

}  // namespace norva
