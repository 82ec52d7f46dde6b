// The names of directories that a run creates many files in (the JAM
// directory of thousands of areas), read once and kept: a new file must not
// take a name that another file has in another case, and reading the whole
// directory for every file created would grow with the square of the
// files. A listing is read again whenever the directory's inode or
// modification time differs from what was seen last; the files this
// process creates are added to it as it creates them.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace norva::platform {

class DirectoryNames {
 public:
  // The name of the entry of dir (a path ending with '/', or empty for the
  // current directory) that equals name ignoring ASCII case, the first in
  // directory order; nullopt when there is none or dir cannot be read
  // (errno then says why).
  std::optional<std::string> find(const std::string& dir, std::string_view name);
  // The entries of dir whose name before its last '.' equals stem
  // ignoring ASCII case (a base's files: "stem.jhr", "STEM.$DT"), in
  // directory order; nullopt when dir cannot be read.
  std::optional<std::vector<std::string>> withStem(const std::string& dir, std::string_view stem);
  // This process has just created name in dir.
  void created(const std::string& dir, std::string_view name);
  void clear() { listings_.clear(); }

 private:
  struct Listing {
    uint64_t inode = 0;
    timespec modified{};
    std::unordered_map<std::string, std::string> byFolded;  // upper case -> name
    // Upper-case stem -> names, in directory order.
    std::unordered_map<std::string, std::vector<std::string>> byStem;
  };
  // The listing of dir as it is now (read again when it changed); nullptr
  // when dir cannot be read.
  Listing* listing(const std::string& dir);
  static void add(Listing& listing, std::string_view name);
  std::unordered_map<std::string, Listing> listings_;
};

}  // namespace norva::platform
