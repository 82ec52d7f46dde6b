// The areas of NORVA.AR as the area manager holds them: the whole file in
// memory (stored bytes and decoded records side by side), kept sorted by
// tag compared without regard to ASCII case, and written back whole in one
// rename when the manager is left. Nothing reaches the disk before save().
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/area_record.h"
#include "common/config.h"
#include "common/system_file_image.h"
#include "platform/status.h"

namespace norva::setup {

inline constexpr int kMaxBoardCode = 4096;
// Bit n set: board or board code n is taken (1..4096).
using BoardUse = std::bitset<kMaxBoardCode + 1>;

class AreaTable {
 public:
  // Reads NORVA.AR of systemDir, normalises every record and keeps the
  // first kMaxAreaRecords. A record whose export list had to be sorted
  // counts as a change (it is written with the next save). The error's
  // text names the file.
  platform::Status load(const std::string& systemDir, const Config& config);

  size_t count() const { return areas_.size(); }
  const AreaRecord& area(size_t n) const { return areas_[n]; }
  std::string tag(size_t n) const;
  bool dirty() const { return dirty_; }
  // Counts the list as changed (a converted file is written on leaving).
  void markDirty() { dirty_ = true; }

  // The index an area with this tag takes: before the first area whose tag
  // sorts above it (ASCII case ignored).
  size_t sortedPlace(std::string_view tag) const;
  // The area whose tag equals tag (ASCII case ignored), other than except;
  // -1 when none.
  int findTag(std::string_view tag, int except = -1) const;
  // Whether an area other than except has this JAM base (the host paths
  // compared without regard to ASCII case).
  bool baseNameUsed(std::string_view path, int except = -1) const;

  // Writes area over record n; when its tag moved in the order the record
  // moves too. Returns its new index.
  size_t replace(size_t n, const AreaRecord& area);
  // Inserts area at its sorted place and returns that index.
  size_t insert(const AreaRecord& area);
  void remove(size_t n);

  // The boards and board codes in use: every area's board and board code,
  // the netmail boards and the special boards of config.
  BoardUse boardUse(const Config& config) const;

  // Writes NORVA.AR whole (header `updated` = updated) in one rename. The
  // error's text is the message for the user ("Can't write <path>").
  platform::Status save(uint32_t updated);

 private:
  void store(size_t n);

  std::string path_;
  SystemFileImage image_;
  std::vector<AreaRecord> areas_;
  bool dirty_ = false;
};

// A JAM base's files: the base path with .JDX, .JHR, .JDT and .JLR.
std::vector<std::string> jamBaseFiles(std::string_view basePath);
// The key under which two JAM base paths are the same base.
std::string jamBaseKey(std::string_view basePath);

}  // namespace norva::setup
