// Renumbering one *.MSG directory so that its messages run 1, 2, 3, ...
// without gaps, with the last-read numbers of its LASTREAD file carried
// over to the new numbers. Only the file names are looked at.
//
// A renumbering that is cut short (killed, a power loss) must lose neither
// a message nor a last-read mark: the renames and the new LASTREAD depend
// on the numbers before the first rename. So the whole plan (every rename
// and the new LASTREAD bytes) is written to MSGM.JNL in the system
// directory (temporary file, sync, rename) before the first rename, and the
// journal is deleted only after LASTREAD is written. The next MsgM finishes
// a plan it finds: a rename whose source is gone and whose target exists
// was done; a rename is never made over an existing name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norva {

inline constexpr char kMsgmJournalName[] = "MSGM.JNL";
inline constexpr char kLastReadUnreadableFormat[] =
    "Can't open %sLASTREAD (%s): the directory is not renumbered";
// The number table holds at most this many numbers.
inline constexpr size_t kMsgmTableLimit = 32760;

struct MessageFileNumber {
  uint16_t number = 0;
  std::string name;  // as on disk
};

// The number a *.MSG name counts with: the decimal number it begins with,
// followed at once by "."; nullopt for 0, a name without such a number or
// a number above 65535.
std::optional<uint16_t> messageFileNumber(std::string_view name);

// The numbered files of dir ascending (a name in the usual form "7.MSG"
// before another of the same number), at most kMsgmTableLimit.
std::vector<MessageFileNumber> listMessageFiles(const std::string& dir);

// LASTREAD's bytes with every 16-bit value v replaced by 1 plus the number
// of table entries below v (a trailing odd byte stays).
std::string renumberedLastRead(std::string_view bytes, const std::vector<MessageFileNumber>& table);

struct RenumberPlan {
  std::string directory;  // ends with '/'
  struct Rename {
    std::string from, to;
    uint16_t oldNumber = 0, newNumber = 0;
  };
  std::vector<Rename> renames;
  bool hasLastRead = false;
  std::string lastRead;  // the new bytes
};

std::string encodeRenumberPlan(const RenumberPlan& plan);
// nullopt for anything but a whole plan.
std::optional<RenumberPlan> decodeRenumberPlan(std::string_view bytes);

// Renumbers dir (ending with '/'): the plan, its journal, the renames with
// their progress line, LASTREAD, the journal deleted. False after logging
// when LASTREAD exists but cannot be read or the journal could not be
// written (nothing was changed then), or a step of the plan failed (the
// journal stays for the next run).
bool renumberDirectory(const std::string& dir);

// Finishes the plan of a renumbering cut short, when MSGM.JNL exists in
// the system directory. False after logging when it could not be finished
// (the journal stays for the next run).
bool finishInterruptedRenumbering();

}  // namespace norva
