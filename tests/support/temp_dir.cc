/*
 * Makes a unique directory under the system temporary directory with mkdtemp and deletes it, with
 * everything inside, in the destructor; every other method works on path_ + name, relative to that
 * directory.
 */
#include "tests/support/temp_dir.h"

#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace norva::test {

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "norva-test-XXXXXX").string();
  // mkdtemp fills in the XXXXXX in place, so pattern then holds the name actually made.
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("cannot make the scratch directory " + pattern + ": " +
                             std::strerror(errno));
  }
  // The trailing '/' lets callers and the methods below append names directly.
  path_ = pattern + "/";
}

TempDir::~TempDir() {
  // The error_code overloads keep the destructor from throwing; whatever cannot be removed stays.
  std::error_code ec;
  // Read-only entries a test made must not stop the clean-up.
  for (const auto& entry : fs::recursive_directory_iterator(path_, ec)) {
    fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(path_, ec);
}

void TempDir::write(const std::string& name, const std::string& content) const {
  fs::create_directories(fs::path(path_ + name).parent_path());
  std::ofstream(path_ + name, std::ios::binary) << content;
}

std::string TempDir::read(const std::string& name) const {
  std::ifstream in(path_ + name, std::ios::binary);
  // A missing file leaves the stream failed, so the iterators meet at once and the result is
  // empty.
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool TempDir::has(const std::string& name) const { return fs::exists(path_ + name); }

void TempDir::mkdir(const std::string& name) const { fs::create_directories(path_ + name); }

std::vector<std::string> TempDir::list(const std::string& sub) const {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(path_ + sub)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory iteration order is unspecified, hence the sort.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace norva::test
