/*
 * Prints a Hudson message base and checks its files against each other. The flow starts by finding
 * the base's files beside the given info file or in the given directory, and opening all five
 * files. The MSGINFO record is read and printed, followed by the record counts of the other files,
 * then each header with its MSGIDX and MSGTOIDX entries, its subject tail and its text. Damage is
 * printed where it is found and printing goes on; the first damage becomes the returned error
 * afterwards. A read error stops at once. The recogniser uses the presence of MSGHDR, the exact
 * info size and the info's own counts.
 */
#include "dump/dump_hudson.h"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <span>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/address.h"
#include "dump/dump_text.h"
#include "msgbase/hudson_format.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/names.h"

namespace norva::dump {
namespace {

std::string printed(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Formats into a 512-byte buffer; vsnprintf cuts longer output at 511 characters.
std::string printed(const char* fmt, ...) {
  char line[512];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(line, sizeof line, fmt, args);
  va_end(args);
  return line;
}

using ull = unsigned long long;

// A mask from the Hudson format and the word printed when that bit is set.
struct BitName {
  uint16_t bit;
  const char* name;
};

// Table order is the order the names are printed. A set bit that has no entry shows only in the
// hex digits.
constexpr BitName kMessageAttributes[] = {
    {kHudsonDeleted, "Deleted"},
    {kHudsonNetmailPending, "NetWaiting"},
    {kHudsonNetmail, "Netmail"},
    {kHudsonPrivate, "Private"},
    {kHudsonEchomailPending, "EchoWaiting"},
    {kHudsonLocal, "Local"},
};

// The FTS-0001 names of the bits they stand for.
constexpr BitName kNetworkAttributes[] = {
    {kHudsonKillSent, "K/s"},  {kHudsonSent, "Sent"},          {kHudsonFileAttached, "File"},
    {kHudsonCrash, "Crash"},   {kHudsonReceiptRequest, "RRq"}, {kHudsonAuditRequest, "ARq"},
    {kHudsonIsReceipt, "RRc"}, {kHudsonFileRequest, "Freq"},
};

// "0048 (Private Local)": four hex digits and the names of the set bits.
std::string bitsText(uint16_t value, std::span<const BitName> names) {
  // The hex is always printed. The parenthesised names appear only when at least one listed bit is
  // set, so a value of 0 prints as "0000".
  std::string text = printed("%04X", value);
  std::string set;
  for (const BitName& name : names) {
    if ((value & name.bit) == 0) continue;
    if (!set.empty()) set += ' ';
    set += name.name;
  }
  if (!set.empty()) text += " (" + set + ")";
  return text;
}

// "1 header", "3 headers".
std::string countText(uint64_t count, std::string_view one, std::string_view many) {
  return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

std::string timeText(uint32_t seconds) {
  // Uses the platform's local time, so the same stored seconds can print differently on machines
  // in different time zones.
  const platform::LocalTime t = platform::localTime(seconds);
  return printed("%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                 t.second);
}

// The stored posting date and time, and the date they make: a two-digit
// year below 80 is 20xx, others 19xx.
std::string postingText(const HudsonHeader& header) {
  const std::string_view date = pascalText(header.date);
  const std::string_view time = pascalText(header.time);
  std::string text = "\"" + shownBytes(date) + "\" \"" + shownBytes(time) + "\"";
  int hour = 0, minute = 0, month = 0, day = 0, year = 0;
  // Either part failing to parse gives "not readable" without a range check. The raw quoted
  // strings are always kept in front so the stored bytes stay visible.
  if (!parsePostingTime(time, hour, minute) || !parsePostingDate(date, month, day, year)) {
    return text + " = not readable";
  }
  // Each field is checked against its own fixed range only. A day of 31 passes in any month.
  if (year < 0 || year > 99 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 ||
      hour > 23 || minute < 0 || minute > 59) {
    return text + " = out of range";
  }
  // Worked example: "99" becomes 1999, "80" becomes 1980 and "05" becomes 2005.
  year += year < 80 ? 2000 : 1900;
  return text + printed(" = %04d-%02d-%02d %02d:%02d", year, month, day, hour, minute);
}

bool isNetmailHeader(const HudsonHeader& h) {
  // Any non-zero network field counts, even without the netmail bit. A header whose network fields
  // hold stray values therefore still shows its network lines.
  return (h.attribute & kHudsonNetmail) || h.netAttribute || h.destZone || h.destNet ||
         h.destNode || h.origZone || h.origNet || h.origNode || h.cost;
}

std::string indexText(const HudsonIndexEntry& entry) {
  // A deleted entry prints as "deleted, board 3", and a live one as "12, board 3".
  const std::string number =
      entry.number == kDeletedMessageNumber ? "deleted" : std::to_string(entry.number);
  return number + ", board " + std::to_string(entry.board);
}

// Where the files of the base are: beside the info file, with its
// extension (".FMG" for MSGINFO.FMG, else ".DAT"), or in the directory.
struct BaseFiles {
  std::string directory;  // "" or ending with '/'
  std::string extension = "DAT";
  std::string infoPath;
  std::string name(std::string_view stem) const { return std::string(stem) + "." + extension; }
  std::string path(std::string_view stem) const { return directory + name(stem); }
};

// For a directory, a trailing '/' is added so that path("MSGHDR") yields "dir/MSGHDR.DAT"; an
// empty path stays "" and the names are relative. For a file, infoPath is the given path unchanged
// and the other files are built from upper-case stems in its directory.
BaseFiles locate(const DumpSource& source) {
  BaseFiles files;
  if (source.directory) {
    files.directory = source.path;
    if (!files.directory.empty() && files.directory.back() != '/') files.directory += '/';
    files.infoPath = files.path("MSGINFO");
    return files;
  }
  files.directory = std::string(platform::directoryOf(source.path));
  // Only an info file named MSGINFO.FMG switches every other file of the base to the FMG
  // extension.
  if (platform::wildcardMatch("MSGINFO.FMG", platform::baseNameOf(source.path))) {
    files.extension = "FMG";
  }
  files.infoPath = source.path;
  return files;
}

// One open file of the base with its size.
struct BaseFile {
  std::string name;  // "MSGHDR.DAT"
  platform::File file;
  uint64_t size = 0;
};

// Holds the five open files and the counters for one print. The counters start at zero only on
// construction, so each print needs a fresh printer, as printHudson gives it.
class HudsonPrinter {
 public:
  explicit HudsonPrinter(std::string& out) : out_(out) {}

  platform::Status print(const DumpSource& source) {
    files_ = locate(source);
    // All five files are opened before anything is printed. The first one that fails returns its
    // error naming that file, and the list order decides which missing file is reported.
    for (auto [file, stem, path] : {std::tuple{&info_, "MSGINFO", files_.infoPath},
                                    std::tuple{&headers_, "MSGHDR", files_.path("MSGHDR")},
                                    std::tuple{&index_, "MSGIDX", files_.path("MSGIDX")},
                                    std::tuple{&receivers_, "MSGTOIDX", files_.path("MSGTOIDX")},
                                    std::tuple{&texts_, "MSGTXT", files_.path("MSGTXT")}}) {
      if (platform::Status opened = open(*file, stem, path); !opened.ok()) return opened;
    }
    HudsonInfoBytes infoBytes{};
    // Reads no more than the file holds, so a short MSGINFO is still decoded from the bytes
    // present. printInfo then reports the size difference as damage.
    const size_t infoRead = static_cast<size_t>(std::min<uint64_t>(info_.size, infoBytes.size()));
    if (!info_.file.readExactAt(0, infoBytes.data(), infoRead)) return readError(info_);
    const HudsonInfo info = decodeHudsonInfo(std::span(infoBytes).first(infoRead));
    printInfo(info);
    printFiles();

    for (uint64_t position = 0; position < headerCount_; ++position) {
      // failed_ names whichever of MSGHDR, MSGIDX, MSGTOIDX or MSGTXT the failing read was on.
      // headers_ is the fallback.
      if (!printHeader(position)) return readError(failed_ != nullptr ? *failed_ : headers_);
    }
    out_ += printed("\nHeaders: %llu, deleted %llu\n", static_cast<ull>(headerCount_),
                    static_cast<ull>(deleted_));
    // Must follow the header loop, which is what fills active_ and counted_.
    checkCounts(info);

    // Damage never stops the output. The reason is "damaged at " plus the first damage's text, and
    // a count is added when there was more than one.
    if (damages_ == 0) return {};
    std::string reason = "damaged at " + firstDamage_;
    if (damages_ > 1) reason += printed(" (%zu damaged records in all)", damages_);
    return platform::Error{.reason = reason};
  }

 private:
  platform::Status open(BaseFile& file, std::string_view stem, const std::string& path) {
    // The short name ("MSGHDR.DAT"), not the full path, is what every later error and damage line
    // uses.
    file.name = files_.name(stem);
    platform::FileError fileError = platform::FileError::None;
    file.file = platform::File::open(path, platform::OpenMode{}, &fileError);
    if (!file.file.isOpen()) {
      return platform::Error{.file = file.name, .reason = platform::fileErrorText(fileError)};
    }
    const int64_t size = file.file.size();
    // A negative size means the size query failed, which is reported like a read error.
    if (size < 0) return readError(file);
    file.size = static_cast<uint64_t>(size);
    return {};
  }

  // A read that failed, or came short because the file shrank meanwhile.
  static platform::Error readError(const BaseFile& file) {
    // No recorded error means the read returned fewer bytes than asked for without failing.
    const platform::FileError fileError = file.file.lastError();
    return platform::Error{.file = file.name,
                           .reason = fileError == platform::FileError::None
                                         ? "cut short while reading"
                                         : platform::fileErrorText(fileError)};
  }

  void damaged(const BaseFile& file, uint64_t offset, const std::string& what) {
    const std::string text = file.name + printed(" offset %llu: ", static_cast<ull>(offset)) + what;
    out_ += "Damaged: " + text + "\n";
    // Every damage is printed in place; only the first one's text is kept for the returned reason.
    if (damages_++ == 0) firstDamage_ = text;
  }

  void printInfo(const HudsonInfo& info) {
    out_ += "Hudson message base\n";
    out_ += printed("Lowest: %u\nHighest: %u\nTotal: %u\n", info.lowest, info.highest, info.total);
    for (int board = 1; board <= kHudsonBoards; ++board) {
      const uint16_t active = info.active[board - 1];
      if (active != 0) out_ += printed("Board %d: %u active\n", board, active);
    }
    if (info_.size != kHudsonInfoSize) {
      // The offset is the end of a short file, or the first byte past the record in a long one.
      damaged(
          info_, std::min<uint64_t>(info_.size, kHudsonInfoSize),
          printed("%llu bytes, the record has %zu", static_cast<ull>(info_.size), kHudsonInfoSize));
    }
  }

  // The record counts of the four files; each file must hold whole records,
  // and the index files one entry per header.
  void printFiles() {
    // Integer division drops a partial trailing record. The remainder is reported below as damage
    // at the end of the last whole record.
    headerCount_ = headers_.size / kHudsonHeaderSize;
    textCount_ = texts_.size / kHudsonTextRecordSize;
    indexCount_ = index_.size / kHudsonIndexSize;
    receiverCount_ = receivers_.size / kHudsonReceiverSize;
    out_ += "\n" + headers_.name + ": " + countText(headerCount_, "header", "headers") + "\n";
    if (const uint64_t rest = headers_.size % kHudsonHeaderSize; rest != 0) {
      damaged(headers_, headerCount_ * kHudsonHeaderSize,
              printed("%llu bytes after the last whole header", static_cast<ull>(rest)));
    }
    for (BaseFile* file : {&index_, &receivers_}) {
      const size_t recordSize = file == &index_ ? kHudsonIndexSize : kHudsonReceiverSize;
      out_ += file->name + ": " + countText(file->size / recordSize, "entry", "entries") + "\n";
      // Example: with 10 headers and an index holding 9 entries, the damage is reported at the
      // index file's end, saying that 10 headers need 10 entries' worth of bytes.
      const uint64_t expected = headerCount_ * recordSize;
      if (file->size != expected) {
        damaged(*file, std::min(file->size, expected),
                printed("%llu bytes, ", static_cast<ull>(file->size)) +
                    countText(headerCount_, "header needs ", "headers need ") +
                    std::to_string(expected));
      }
    }
    out_ += texts_.name + ": " + countText(textCount_, "text record", "text records") + "\n";
    if (const uint64_t rest = texts_.size % kHudsonTextRecordSize; rest != 0) {
      damaged(texts_, textCount_ * kHudsonTextRecordSize,
              printed("%llu bytes after the last whole text record", static_cast<ull>(rest)));
    }
  }

  // A length-prefixed field of the header at offset, shown; a length byte
  // beyond the field is damage.
  void fieldLine(const char* label, const char* name, uint64_t headerOffset, size_t fieldOffset,
                 std::span<const uint8_t> field) {
    out_ += std::string(label) + ": " + shownBytes(pascalText(field)) + "\n";
    // The first byte is the stored length and the field holds size - 1 characters. A 36-byte field
    // with a length byte of 40 is damage, yet the line above has already printed what pascalText
    // makes of it.
    if (field[0] > field.size() - 1) {
      damaged(
          headers_, headerOffset + fieldOffset,
          printed("%s of %u characters, the field holds %zu", name, field[0], field.size() - 1));
    }
  }

  void printSubjectTail(const HudsonHeader& h) {
    // A subject longer than kSubjectTailMaxLength gets no tail line at all.
    if (h.subject[0] > kSubjectTailMaxLength) return;
    const SubjectTail tail = subjectTailOf(h);
    // A tail equal to the default-constructed one counts as absent.
    if (tail == SubjectTail{}) {
      out_ += "Subject tail: none\n";
      return;
    }
    // Recomputes only the CRC from the subject, using zero dates, and compares it with the stored
    // one. That is separate from the whole-tail check reported as valid or wrong.
    const bool crcMatches =
        makeSubjectTail(pascalText(h.subject), 0, 0).subjectCrc == tail.subjectCrc;
    out_ += printed("Subject tail: CRC %08X (%s), message date ", tail.subjectCrc,
                    crcMatches ? "the subject's" : "not the subject's") +
            timeText(tail.messageDate) + ", run start " + timeText(tail.runStart) +
            (hasValidSubjectTail(h) ? ", check valid\n" : ", check wrong\n");
  }

  // False on a read error (failed_ names the file).
  bool printHeader(uint64_t position) {
    // position is 0-based but printed 1-based, so the first header prints as "Header 1 at offset
    // 0".
    const uint64_t offset = position * kHudsonHeaderSize;
    std::array<uint8_t, kHudsonHeaderSize> bytes;
    if (!headers_.file.readExactAt(offset, bytes.data(), bytes.size())) {
      failed_ = &headers_;
      return false;
    }
    const HudsonHeader h = decodeHudsonHeader(bytes);
    // Deleted headers count only in deleted_. An active header with a board outside
    // 1..kHudsonBoards counts toward active_ but toward no board, which checkCounts then reports
    // as a mismatch.
    const bool deleted = (h.attribute & kHudsonDeleted) != 0;
    const bool boardValid = h.board >= 1 && h.board <= kHudsonBoards;
    if (deleted) {
      ++deleted_;
    } else {
      ++active_;
      if (boardValid) ++counted_[h.board - 1];
    }

    out_ += printed("\nHeader %llu at offset %llu\n", static_cast<ull>(position + 1),
                    static_cast<ull>(offset));
    out_ += printed("Number: %u\nBoard: %u\n", h.number, h.board);
    if (!boardValid) {
      // Damage offsets point at the field inside MSGHDR: the record's offset plus the field's
      // offset in HudsonHeader.
      damaged(headers_, offset + offsetof(HudsonHeader, board),
              printed("board %u is not one of 1..%d", h.board, kHudsonBoards));
    }
    out_ += "Attribute: " + bitsText(h.attribute, kMessageAttributes) + "\n";
    if (isNetmailHeader(h)) {
      out_ += "Network attribute: " + bitsText(h.netAttribute, kNetworkAttributes) + "\n";
      out_ += "Origin: " + formatAddress({h.origZone, h.origNet, h.origNode, 0}) + "\n";
      out_ += "Destination: " + formatAddress({h.destZone, h.destNet, h.destNode, 0}) + "\n";
      out_ += printed("Cost: %u\n", h.cost);
    }
    fieldLine("From", "sender", offset, offsetof(HudsonHeader, sender), h.sender);
    fieldLine("To", "receiver", offset, offsetof(HudsonHeader, receiver), h.receiver);
    fieldLine("Subject", "subject", offset, offsetof(HudsonHeader, subject), h.subject);
    out_ += "Date: " + postingText(h) + "\n";
    // Only one damage line is given for both fields. When both are too long, the time's offset is
    // the one reported.
    if (h.date[0] > sizeof h.date - 1 || h.time[0] > sizeof h.time - 1) {
      damaged(headers_,
              offset + (h.time[0] > sizeof h.time - 1 ? offsetof(HudsonHeader, time)
                                                      : offsetof(HudsonHeader, date)),
              "posting date or time longer than its field");
    }
    out_ +=
        printed("Reply to: %u\nSee also: %u\nTimes read: %u\n", h.replyTo, h.seeAlso, h.timesRead);
    // A false return from here or from printText means failed_ is already set by the callee.
    if (!printIndexEntries(position, h, deleted)) return false;
    printSubjectTail(h);
    return printText(offset, h);
  }

  // The MSGIDX and MSGTOIDX entries at the header's position, which must
  // agree with it. False on a read error.
  bool printIndexEntries(uint64_t position, const HudsonHeader& h, bool deleted) {
    // An entry beyond the last whole index record prints as "missing". printFiles has already
    // reported the size mismatch.
    if (position < indexCount_) {
      std::array<uint8_t, kHudsonIndexSize> bytes;
      const uint64_t at = position * kHudsonIndexSize;
      if (!index_.file.readExactAt(at, bytes.data(), bytes.size())) {
        failed_ = &index_;
        return false;
      }
      const HudsonIndexEntry entry = decodeHudsonIndex(bytes);
      out_ += "Index: " + indexText(entry) + "\n";
      // A deleted header expects kDeletedMessageNumber with its own board. A live one expects its
      // number and board.
      const HudsonIndexEntry expected{deleted ? kDeletedMessageNumber : h.number, h.board};
      if (entry != expected) {
        damaged(index_, at,
                "holds (" + indexText(entry) + ") for " +
                    (deleted ? std::string("a deleted message") : printed("message %u", h.number)) +
                    printed(" on board %u", h.board));
      }
    } else {
      out_ += "Index: missing\n";
    }
    if (position < receiverCount_) {
      std::array<uint8_t, kHudsonReceiverSize> bytes;
      const uint64_t at = position * kHudsonReceiverSize;
      if (!receivers_.file.readExactAt(at, bytes.data(), bytes.size())) {
        failed_ = &receivers_;
        return false;
      }
      const std::string_view name = pascalText(bytes);
      out_ += "Receiver index: " + shownBytes(name) + "\n";
      // A deleted header expects kDeletedReceiver instead of its receiver's name.
      const std::string_view expected = deleted ? kDeletedReceiver : pascalText(h.receiver);
      if (name != expected) {
        damaged(receivers_, at,
                "holds \"" + shownBytes(name) + "\" for " +
                    (deleted ? std::string("a deleted message")
                             : "the receiver \"" + shownBytes(expected) + "\""));
      }
    } else {
      out_ += "Receiver index: missing\n";
    }
    return true;
  }

  // The text records of the header, which must lie inside MSGTXT. False on
  // a read error.
  bool printText(uint64_t headerOffset, const HudsonHeader& h) {
    out_ += printed("Text records: %u from record %u (offset %llu)", h.textCount, h.firstText,
                    static_cast<ull>(uint64_t{h.firstText} * kHudsonTextRecordSize));
    // This is only a note; the records are still read and printed.
    if (h.textCount >= kHudsonMaxReadRecords) out_ += ", too many for the scan";
    out_ += "\n";
    // Example: firstText 10 and textCount 3 in a MSGTXT of 12 records give an end of 13, so "text
    // records 10..12 lie past the end" is reported and the header returns true without reading any
    // text.
    const uint64_t end = uint64_t{h.firstText} + h.textCount;
    // A header with no text records is never out of range, whatever firstText holds.
    if (h.textCount > 0 && end > textCount_) {
      const std::string which = h.textCount == 1 ? printed("text record %u lies", h.firstText)
                                                 : printed("text records %u..%llu lie", h.firstText,
                                                           static_cast<ull>(end - 1));
      damaged(headers_, headerOffset + offsetof(HudsonHeader, firstText),
              which + " past the end of " + texts_.name + " (" +
                  countText(textCount_, "record", "records") + ")");
      return true;
    }
    std::vector<uint8_t> records(size_t{h.textCount} * kHudsonTextRecordSize);
    // All of the header's records are fetched in one read. A count of zero skips the read and
    // appends empty text.
    if (!records.empty() && !texts_.file.readExactAt(uint64_t{h.firstText} * kHudsonTextRecordSize,
                                                     records.data(), records.size())) {
      failed_ = &texts_;
      return false;
    }
    std::string text;
    for (size_t at = 0; at < records.size(); at += kHudsonTextRecordSize) {
      // Each record contributes only its length-prefixed text, so padding after the length is
      // dropped. The records are joined with no separator.
      text += pascalText(std::span(records).subspan(at, kHudsonTextRecordSize));
    }
    appendMessageText(out_, text);
    return true;
  }

  // MSGINFO's counts against the headers that are not deleted.
  void checkCounts(const HudsonInfo& info) {
    if (info.total != active_) {
      damaged(info_, offsetof(HudsonInfo, total),
              printed("total %u, the headers hold %llu active messages", info.total,
                      static_cast<ull>(active_)));
    }
    for (int board = 1; board <= kHudsonBoards; ++board) {
      if (info.active[board - 1] == counted_[board - 1]) continue;
      // Each board's active count is 2 bytes, so board n's damage offset is the active array's
      // offset plus 2 × (n − 1).
      damaged(info_, offsetof(HudsonInfo, active) + 2 * (board - 1),
              printed("board %d counts %u active messages, the headers %llu", board,
                      info.active[board - 1], static_cast<ull>(counted_[board - 1])));
    }
  }

  // Refers to the caller's string; everything printed is appended to it.
  std::string& out_;
  BaseFiles files_;
  BaseFile info_, headers_, index_, receivers_, texts_;
  // Points at one of the five member files, or is null when no read failed.
  const BaseFile* failed_ = nullptr;
  uint64_t headerCount_ = 0, textCount_ = 0, indexCount_ = 0, receiverCount_ = 0;
  uint64_t active_ = 0, deleted_ = 0;
  std::array<uint64_t, kHudsonBoards> counted_{};
  size_t damages_ = 0;
  std::string firstDamage_;
};

}  // namespace

// For a directory, the match is strong when MSGHDR.DAT or MSGINFO.DAT exists in it. A file must be
// exactly one info record long; MSGHDR beside it makes the match strong. Otherwise the match is
// weak when the total equals the sum of the board counts: counts 5 and 7 with a total of 12 match,
// a total of 13 does not.
DumpMatch recogniseHudson(const DumpSource& source) {
  const BaseFiles files = locate(source);
  const bool headers = platform::fileExists(files.path("MSGHDR"));
  if (source.directory) {
    return headers || platform::fileExists(files.infoPath) ? DumpMatch::kStrong : DumpMatch::kNo;
  }
  // Checking the head size as well makes sure decodeHudsonInfo below gets the whole record.
  if (source.size != kHudsonInfoSize || source.head.size() != kHudsonInfoSize) {
    return DumpMatch::kNo;
  }
  if (headers) return DumpMatch::kStrong;
  const HudsonInfo info = decodeHudsonInfo(source.head);
  uint64_t sum = 0;
  // Summed in 64 bits so the 16-bit counts cannot overflow.
  for (const uint16_t active : info.active) sum += active;
  return sum == info.total ? DumpMatch::kWeak : DumpMatch::kNo;
}

platform::Status printHudson(const DumpSource& source, std::string& out) {
  HudsonPrinter printer(out);
  return printer.print(source);
}

}  // namespace norva::dump
