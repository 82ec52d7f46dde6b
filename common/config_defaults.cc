#include "common/config_defaults.h"

namespace norva {

namespace {

// The command lines of a new configuration, by archiver code. This table is
// the one place that says which program a new system starts with in each
// slot. Where Debian packages a program for the method, the slot names it:
// zip/unzip, arc, jlha (jlha-utils), arj, and unar for unpacking the methods
// it knows; unar and "unzip -j" never write outside the target directory.
// The other slots keep the DOS command lines of the original suite.
constexpr std::array<DefaultArcProgram, kArchiverCodeCount> kDefaultArcPrograms = {{
    {"arc a", "unar -q -f -D -o %f %a"},                                // ARC
    {"zip -jq", "unzip -joqq %a -d %f"},                                // ZIP
    {"jlha a1q", "unar -q -f -D -o %f %a"},                             // LZH
    {"Pak.Exe a /ST /P /WN", "unar -q -f -D -o %f %a"},                 // PAK
    {"Zoo.Exe aP:", "unar -q -f -D -o %f %a"},                          // ZOO
    {"arj a -e -y", "unar -q -f -D -o %f %a"},                          // ARJ
    {"SQZ.Exe a /p3", "SQZ.Exe e /o1"},                                 // SQZ
    {"", ""},                                                           // custom
    {"UC.Exe a", "UC.Exe e"},                                           // UC2
    {"RAR.Exe a -y -s -m5 -ep -std -cfg-", "unar -q -f -D -o %f %a"},   // RAR
    {"JAR.Exe a -y", "JAR.Exe e -y"},                                   // JAR
}};

}  // namespace

const std::array<DefaultArcProgram, kArchiverCodeCount>& defaultArcPrograms() {
  return kDefaultArcPrograms;
}

}  // namespace norva
