/*
 * Names an own address for a choice list, padding the AKA number to two places: entry 3 reads "AKA
 * 3 (not defined)". aka indexes akaList directly and is not checked.
 */
#include "setup/aka_choices.h"

#include <cstdio>

namespace norva::setup {

std::string akaChoiceName(const Config& config, int aka) {
  if (config.akaList[aka].address.zone != 0) return formatAddress(config.akaList[aka].address);
  if (aka == 0) return "Main (not defined)";
  char name[32];
  std::snprintf(name, sizeof name, "AKA %2u (not defined)", static_cast<unsigned>(aka));
  return name;
}

}  // namespace norva::setup
