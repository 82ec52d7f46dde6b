// Test helper: a scratch directory, made fresh for a test and removed with
// everything in it when the object goes (read-only entries included), and
// small helpers to put files into it and look at them.
#pragma once

#include <string>
#include <vector>

namespace norva::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The directory, ending with '/'.
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + name; }

  // Writes name (its directories made) with content.
  void write(const std::string& name, const std::string& content) const;
  // The content of name, empty when it is missing.
  std::string read(const std::string& name) const;
  bool has(const std::string& name) const;
  void mkdir(const std::string& name) const;
  // The names in the directory (or in its subdirectory sub), sorted.
  std::vector<std::string> list(const std::string& sub = "") const;

 private:
  std::string path_;
};

}  // namespace norva::test
