// The lists of new messages that editors and bulletin-board programs keep
// for the scan: ECHOMAIL.JAM (one "<base path> <number>" line per message
// written into a JAM base) and, for the Hudson base, ECHOMAIL.DAT and
// NETMAIL.DAT (32-bit little-endian header positions of MSGHDR.DAT).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace norva {

inline constexpr char kEchomailDatName[] = "ECHOMAIL.DAT";
inline constexpr char kNetmailDatName[] = "NETMAIL.DAT";

// ECHOMAIL.JAM is read through a buffer of 128 bytes that holds at most
// 127: a line without its line feed inside them ends the reading.
inline constexpr size_t kEchomailJamLineLimit = 127;

struct EchomailJamLine {
  std::string basePath;  // up to the first blank
  uint32_t number = 0;
  bool numbered = false;  // a decimal number follows the blank
};

// The lines of ECHOMAIL.JAM as the scan reads them, in file order. When
// consumed is given it receives the bytes the lines took: less than the
// content when a line without its line feed ended the reading.
std::vector<EchomailJamLine> parseEchomailJam(std::string_view content, size_t* consumed = nullptr);

// Where ECHOMAIL.DAT and NETMAIL.DAT are: the directory named by the
// environment variable QUICK when it is set and not empty, else the
// "Message base" directory. The result is the host path of name there.
std::string hudsonListPath(std::string_view name);

// The header positions of a Hudson list (its whole 4-byte entries).
std::vector<uint32_t> parseHudsonList(std::string_view content);

// A list that the scan takes from its writers. Editors, bulletin-board
// programs and news servers add to a list by opening it, appending and
// closing it, without a lock; a list read and then deleted would lose the
// lines written in between. So the scan first renames the list to a work
// name, "<list>.<n>" beside it (n the next free number): lines written
// after that go to a new list, which the next scan takes. Work files that
// an earlier scan left (killed, broken off, failed) are read first, in the
// order of their numbers. Each work file is read up to its last whole
// record, and again before the files are deleted, so that the line of a
// writer that opened the list just before the rename is read too.
class TakenList {
 public:
  enum class Records { Lines, Entries };  // ECHOMAIL.JAM; ECHOMAIL.DAT, NETMAIL.DAT
  TakenList(std::string listPath, Records records);

  // Takes the list (when there is one) under its work name. false when the
  // rename failed: logged with the file and the reason, and the list is
  // read where it is and left there.
  [[nodiscard]] bool take();
  // The whole records of one file that were not handed out yet, read to
  // the file's end now; false when no file has any.
  [[nodiscard]] bool next(std::string& chunk);
  // Deletes the work files (everything in them was handed out). false when
  // one cannot be deleted (logged; the next scan reads it again).
  [[nodiscard]] bool remove();

  // The work files, in the order they are read.
  const std::vector<std::string>& files() const { return files_; }

 private:
  std::string listPath_;
  Records records_;
  std::vector<std::string> files_;
  std::vector<uint64_t> read_;  // bytes handed out, per file
  bool inPlace_ = false;        // the list could not be renamed
};

// What the scan logs when a list cannot be taken or deleted.
inline constexpr char kCannotTakeListFormat[] =
    "Cannot rename %s to %s for the scan (%s): it is read where it is and kept";
inline constexpr char kCannotRemoveListFormat[] =
    "Cannot delete %s after the scan (%s): the next scan reads it again";

}  // namespace norva
