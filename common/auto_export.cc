/*
 * Reads the area file into area records, then writes each export whose directory setting in the
 * config is filled in. A failed write adds a text to the returned list and the remaining exports
 * are still tried. Every export goes through write, which builds the path with exportPath and
 * replaces the file with platform::writeFileAtomic. jamnntpdGroupsText works apart from this: it
 * builds a text from the same kind of records and names the areas it leaves out in the caller's
 * vector.
 */
#include "common/auto_export.h"

#include <cstdint>
#include <functional>

#include "common/area_lists.h"
#include "common/mailer_folders.h"
#include "common/msgcfg_file.h"
#include "common/system_file_image.h"
#include "platform/file.h"
#include "platform/names.h"

namespace norva {
namespace {

// The file name in the directory of a setting ('\' taken as '/'); an
// existing file of the name in another case is replaced.
std::string exportPath(std::string_view setting, std::string_view name) {
  std::string dir = platform::hostPath(setting);
  // A directory without a trailing slash gets one, so a setting that maps to "C:/BBS" gives
  // "C:/BBS/AREAS.BBS". An empty setting gives the bare name.
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return platform::pathForCreate(dir + std::string(name));
}

bool write(std::string_view setting, std::string_view name, std::span<const uint8_t> bytes) {
  return platform::writeFileAtomic(exportPath(setting, name), bytes);
}

// The span views the string's own bytes and is valid only while text lives. Each caller passes a
// temporary text, which lasts until write returns in the same full expression.
std::span<const uint8_t> bytesOf(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

}  // namespace

std::vector<std::string> autoExport(const Config& config, const std::string& systemDir,
                                    const platform::LocalTime& now) {
  std::vector<std::string> failures;
  const auto image = readSystemFileImage(kAreaFile, systemDir, config.maxExports);
  // A failed read returns its single failure before any export is touched.
  if (!image.ok()) {
    failures.emplace_back(kAutoExportNoAreaFileText);
    return failures;
  }
  const std::vector<AreaRecord> areas = areaRecordsOf(*image);
  if (const std::string_view dir = fieldText(config.autoAreasBbsPath); !dir.empty()) {
    if (!write(dir, "AREAS.BBS", bytesOf(areasBbsText(config, areas, now)))) {
      failures.emplace_back("Can't open Areas.BBS for output");
    }
  }
  if (const std::string_view dir = fieldText(config.autoGoldEdPath); !dir.empty()) {
    if (!write(dir, "AREAS.GLD", bytesOf(goldEdAreasText(config, areas)))) {
      failures.emplace_back("Can't open Areas.GLD for output");
    }
  }
  if (const std::string_view dir = fieldText(config.autoFolderPath); !dir.empty()) {
    // The mailer setting picks the format: InterMail gets IMFOLDER.CFG and any other value gets
    // FOLDER.FD. The last argument to mailerFolders is true only in the FOLDER.FD case.
    const bool interMail = config.mailer == kMailerInterMail;
    const std::vector<MailerFolder> folders = mailerFolders(config, areas, !interMail);
    const bool written = interMail ? write(dir, "IMFOLDER.CFG", encodeImFolder(folders))
                                   : write(dir, "FOLDER.FD", encodeFolderFd(folders));
    if (!written) {
      failures.emplace_back(interMail ? "Can't open IMFOLDER.CFG for output"
                                      : "Can't open FOLDER.FD for output");
    }
  }
  if (const std::string_view dir = fieldText(config.autoBbsPath); !dir.empty()) {
    if (!write(dir, "MSGCFG.DAT", encodeMsgCfg(config, areas))) {
      failures.emplace_back("Can't open MSGCFG.DAT for output");
    }
  }
  return failures;
}

std::string jamnntpdGroupsText(const Config& config, std::span<const AreaRecord> areas,
                               std::vector<std::string>& skipped) {
  std::string out;
  for (const AreaRecord& area : areas) {
    const std::string_view base = fieldText(area.msgBasePath);
    // Inactive areas and areas without a message base are passed over silently; they are not added
    // to skipped.
    if ((area.options & kAreaActive) == 0 || base.empty()) continue;
    const std::string tag(fieldText(area.areaName));
    const std::string path = platform::hostPath(base);
    // A blank or tab in the tag or in the host path would split the line's blank-separated fields,
    // so the area is named in skipped instead.
    if (tag.find_first_of(" \t") != std::string::npos ||
        path.find_first_of(" \t") != std::string::npos) {
      skipped.push_back(tag);
      continue;
    }
    const char group = areaGroupLetter(area.group);
    const bool local = (area.options & kAreaLocal) != 0;
    // An originAka of 32 or more falls back to entry 0, so an originAka of 40 uses akaList[0].
    const NodeAddress& aka = config.akaList[area.originAka < 32 ? area.originAka : 0].address;
    // A local area FOO in group A gives "$FOO A", then its formatted aka and path.
    out += (local ? "$" : "") + tag + " " + group + " " + formatAddress(aka) + " " + path + "\n";
  }
  return out;
}

}  // namespace norva
