/*
 * Prints a JAM message base and reports damage found in it. load reads the header, text and index
 * files whole, plus the last-read file when one exists. print then shows the header info block,
 * resolves each index record to its message header, subfields and text, and finishes with the
 * last-read records. Damage is printed as found, and the first damage, kept in firstDamage_,
 * becomes printJam's error after the full output. jamHeaderFileFor maps a path to its base's
 * header file.
 */
#include "dump/dump_jam.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <span>
#include <vector>

#include "common/byte_reader.h"
#include "dump/dump_text.h"
#include "msgbase/jam_format.h"
#include "platform/ascii_case.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/names.h"

namespace norva::dump {
namespace {

std::string printed(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Same 512-byte formatting helper as the other dump modules; longer output is cut short.
std::string printed(const char* fmt, ...) {
  char line[512];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(line, sizeof line, fmt, args);
  va_end(args);
  return line;
}

constexpr std::string_view kExtensions[] = {kJamHeaderExtension, kJamTextExtension,
                                            kJamIndexExtension, kJamLastReadExtension};

// The base path of a file of the base: the path without its JAM extension.
std::string stemOf(std::string_view path) {
  // Extensions are compared ignoring ASCII case, so "mail/BASE.JDX" and "mail/base.jdx" both give
  // their path minus the last four characters.
  for (std::string_view extension : kExtensions) {
    if (platform::endsWithIgnoringAsciiCase(path, extension)) {
      return std::string(path.substr(0, path.size() - extension.size()));
    }
  }
  return std::string(path);
}

// Attribute bits of the published JAM format, lowest first.
constexpr const char* kAttributeNames[32] = {
    "Local",     "InTransit", "Private",    "Read",       "Sent",    "KillSent",    "ArchiveSent",
    "Hold",      "Crash",     "Immediate",  "Direct",     "Gate",    "FileRequest", "FileAttach",
    "TruncFile", "KillFile",  "ReceiptReq", "ConfirmReq", "Orphan",  "Encrypt",     "Compress",
    "Escaped",   "FPU",       "TypeLocal",  "TypeEcho",   "TypeNet", nullptr,       nullptr,
    nullptr,     "NoDisp",    "Locked",     "Deleted"};

std::string jamAttributeText(uint32_t attribute) {
  std::string out = printed("%08" PRIX32, attribute);
  std::string names;
  for (int bit = 0; bit < 32; ++bit) {
    // Bits 26 to 28 have no name and show only in the hex, as does any set bit when none has a
    // name.
    if ((attribute & (uint32_t{1} << bit)) == 0 || kAttributeNames[bit] == nullptr) continue;
    if (!names.empty()) names += ' ';
    names += kAttributeNames[bit];
  }
  if (!names.empty()) out += " (" + names + ")";
  return out;
}

const char* subfieldName(uint16_t id) {
  switch (id) {
    case 0:
      return "OADDRESS";
    case 1:
      return "DADDRESS";
    case 2:
      return "SENDERNAME";
    case 3:
      return "RECEIVERNAME";
    case 4:
      return "MSGID";
    case 5:
      return "REPLYID";
    case 6:
      return "SUBJECT";
    case 7:
      return "PID";
    case 8:
      return "TRACE";
    case 9:
      return "ENCLOSEDFILE";
    case 10:
      return "ENCLOSEDFILEWALIAS";
    case 11:
      return "ENCLOSEDFREQ";
    case 12:
      return "ENCLOSEDFILEWCARD";
    case 13:
      return "ENCLOSEDINDIRECTFILE";
    case 1000:
      return "EMBINDAT";
    case 2000:
      return "FTSKLUDGE";
    case 2001:
      return "SEENBY2D";
    case 2002:
      return "PATH2D";
    case 2003:
      return "FLAGS";
    case 2004:
      return "TZUTCINFO";
    // Unlisted ids still print their number in front of "unknown".
    default:
      return "unknown";
  }
}

// A JAM date as "2001-09-09 01:46:40"; 0 as "0".
std::string jamDateText(uint32_t date) {
  // Zero is printed as "0" rather than converted.
  if (date == 0) return "0";
  const platform::LocalTime t = fromJamTime(date);
  return printed("%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                 t.second);
}

std::string crcText(uint32_t crc) {
  // kJamNoCrc is shown with "(none)" so it is not read as a real CRC.
  return crc == kJamNoCrc ? std::string("FFFFFFFF (none)") : printed("%08" PRIX32, crc);
}

std::span<const uint8_t> bytesOf(const std::string& bytes) {
  return {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()};
}

// The files of one base and the damage found in them.
class JamDump {
 public:
  JamDump(std::string& out) : out_(out) {}

  platform::Status load(const std::string& headerPath);
  void print();
  const std::string& firstDamage() const { return firstDamage_; }

 private:
  void damage(const std::string& name, uint64_t offset, const std::string& what) {
    const std::string text = printed("%s offset %" PRIu64 ": ", name.c_str(), offset) + what;
    out_ += "Damaged: " + text + "\n";
    // Only the first damage is kept, with its "damaged at " prefix. An empty firstDamage_ is how
    // printJam tells that there was no damage.
    if (firstDamage_.empty()) firstDamage_ = "damaged at " + text;
  }
  void printHeaderInfo(const JamHeaderInfo& info);
  // One message of the index; true when it is not deleted.
  void printMessage(uint64_t position, const JamHeaderInfo& info, int& active, int& deleted,
                    int& empty);
  void printSubfields(uint64_t offset, std::string_view area);
  void printLastRead();

  std::string& out_;
  // The whole contents of the header, text, index and last-read files, held as bytes.
  std::string jhr_, jdt_, jdx_, jlr_;
  std::string jhrName_, jdtName_, jdxName_, jlrName_;
  bool hasLastRead_ = false;
  std::string firstDamage_;
};

// The other names are built from the stem of the given path. findExisting may then replace each
// with the name actually found. A failure to read any of the three required files ends load with
// that file's name.
platform::Status JamDump::load(const std::string& headerPath) {
  const std::string stem = stemOf(headerPath);
  jhrName_ = headerPath;
  jdtName_ = stem + std::string(kJamTextExtension);
  jdxName_ = stem + std::string(kJamIndexExtension);
  jlrName_ = stem + std::string(kJamLastReadExtension);
  for (auto [name, bytes] :
       {std::pair{&jhrName_, &jhr_}, std::pair{&jdtName_, &jdt_}, std::pair{&jdxName_, &jdx_}}) {
    if (const auto found = platform::findExisting(*name)) *name = *found;
    platform::FileError fileError = platform::FileError::None;
    if (!platform::readWholeFile(*name, *bytes, &fileError)) {
      return platform::Error{.file = *name, .reason = platform::fileErrorText(fileError)};
    }
  }
  // The last-read file is optional. A failed read only leaves hasLastRead_ false, and print then
  // reports "no file".
  if (const auto found = platform::findExisting(jlrName_)) {
    jlrName_ = *found;
    hasLastRead_ = platform::readWholeFile(jlrName_, jlr_);
  }
  return {};
}

void JamDump::printHeaderInfo(const JamHeaderInfo& info) {
  out_ += "Header info block\n";
  out_ += "Created: " + jamDateText(info.dateCreated) + "\n";
  out_ += printed("Modification counter: %" PRIu32 "\n", info.modCounter);
  out_ += printed("Active messages: %" PRIu32 "\n", info.activeMsgs);
  out_ += "Password CRC: " + crcText(info.passwordCrc) + "\n";
  out_ += printed("Base message number: %" PRIu32 "\n", info.baseMsgNum);
  size_t notZero = 0;
  for (uint8_t b : info.reserved) notZero += b != 0;
  out_ += notZero == 0 ? std::string("Reserved bytes: all zero\n")
                       : printed("Reserved bytes: %zu not zero\n", notZero);
}

// offset is where the area begins in the header file, so damage offsets are file offsets. Each
// subfield is an id, a reserved word, a 32-bit length and its data. Printing stops at the first
// damaged subfield.
void JamDump::printSubfields(uint64_t offset, std::string_view area) {
  out_ += printed("Subfields: %zu bytes\n", area.size());
  ByteReader reader(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(area.data()), area.size()));
  while (!reader.atEnd()) {
    const size_t at = reader.position();
    const size_t left = reader.remaining();
    if (left < kJamSubfieldHeadSize) {
      damage(jhrName_, offset + at, printed("%zu bytes after the last subfield", left));
      return;
    }
    const uint16_t id = reader.readLe16();
    reader.skip(2);  // reserved word
    const uint32_t length = reader.readLe32();
    const std::string_view data = reader.readChars(length);
    // readChars past the end of the area leaves the reader not ok, so a length larger than what is
    // left is caught here.
    if (!reader.ok()) {
      damage(
          jhrName_, offset + at,
          printed("subfield %u of %" PRIu32 " bytes reaches beyond the subfield area", id, length));
      return;
    }
    out_ += printed("  %u %s: ", id, subfieldName(id)) + shownBytes(data) + "\n";
  }
}

void JamDump::printMessage(uint64_t position, const JamHeaderInfo& info, int& active, int& deleted,
                           int& empty) {
  const uint64_t indexOffset = position * kJamIndexRecordSize;
  // The caller passes only positions below the count of whole index records, so a full record is
  // always available here.
  const JamIndexRecord record =
      decodeJamIndexRecord(bytesOf(jdx_).subspan(indexOffset).first<kJamIndexRecordSize>());
  // Computed in 64 bits, so a base number near the 32-bit limit plus the position cannot wrap.
  const uint64_t number = uint64_t{info.baseMsgNum} + position;
  out_ += printed("\nMessage %" PRIu64 "\n", number);
  if (record.headerOffset == kJamNoMessage) {
    out_ += printed("Index record at offset %" PRIu64 ": no message\n", indexOffset);
    // Such positions count as "numbers without a message", not as active or deleted.
    ++empty;
    return;
  }
  out_ +=
      printed("Index record at offset %" PRIu64 ": receiver CRC %s, header at offset %" PRIu32 "\n",
              indexOffset, crcText(record.receiverCrc).c_str(), record.headerOffset);
  const uint64_t offset = record.headerOffset;
  // The header must begin after the info block and leave room for a whole message header. The
  // damage is reported at the header offset field, 4 bytes into the index record.
  if (offset < kJamHeaderInfoSize || offset + kJamMessageHeaderSize > jhr_.size()) {
    damage(jdxName_, indexOffset + 4,
           printed("header offset %" PRIu64 " outside the headers of %s (%zu bytes)", offset,
                   jhrName_.c_str(), jhr_.size()));
    return;
  }
  const JamMessageHeader h =
      decodeJamMessageHeader(bytesOf(jhr_).subspan(offset).first<kJamMessageHeaderSize>());
  // A header without the signature counts as neither active nor deleted.
  if (!hasJamSignature(h.signature)) {
    damage(jhrName_, offset, "no JAM signature");
    return;
  }
  if (h.attribute & kJamDeleted) {
    ++deleted;
  } else {
    ++active;
  }
  out_ += printed("Revision: %u\n", h.revision);
  out_ += "Attributes: " + jamAttributeText(h.attribute) + "\n";
  out_ += printed("Attributes 2: %08" PRIX32 "\n", h.attribute2);
  // A mismatch is reported, but the message is still printed in full.
  if (h.messageNumber != number) {
    damage(jhrName_, offset + offsetof(JamMessageHeader, messageNumber),
           printed("message number %" PRIu32 " in the header", h.messageNumber));
  }
  out_ += "Written: " + jamDateText(h.dateWritten) + "\n";
  out_ += "Received: " + jamDateText(h.dateReceived) + "\n";
  out_ += "Processed: " + jamDateText(h.dateProcessed) + "\n";
  out_ += printed("Times read: %" PRIu32 "\n", h.timesRead);
  out_ += "MSGID CRC: " + crcText(h.msgIdCrc) + "\n";
  out_ += "REPLY CRC: " + crcText(h.replyCrc) + "\n";
  out_ += printed("Reply to: %" PRIu32 ", first reply: %" PRIu32 ", next reply: %" PRIu32 "\n",
                  h.replyTo, h.firstReply, h.nextReply);
  out_ += "Password CRC: " + crcText(h.passwordCrc) + "\n";
  out_ += printed("Cost: %" PRIu32 "\n", h.cost);

  const uint64_t areaOffset = offset + kJamMessageHeaderSize;
  // The check above keeps areaOffset within jhr_, so this subtraction cannot wrap.
  if (h.subfieldLength > jhr_.size() - areaOffset) {
    damage(jhrName_, offset + offsetof(JamMessageHeader, subfieldLength),
           printed("subfield area of %" PRIu32 " bytes reaches beyond the end (%zu bytes)",
                   h.subfieldLength, jhr_.size()));
  } else {
    printSubfields(areaOffset, std::string_view(jhr_).substr(areaOffset, h.subfieldLength));
  }

  out_ += printed("Text offset: %" PRIu32 "\n", h.textOffset);
  // Summed in 64 bits. Text reaching past the text file is reported and not printed.
  if (uint64_t{h.textOffset} + h.textLength > jdt_.size()) {
    damage(jhrName_, offset + offsetof(JamMessageHeader, textOffset),
           printed("text of %" PRIu32 " bytes at %" PRIu32 " reaches beyond %s (%zu bytes)",
                   h.textLength, h.textOffset, jdtName_.c_str(), jdt_.size()));
    return;
  }
  appendMessageText(out_, std::string_view(jdt_).substr(h.textOffset, h.textLength));
}

void JamDump::printLastRead() {
  if (!hasLastRead_) {
    out_ += "\nLast-read records: no file\n";
    return;
  }
  // Trailing bytes that make no whole record are left out of the loop and reported after it.
  const size_t count = jlr_.size() / kJamLastReadSize;
  out_ += printed("\nLast-read records: %zu\n", count);
  for (size_t i = 0; i < count; ++i) {
    const JamLastRead r =
        decodeJamLastRead(bytesOf(jlr_).subspan(i * kJamLastReadSize).first<kJamLastReadSize>());
    out_ += printed("  user CRC %08" PRIX32 ", user id %" PRIu32 ": last read %" PRIu32
                    ", highest read %" PRIu32 "\n",
                    r.userCrc, r.userId, r.lastRead, r.highRead);
  }
  if (jlr_.size() % kJamLastReadSize != 0) {
    damage(jlrName_, count * kJamLastReadSize,
           printed("%zu bytes after the last whole record", jlr_.size() % kJamLastReadSize));
  }
}

void JamDump::print() {
  out_ += "JAM message base " + stemOf(jhrName_) + "\n";
  // Without a whole info block, nothing else can be read, so the dump stops after this damage.
  if (jhr_.size() < kJamHeaderInfoSize) {
    damage(jhrName_, jhr_.size(), "the header info block is cut short");
    return;
  }
  const JamHeaderInfo info = decodeJamHeaderInfo(bytesOf(jhr_).first<kJamHeaderInfoSize>());
  if (!hasJamSignature(info.signature)) {
    damage(jhrName_, 0, "no JAM signature");
    return;
  }
  printHeaderInfo(info);
  const uint64_t records = jdx_.size() / kJamIndexRecordSize;
  out_ += printed("Index records: %" PRIu64 "\n", records);
  int active = 0, deleted = 0, empty = 0;
  for (uint64_t position = 0; position < records; ++position) {
    printMessage(position, info, active, deleted, empty);
  }
  // Reported only after the messages, at the first byte past the last whole record.
  if (jdx_.size() % kJamIndexRecordSize != 0) {
    damage(jdxName_, records * kJamIndexRecordSize,
           printed("%zu bytes after the last whole record", jdx_.size() % kJamIndexRecordSize));
  }
  out_ += printed("\nMessages: %d active, %d deleted, %d numbers without a message\n", active,
                  deleted, empty);
  printLastRead();
}

}  // namespace

// A path to another file of the base gives the header file beside it; a bare stem that is neither
// a file nor a directory gives the stem plus the header extension. The result is empty for a
// header file path itself, for an existing non-JAM path, and when no such header file exists.
std::string jamHeaderFileFor(std::string_view path) {
  const std::string stem = stemOf(path);
  std::string header;
  if (stem.size() != path.size()) {
    // A file of the base: its ".jhr" stands for it.
    if (platform::endsWithIgnoringAsciiCase(path, kJamHeaderExtension)) return {};
    header = stem + std::string(kJamHeaderExtension);
  } else {
    if (platform::fileExists(path) || platform::directoryExists(path)) return {};
    header = std::string(path) + std::string(kJamHeaderExtension);
  }
  const auto found = platform::findExisting(header);
  return found && platform::fileExists(*found) ? *found : std::string();
}

DumpMatch recogniseJam(const DumpSource& source) {
  // Needs at least the 4 signature bytes. The match is strong only when the file is long enough
  // for the whole info block.
  if (source.head.size() < 4 || !hasJamSignature(source.head.data())) return DumpMatch::kNo;
  return source.size >= kJamHeaderInfoSize ? DumpMatch::kStrong : DumpMatch::kWeak;
}

platform::Status printJam(const DumpSource& source, std::string& out) {
  JamDump dump(out);
  // A load failure returns its file-named error before anything is printed. After that, damage is
  // returned only once the whole base has been printed.
  if (platform::Status loaded = dump.load(source.path); !loaded.ok()) return loaded;
  dump.print();
  if (!dump.firstDamage().empty()) {
    return platform::Error{.reason = dump.firstDamage()};
  }
  return {};
}

}  // namespace norva::dump
