#include "common/config_defaults.h"

namespace norva {

namespace {

// The command lines of a new configuration, by archiver code. This table is
// the one place that says which program a new system starts with in each
// slot.
constexpr std::array<DefaultArcProgram, kArchiverCodeCount> kDefaultArcPrograms = {{
    {"PKArc.Com -a", "PKXArc.Com -r"},                                  // ARC
    {"PKZip.Exe -ex -)", "PKUnzip.Exe -o -)"},                          // ZIP
    {"LHA.Exe a /m /o", "LHA.Exe e /cm"},                               // LZH
    {"Pak.Exe a /ST /P /WN", "PAK.Exe E /WA"},                          // PAK
    {"Zoo.Exe aP:", "Zoo.Exe eO"},                                      // ZOO
    {"ARJ.Exe a -e -u -y", "ARJ.Exe e -c -y"},                          // ARJ
    {"SQZ.Exe a /p3", "SQZ.Exe e /o1"},                                 // SQZ
    {"", ""},                                                           // custom
    {"UC.Exe a", "UC.Exe e"},                                           // UC2
    {"RAR.Exe a -y -s -m5 -ep -std -cfg-", "RAR.Exe e -y -std -cfg-"},  // RAR
    {"JAR.Exe a -y", "JAR.Exe e -y"},                                   // JAR
}};

}  // namespace

const std::array<DefaultArcProgram, kArchiverCodeCount>& defaultArcPrograms() {
  return kDefaultArcPrograms;
}

}  // namespace norva
