#include "mailproc/packet/packet_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "common/config.h"
#include "common/console.h"
#include "common/log.h"
#include "common/node_record.h"
#include "common/run.h"
#include "mailproc/exit_codes.h"
#include "mailproc/packet/packet_date.h"
#include "mailproc/tables/node_table.h"
#include "platform/ascii_case.h"
#include "platform/names.h"

namespace norva {
namespace {

// The most bytes that the fields before the text can take: six words, the
// date with its NUL, a skipped control byte, two names and the subject.
constexpr size_t kMessageHeaderRun =
    kPackedMessageWordsSize + kPacketDateLimit + 1 + 2 * kPacketNameLimit + kPacketSubjectLimit;
static_assert(kMessageHeaderRun < kPacketBufferSize);

// A date text shorter than this is followed by a stray control byte in the
// packets of some old programs.
constexpr size_t kFullDateLength = 19;

// Passwords never go into the log in clear: a wrong password may be the
// right one in another case, or one meant for another link.
constexpr char kPasswordMask[] = "********";

std::string_view maskedPassword(std::string_view password) {
  return password.empty() ? std::string_view() : std::string_view(kPasswordMask);
}

// Copies a NUL-terminated string of at most limit bytes (with its NUL) from
// data[at..size) into field, zero-filling the rest; advances at past the
// NUL. False when no NUL comes within the limit.
template <size_t N>
bool takeString(const uint8_t* data, size_t size, size_t& at, size_t limit, char (&field)[N]) {
  static_assert(N > 0);
  const size_t window = std::min({limit, size - at, N});
  const void* nul = std::memchr(data + at, 0, window);
  if (nul == nullptr) return false;
  const size_t length = static_cast<size_t>(static_cast<const uint8_t*>(nul) - (data + at));
  std::memcpy(field, data + at, length);
  std::memset(field + length, 0, N - length);
  at += length + 1;
  return true;
}

void makeRunBuffer(PacketReader& reader) {
  if (reader.hasBuffer()) return;
  try {
    reader.makeBuffer();
  } catch (const std::bad_alloc&) {
    logWriteAndEnd(kPacketBufferMemoryText, kLogAlways, kExitMemory);
  }
}

// Moves a refused packet out of the "*.PKT" search under the first free
// name of its pattern (packetAsideNames), so that an earlier packet of the
// same name that was set aside is never replaced and a second one is still
// taken out of the search. Returns the name taken (without the directory),
// "" when the packet stays where it is (logged).
std::string setAside(std::string_view path, std::string_view extension) {
  const std::string stem = renamedPacketPath(path, "");
  const std::string taken = setPacketAside(path, packetAsideNames(stem, extension));
  return taken.empty() ? std::string() : std::string(platform::baseNameOf(taken));
}

}  // namespace

std::vector<std::string> packetAsideNames(std::string_view stem, std::string_view extension) {
  std::vector<std::string> names;
  const std::string base(stem);
  const std::string ext(extension);
  names.push_back(base + ext);
  for (char digit = '0'; digit <= '9'; ++digit) names.push_back(base + ext.substr(0, 2) + digit);
  for (int number = 0; number < 100; ++number) {
    names.push_back(base + ext.substr(0, 1) + static_cast<char>('0' + number / 10) +
                    static_cast<char>('0' + number % 10));
  }
  return names;
}

std::string setPacketAside(std::string_view path, std::span<const std::string> targets) {
  int err = 0;
  for (const std::string& target : targets) {
    if (platform::renameFileNoReplace(path, target)) return target;
    err = errno;
    if (err != EEXIST) {
      logWrite(format("Can't rename %s to %s: %s", shownText(path).c_str(),
                      shownText(target).c_str(), std::strerror(err)),
               kLogAlways);
      return {};
    }
  }
  const std::string first = targets.empty() ? std::string() : targets.front();
  const std::string last = targets.empty() ? std::string() : targets.back();
  logWrite(format("Can't rename %s to %s: files set aside earlier take every name from %s to %s",
                  shownText(path).c_str(), shownText(first).c_str(),
                  shownText(platform::baseNameOf(first)).c_str(),
                  shownText(platform::baseNameOf(last)).c_str()),
           kLogAlways);
  return {};
}

std::string renamedPacketPath(std::string_view path, std::string_view extension) {
  std::string target(path);
  const size_t keep = target.size() >= 3 ? target.size() - 3 : 0;
  target.resize(keep);
  target += extension;
  return target;
}

PacketReader::PacketReader(MailTables& tables) : tables_(tables) {}

PacketReader::~PacketReader() = default;

void PacketReader::makeBuffer() {
  if (!buffer_) buffer_ = std::make_unique_for_overwrite<uint8_t[]>(kPacketBufferSize);
}

void PacketReader::releaseBuffer() {
  close();
  buffer_.reset();
  endOfFile_ = false;
  readFailed_ = false;
  info_ = PacketInfo{};
}

void PacketReader::close() {
  if (file_.isOpen()) (void)file_.close();
  pos_ = 0;
  fill_ = 0;
  endOfFile_ = true;
}

int PacketReader::open(std::string_view path, bool fromLocalDirectory) {
  makeBuffer();
  close();
  info_ = PacketInfo{};
  info_.fromLocalDirectory = fromLocalDirectory;
  endOfFile_ = false;
  readFailed_ = false;

  platform::OpenMode mode;
  mode.access = platform::Access::Read;
  mode.share = platform::Share::DenyNone;
  mode.create = platform::Create::OpenExisting;
  platform::FileError error = platform::FileError::None;
  file_ = platform::File::open(path, mode, &error);
  if (!file_.isOpen()) {
    logWrite(
        format("Can't open packet %s: %s", shownText(path).c_str(), platform::fileErrorText(error)),
        kLogAlways);
    return kPacketCannotOpen;
  }

  uint8_t raw[kPacketHeaderSize];
  // A read error shows as a header cut short.
  const size_t got = file_.readUpTo(raw, sizeof raw).count;
  if (got < sizeof raw) {
    close();
    const std::string taken = setAside(path, "ERR");
    info_.setAsideAs = taken;
    logWrite(format("Damaged packet %s: header is %zu bytes, expected %zu%s%s",
                    shownText(path).c_str(), got, sizeof raw, taken.empty() ? "" : "; renamed to ",
                    taken.empty() ? "" : shownText(taken).c_str()),
             kLogAlways);
    return kPacketCannotOpen;
  }

  const PacketHeader header = decodePacketHeader(raw);
  const PacketIdentity id = identifyPacket(header);
  info_.variant = id.variant;
  info_.kind = id.kind;
  info_.productCode = id.productCode;
  info_.revisionMajor = id.revisionMajor;
  info_.revisionMinor = id.revisionMinor;

  Run& r = run();
  const AkaTable akas(r.config.akaList);
  int aka = findPacketAka(id, akas);
  info_.origin = id.origin;
  info_.destination = id.destination;
  fromFakenetForm(info_.origin, akas);
  fromFakenetForm(info_.destination, akas);
  if (aka < 0) {
    if ((r.config.mailOptions & kMailCheckPktDest) != 0 && !fromLocalDirectory) {
      close();
      info_.setAsideAs = setAside(path, "DST");
      return kPacketNotForUs;
    }
    aka = 0;
  }
  info_.aka = aka;

  NodeRecord& node = findNodeForUpdate(tables_, info_.origin);
  const size_t passwordLength = strnlen(header.password, sizeof header.password);
  info_.passwordState = passwordLength != 0 ? kPacketPasswordPresent : kPacketNoPassword;
  if ((node.options & kNodeIgnorePwd) == 0 && !fromLocalDirectory) {
    char upper[sizeof header.password];
    for (size_t i = 0; i < passwordLength; ++i) upper[i] = platform::asciiUpper(header.password[i]);
    const std::string_view received(upper, passwordLength);
    const std::string_view expected = fieldText(node.packetPwd);
    const std::string from = formatAddress(info_.origin);
    if (!expected.empty()) {
      if (received != expected) {
        close();
        const std::string_view shown = maskedPassword(received);
        logWrite(format("Received password \"%.*s\" from node %s, expected \"%s\"",
                        static_cast<int>(shown.size()), shown.data(), from.c_str(), kPasswordMask),
                 kLogAlways);
        info_.setAsideAs = setAside(path, "SEC");
        return kPacketBadPassword;
      }
      info_.passwordState = kPacketPasswordChecked;
    } else if (!received.empty()) {
      logWrite(
          format("Unexpected packet password \"%s\" from node %s", kPasswordMask, from.c_str()),
          kLogUnexpectedPwd);
    }
  }

  const int64_t length = file_.size();
  const int64_t kb = length > 0 ? (length + 512) / 1024 : 0;
  info_.sizeKb = kb < 1 ? 1u : static_cast<uint32_t>(std::min<int64_t>(kb, UINT32_MAX));
  const int64_t modified = file_.modifiedTime();
  info_.fileTime = platform::localTime(modified > 0 ? modified : 0);
  node.lastMsgRcvdDate = r.log.startTime;
  return kPacketOpened;
}

bool PacketReader::refill() {
  if (endOfFile_) return false;
  const size_t keep = fill_ - pos_;
  if (keep > 0 && pos_ > 0) std::memmove(buffer_.get(), buffer_.get() + pos_, keep);
  pos_ = 0;
  fill_ = keep;
  const size_t room = kPacketBufferSize - fill_;
  const platform::File::ReadResult got = file_.readUpTo(buffer_.get() + fill_, room);
  fill_ += got.count;
  if (got.failed) readFailed_ = true;
  if (got.count < room) endOfFile_ = true;
  return got.count > 0;
}

size_t PacketReader::ensure(size_t count) {
  if (fill_ - pos_ < count) refill();
  return fill_ - pos_;
}

// Searches for the type word 2 (bytes 02 00); leaves the read position
// after it. False at the end of the file.
bool PacketReader::findMessageStart() {
  for (;;) {
    if (fill_ - pos_ < 2) {
      if (!refill()) {
        pos_ = fill_;
        return false;
      }
      continue;
    }
    const uint8_t* start = buffer_.get() + pos_;
    // A 02 needs a byte after it; the last byte waits for the next refill.
    const size_t span = fill_ - pos_ - 1;
    const auto* two = static_cast<const uint8_t*>(std::memchr(start, kPackedMessageType, span));
    if (two == nullptr) {
      pos_ = fill_ - 1;
      continue;
    }
    pos_ = static_cast<size_t>(two - buffer_.get()) + 1;
    if (two[1] == 0) {
      ++pos_;
      return true;
    }
  }
}

// Reads the six words, the date and the three strings that follow the type
// word; consumed is their length. False for damaged data.
bool PacketReader::readHeaderFields(MessageRecord& record, size_t& consumed, bool& dateUnderstood) {
  const uint8_t* q = buffer_.get() + pos_;
  const size_t avail = fill_ - pos_;
  if (avail < kPackedMessageWordsSize) return false;
  const PackedMessageHead head = decodePackedMessageWords(
      std::span<const uint8_t, kPackedMessageWordsSize>(q, kPackedMessageWordsSize));
  record.origin.node = head.origNode;
  record.destination.node = head.destNode;
  record.origin.net = head.origNet;
  record.destination.net = head.destNet;
  record.attribute = head.attribute;
  record.cost = head.cost;

  size_t at = kPackedMessageWordsSize;
  const size_t dateStart = at;
  if (!takeString(q, avail, at, kPacketDateLimit, record.dateText)) return false;
  const size_t dateLength = at - dateStart - 1;
  if (dateLength < kPacketDateMinLength) return false;
  const PacketDateResult date = parsePacketDate(std::string_view(record.dateText, dateLength));
  record.year = date.date.year;
  record.month = date.date.month;
  record.day = date.date.day;
  record.hour = date.date.hour;
  record.minute = date.date.minute;
  record.second = date.date.second;
  dateUnderstood = date.understood;
  if (date.lengthAfterWeekday < kFullDateLength && at < avail &&
      ((q[at] >= 1 && q[at] <= 31) || q[at] == 0xFF)) {
    ++at;
  }

  if (!takeString(q, avail, at, kPacketNameLimit, record.toUserName)) return false;
  if (!takeString(q, avail, at, kPacketNameLimit, record.fromUserName)) return false;
  if (!takeString(q, avail, at, kPacketSubjectLimit, record.subject)) return false;
  consumed = at;
  return true;
}

// Copies the text up to its NUL into record.text, at most 47103 characters;
// the rest of a longer text is passed over. kEndOfFile when the file ends
// before the text's NUL.
PacketReader::TextResult PacketReader::readText(MessageRecord& record) {
  constexpr size_t kMaxLength = kPacketTextLimit - 1;
  static_assert(kPacketTextLimit <= sizeof record.text);
  char* out = record.text;
  size_t length = 0;
  for (;;) {
    if (pos_ == fill_ && !refill()) {
      out[length] = '\0';
      return TextResult::kEndOfFile;
    }
    const uint8_t* src = buffer_.get() + pos_;
    const size_t n = std::min(fill_ - pos_, kMaxLength - length);
    if (const void* nul = std::memchr(src, 0, n)) {
      const size_t k = static_cast<size_t>(static_cast<const uint8_t*>(nul) - src);
      std::memcpy(out + length, src, k);
      length += k;
      pos_ += k + 1;
      out[length] = '\0';
      return TextResult::kComplete;
    }
    std::memcpy(out + length, src, n);
    length += n;
    pos_ += n;
    if (length == kMaxLength) break;
  }
  out[length] = '\0';
  uint64_t dropped = 0;
  for (;;) {
    if (pos_ == fill_ && !refill()) return TextResult::kEndOfFile;
    const uint8_t* src = buffer_.get() + pos_;
    if (const void* nul = std::memchr(src, 0, fill_ - pos_)) {
      const size_t end = static_cast<size_t>(static_cast<const uint8_t*>(nul) - buffer_.get());
      dropped += end - pos_;
      pos_ = end + 1;
      break;
    }
    dropped += fill_ - pos_;
    pos_ = fill_;
  }
  if (dropped > 0) {
    newLine();
    logWrite(format("Message text in packet %s cut to %zu characters, the maximum message size "
                    "(%llu bytes dropped)",
                    shownText(file_.path()).c_str(), kMaxLength,
                    static_cast<unsigned long long>(dropped)),
             kLogAlways);
  }
  return TextResult::kComplete;
}

void PacketReader::noteGarbage(bool& noted) {
  if (noted) return;
  noted = true;
  newLine();
  logWrite(kSkippingGarbageText, kLogAlways);
}

int PacketReader::read(MessageRecord& record) {
  record.origin = NodeAddress{};
  record.destination = NodeAddress{};
  record.tinySeenByLines[0] = '\0';
  record.seenByLines[0] = '\0';
  record.pathLines[0] = '\0';
  if (!file_.isOpen()) return -1;
  bool garbageNoted = false;
  for (;;) {
    if (!findMessageStart()) return -1;
    ensure(kMessageHeaderRun);
    const size_t mark = pos_;
    size_t consumed = 0;
    bool dateUnderstood = true;
    if (!readHeaderFields(record, consumed, dateUnderstood)) {
      pos_ = mark;
      noteGarbage(garbageNoted);
      continue;
    }
    pos_ += consumed;
    if (readText(record) == TextResult::kEndOfFile) {
      // A message cut off by the end of the file is damaged: its tail
      // (SEEN-BY, PATH, origin) is missing. Nothing follows it.
      noteGarbage(garbageNoted);
      return -1;
    }
    if (!dateUnderstood) {
      writeText(kErrorInDateText);
      writeText(fieldText(record.dateText));
    }
    return 0;
  }
}

void allocPacketBuffer(PacketReader& reader) {
  makeRunBuffer(reader);
}

void freePacketBuffer(PacketReader& reader) { reader.releaseBuffer(); }

int openPacket(PacketReader& reader, std::string_view path, bool fromLocalDirectory) {
  makeRunBuffer(reader);
  return reader.open(path, fromLocalDirectory);
}

int readPacketMessage(PacketReader& reader, MessageRecord& record) {
  makeRunBuffer(reader);
  return reader.read(record);
}

void closePacket(PacketReader& reader) { reader.close(); }

const PacketInfo& packetInfo(const PacketReader& reader) { return reader.info(); }

bool packetReadFailed(const PacketReader& reader) { return reader.readFailed(); }

}  // namespace norva
