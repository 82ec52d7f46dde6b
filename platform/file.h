// Files as the suite sees them: DOS-style opens with sharing modes, mapped
// onto Linux. A "deny write" or "deny all" open takes a non-blocking
// exclusive flock; a conflict is the DOS sharing violation. Names are
// resolved case-insensitively (see platform/names.h). Every descriptor is
// owned by a File and closed by its destructor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace norva::platform {

class DirectoryNames;

enum class Access { Read, Write, ReadWrite };
enum class Share { DenyNone, DenyWrite, DenyAll };
enum class Create {
  OpenExisting,  // fail with NotFound when missing
  OpenOrCreate,  // create when missing, keep contents
  Truncate,      // create when missing, cut to 0 bytes
  Exclusive,     // fail with Exists when the name (in any case) exists
};

struct OpenMode {
  Access access = Access::Read;
  Share share = Share::DenyNone;
  Create create = Create::OpenExisting;
  bool append = false;  // every write goes to the end
  // A file created here is looked up in (and added to) these listings
  // rather than by reading its directory (see DirectoryNames).
  DirectoryNames* names = nullptr;
};

// The DOS error classes that callers distinguish.
enum class FileError {
  None,
  NotFound,          // the file does not exist
  PathNotFound,      // a directory of the path does not exist
  SharingViolation,  // another process holds the file with a deny mode
  LockViolation,     // a region lock is held by someone else
  AccessDenied,      // permissions, read-only file, a directory
  TooManyOpen,       // EMFILE/ENFILE: the handle table is full
  Exists,            // exclusive create found the name
  DiskFull,          // ENOSPC/EDQUOT
  Io,                // anything else
};

const char* fileErrorText(FileError error);
// The error class of an errno value (ENOENT is NotFound here; File::open
// tells PathNotFound apart by looking at the directory).
FileError fileErrorFromErrno(int err);

class File {
 public:
  File() = default;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  // Opens path (stored-form separators are converted, the name is found
  // ignoring case). On failure the returned File is closed and *error (when
  // given) says why.
  static File open(std::string_view path, OpenMode mode, FileError* error = nullptr);

  bool isOpen() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  // The open file is still the one its path names (not deleted, not
  // replaced by a rename since it was opened). False also when either
  // cannot be examined.
  bool stillAtPath() const;
  FileError lastError() const { return lastError_; }

  // Reads up to size bytes; returns the count read (0 at the end) or -1.
  [[nodiscard]] long read(void* buffer, size_t size);
  // Reads exactly size bytes; false on a short read or an error.
  [[nodiscard]] bool readExact(void* buffer, size_t size);
  // What readUpTo read: count bytes are in the buffer; failed when a read
  // error (not the end of the file) stopped it before size.
  struct ReadResult {
    size_t count = 0;
    bool failed = false;
  };
  // Reads until size bytes are in or the file ends, looping on short reads.
  [[nodiscard]] ReadResult readUpTo(void* buffer, size_t size);
  // Writes all bytes, looping on short writes and EINTR; false on error.
  [[nodiscard]] bool writeAll(const void* data, size_t size);
  [[nodiscard]] bool writeAll(std::string_view text) { return writeAll(text.data(), text.size()); }
  // The same at a given offset, without using or moving the file position
  // (pread/pwrite); the fault plan applies to writes as for writeAll.
  [[nodiscard]] bool readExactAt(uint64_t offset, void* buffer, size_t size);
  [[nodiscard]] bool writeAllAt(uint64_t offset, const void* data, size_t size);
  [[nodiscard]] bool seek(uint64_t offset);
  [[nodiscard]] bool seekEnd();
  [[nodiscard]] int64_t tell();
  [[nodiscard]] int64_t size();
  // The modification time in seconds since 1970; -1 on error.
  [[nodiscard]] int64_t modifiedTime();
  [[nodiscard]] bool truncate(uint64_t length);
  [[nodiscard]] bool sync();     // fdatasync
  [[nodiscard]] bool syncAll();  // fsync: the data and every attribute
  // Closes and reports whether the close succeeded.
  [[nodiscard]] bool close();

  // Region locks: OFD record locks, non-blocking. A refused lock sets
  // LockViolation.
  [[nodiscard]] bool lockRegion(uint64_t offset, uint64_t length);
  [[nodiscard]] bool unlockRegion(uint64_t offset, uint64_t length);

 private:
  friend class PendingFile;  // creates its files with open(2) itself
  File(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  void reset();
  void fail(int err);
  int fd_ = -1;
  std::string path_;
  FileError lastError_ = FileError::None;
  bool counted_ = false;  // opened under a fault plan that counts handles
};

// Whole-file helpers.
[[nodiscard]] bool readWholeFile(std::string_view path, std::string& out,
                                 FileError* error = nullptr);
// Writes a temporary file in the same directory, fsyncs it, renames it over
// path and fsyncs the directory. On failure the old file is untouched; a
// read-only file (owner without write permission) is not replaced.
[[nodiscard]] bool writeFileAtomic(std::string_view path, std::span<const uint8_t> data);
[[nodiscard]] bool writeFileAtomic(std::string_view path, std::string_view data);
// Appends data to the existing file at path with one write and syncs it
// (fdatasync). A failure may leave part of data at the end.
[[nodiscard]] bool appendFileDurably(std::string_view path, std::span<const uint8_t> data);

}  // namespace norva::platform
