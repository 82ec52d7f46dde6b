/*
 * Deletes a list of files through a shared atomic index. The calling thread and up to eight
 * helpers each take the next unclaimed path until the list runs out. Each result is written to
 * that path's own slot of errors, so no two threads touch the same element.
 */
#include "platform/remove_many.h"

#include <atomic>
#include <cerrno>
#include <thread>

#include "platform/file.h"
#include "platform/names.h"

namespace norva::platform {
namespace {

// Fewer files are deleted in the calling thread alone.
constexpr size_t kFilesPerThread = 64;
constexpr size_t kMaxThreads = 8;

}  // namespace

std::vector<int> removeFiles(std::span<const std::string> paths, bool exclusive) {
  std::vector<int> errors(paths.size(), 0);
  std::atomic<size_t> next{0};
  auto work = [&] {
    // fetch_add hands each index to exactly one thread.
    for (size_t i = next.fetch_add(1); i < paths.size(); i = next.fetch_add(1)) {
      // With exclusive, held stays open until the iteration ends, so the deny-all open covers the
      // removeFile call.
      File held;
      if (exclusive) {
        FileError error = FileError::None;
        held = File::open(paths[i], {Access::Write, Share::DenyAll, Create::OpenExisting}, &error);
        if (!held.isOpen()) {
          switch (error) {
            case FileError::NotFound:
            case FileError::PathNotFound:
              errors[i] = ENOENT;
              break;
            case FileError::AccessDenied:
              errors[i] = EACCES;
              break;
            case FileError::TooManyOpen:
              errors[i] = EMFILE;
              break;
            default:
              errors[i] = EBUSY;  // another program has it open
              break;
          }
          continue;
        }
      }
      // Cleared first; a failure that sets no errno is recorded as EIO, so a kept file never reads
      // 0.
      errno = 0;
      if (!removeFile(paths[i])) errors[i] = errno != 0 ? errno : EIO;
    }
  };
  // For example, 200 paths give 200 / 64 = 3 helpers plus the caller, 63 or fewer give none, and
  // 10000 are capped at 8.
  const size_t helpers = std::min(kMaxThreads, paths.size() / kFilesPerThread);
  std::vector<std::thread> threads;
  threads.reserve(helpers);
  for (size_t t = 0; t < helpers; ++t) threads.emplace_back(work);
  work();
  for (std::thread& thread : threads) thread.join();
  return errors;
}

}  // namespace norva::platform
