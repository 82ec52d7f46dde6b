// Stale mail bundles in the outbound, cleaned by the netmail directory
// pass: empty bundles of other days go, and for D'Bridge every bundle of
// another day that no netmail attaches; today's unattached D'Bridge
// bundles are emptied. Binkley-style mailers have their zone directories
// ("<outbound>.*") and point directories ("*.pnt") cleaned too.
#pragma once

#include <set>
#include <string>

namespace norva {

struct BundleTable;

// The upper-case names of the files that netmail in the netmail directory
// attaches. For D'Bridge a bundle is stale only when none attaches it: the
// run's bundle table leaves out bundles that take no more packets (full,
// of another day with daily bundles), which still wait to be sent.
using AttachedNames = std::set<std::string>;

// One outbound directory (a host path ending with '/'); today: the
// weekday index, 0 = Sunday. The names of the run's bundle table count as
// attached too.
void cleanOutboundBundles(const BundleTable& bundles, const std::string& dir, int today,
                          const AttachedNames& attachedNames = {});
// The same with the run's day.
void cleanOutboundBundles(const BundleTable& bundles, const std::string& dir);

// The configured outbound directory, and for Binkley/Portal of Power and
// Xenia its zone siblings and the point directories in them, each point
// directory removed afterwards when it is empty.
void cleanOutbound(const BundleTable& bundles, int today, const AttachedNames& attachedNames);

}  // namespace norva
