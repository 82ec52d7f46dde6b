/*
 * Deletes or empties stale bundle files in outbound directories. cleanOutboundBundles scans one
 * directory once per weekday pattern and judges each file by its day and its size, and under
 * D'Bridge also by whether the bundle table or the attached-name set names it. cleanOutbound
 * chooses the directories from the configured outbound path and the mailer. For Binkley and Xenia
 * it adds the sibling directories named after the outbound and their '.PNT' subdirectories.
 */
#include "mailproc/netmail/outbound_clean.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "common/config.h"
#include "common/le.h"
#include "common/log.h"
#include "common/run.h"
#include "common/stored_message.h"
#include "mailproc/bundles/bundle_names.h"
#include "mailproc/bundles/bundle_table.h"
#include "mailproc/tables/mail_tables.h"
#include "platform/ascii_case.h"
#include "platform/entries.h"
#include "platform/file.h"
#include "platform/names.h"
#include "platform/os_error.h"

namespace norva {
namespace {

}  // namespace

void cleanOutboundBundles(const BundleTable& bundles, const std::string& dir) {
  cleanOutboundBundles(bundles, dir, run().log.startLocal.weekday);
}

void cleanOutboundBundles(const BundleTable& table, const std::string& dir, int today,
                          const AttachedNames& attachedNames) {
  const Config& config = run().config;
  const bool dBridge = config.mailer == kMailerDBridge;
  for (int day = 0; day < 7; ++day) {
    const std::string pattern = "*." + std::string(bundleDay(day)) + "?";
    for (const platform::DirEntry& entry : platform::findFiles(dir, pattern)) {
      if (!entry.regular || entry.readOnly || entry.hidden) continue;
      const std::string path = dir + entry.name;
      // Computed only under D'Bridge. The set is looked up with the upper-cased file name, so it
      // matches only names stored in upper case.
      const bool attached = dBridge && (table.find(entry.name) >= 0 ||
                                        attachedNames.contains(platform::toAsciiUpper(entry.name)));
      // A bundle of another day goes when it is empty, or under D'Bridge when nothing attaches it.
      // With today 3, an empty day-5 file is deleted under any mailer, but a non-empty one only
      // under D'Bridge and only when unattached.
      if (day != today) {
        if (entry.size != 0 && (!dBridge || attached)) continue;
        errno = 0;
        if (!platform::removeFile(path)) {
          logWrite(format("Cannot delete %s: %s", path.c_str(), platform::lastErrorText().c_str()),
                   kLogAlways);
        }
        continue;
      }
      // Today's bundle stays unless the mailer is D'Bridge and nothing attaches it. Then it is
      // truncated to zero length in place rather than deleted.
      if (!dBridge || attached) continue;
      platform::File emptied = platform::File::open(
          path, {platform::Access::Write, platform::Share::DenyNone, platform::Create::Truncate});
      if (!emptied.isOpen() || !emptied.close()) {
        logWrite(format("Cannot empty %s: %s", path.c_str(), platform::lastErrorText().c_str()),
                 kLogAlways);
      }
    }
  }
}

void cleanOutbound(const BundleTable& bundles, int today, const AttachedNames& attachedNames) {
  const Config& config = run().config;
  const std::string outbound = messageDirectory(fieldText(config.outPath));
  if (outbound.empty()) return;
  if (config.mailer != kMailerBinkley && config.mailer != kMailerXenia) {
    cleanOutboundBundles(bundles, outbound, today, attachedNames);
    return;
  }
  std::string_view bare(outbound);
  while (bare.size() > 1 && bare.back() == '/') bare.remove_suffix(1);
  const std::string parent(platform::directoryOf(bare));
  const std::string stem(platform::baseNameOf(bare));
  std::vector<std::string> directories;
  for (const platform::DirEntry& entry : platform::findFiles(parent, stem + "*")) {
    if (!entry.directory) continue;
    const std::string_view name = entry.name;
    // Only the stem itself (in any case) and names of the form stem.something are taken. A
    // directory such as "outgoing" beside "out" matches the find pattern but is skipped here.
    if (!platform::equalsIgnoringAsciiCase(name, stem) &&
        !platform::wildcardMatch(stem + ".*", name)) {
      continue;
    }
    directories.push_back(parent + entry.name + "/");
  }
  std::sort(directories.begin(), directories.end());
  for (const std::string& dir : directories) {
    cleanOutboundBundles(bundles, dir, today, attachedNames);
    for (const platform::DirEntry& entry : platform::findFiles(dir, "*.PNT")) {
      if (!entry.directory) continue;
      const std::string point = dir + entry.name + "/";
      cleanOutboundBundles(bundles, point, today, attachedNames);
      (void)platform::removeEmptyDirectory(point);
    }
  }
}

}  // namespace norva
