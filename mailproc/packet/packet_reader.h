// The inbound packet reader: opens one packet at a time, recognises its
// variant, finds the own AKA it is addressed to, checks its password, and
// delivers its messages one by one into a MessageRecord, resynchronising on
// damaged data. Refused packets are renamed to .ERR, .DST or .SEC.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/address.h"
#include "common/message_record.h"
#include "mailproc/packet/packet_format.h"
#include "platform/clock.h"
#include "platform/file.h"

namespace norva {

// The size of the read buffer.
inline constexpr size_t kPacketBufferSize = 32000;

// The results of openPacket.
enum PacketOpenResult : int {
  kPacketOpened = 0,
  kPacketCannotOpen = 1,   // cannot open, or the header is short (renamed to .ERR)
  kPacketNotForUs = 2,     // not addressed to an own AKA (renamed to .DST)
  kPacketBadPassword = 3,  // password violation (renamed to .SEC)
};

// The password state of an open packet.
enum PacketPasswordState : int {
  kPacketNoPassword = 0,
  kPacketPasswordPresent = 1,
  kPacketPasswordChecked = 2,  // checked against the node's password and correct
};

inline constexpr char kPacketBufferMemoryText[] = "Error allocating memory for packet read buffer";
inline constexpr char kSkippingGarbageText[] = "Skipping garbage in PKT file...";
inline constexpr char kErrorInDateText[] = " Error in date: ";

// What openPacket found out about the packet; reportPacket and the toss use
// it. Addresses are out of fakenet form.
struct PacketInfo {
  PacketVariant variant = PacketVariant::kType2;
  int kind = 0;  // 0 type 2, the checked capability word for type 2+, -1 type 2.2
  NodeAddress origin;
  NodeAddress destination;
  int aka = 0;  // the own AKA the packet is addressed to (0..31)
  uint16_t productCode = 0;
  uint8_t revisionMajor = 0;
  uint8_t revisionMinor = 0;
  int passwordState = kPacketNoPassword;
  uint32_t sizeKb = 0;           // (length + 512) / 1024, at least 1
  platform::LocalTime fileTime;  // the file's modification time, local
  bool fromLocalDirectory = false;
  // The name (without its directory) that a refused packet was renamed to;
  // empty when it was not renamed.
  std::string setAsideAs;
};

// One packet reader with its buffer. The mail session owns the mail
// processor's one, used through the functions below; tests and tools may
// make their own. The buffer is made by makeBuffer, or by the first open.
struct MailTables;

class PacketReader {
 public:
  // tables: where open finds the sending node (its password, its packet
  // statistics).
  explicit PacketReader(MailTables& tables);
  PacketReader(const PacketReader&) = delete;
  PacketReader& operator=(const PacketReader&) = delete;
  ~PacketReader();

  // Returns a PacketOpenResult. The own AKAs, "Check PKT dest" and the node
  // table come from the run. fromLocalDirectory skips the destination and
  // password checks (packets of the "Local PKTs" directory).
  [[nodiscard]] int open(std::string_view path, bool fromLocalDirectory);
  // 0: a message was read into record; -1: the end of the packet. A message
  // whose header is damaged is skipped ("Skipping garbage in PKT file...")
  // and the next one is read; a text cut off by the end of the file is
  // damaged as well. A text longer than 47103 characters is cut there and
  // the rest passed over.
  [[nodiscard]] int read(MessageRecord& record);
  void close();

  // Makes the read buffer (throws std::bad_alloc); no-op when there is one.
  void makeBuffer();
  bool hasBuffer() const { return buffer_ != nullptr; }
  // Closes the packet and lets the buffer go: the reader is as new, but
  // for dorarSet.
  void releaseBuffer();


  const PacketInfo& info() const { return info_; }
  bool isOpen() const { return file_.isOpen(); }
  // The file could not be read to its end (an I/O error, not damaged data):
  // the messages after the error were not delivered.
  bool readFailed() const { return readFailed_; }

 private:
  bool refill();
  size_t ensure(size_t count);
  bool findMessageStart();
  bool readHeaderFields(MessageRecord& record, size_t& consumed, bool& dateUnderstood);
  enum class TextResult { kComplete, kEndOfFile };
  TextResult readText(MessageRecord& record);
  void noteGarbage(bool& noted);

  MailTables& tables_;
  platform::File file_;
  std::unique_ptr<uint8_t[]> buffer_;
  size_t pos_ = 0;   // read position in buffer_
  size_t fill_ = 0;  // bytes in buffer_
  bool endOfFile_ = false;
  bool readFailed_ = false;
  PacketInfo info_;
};

// Notes whether the environment variable DORAR is set and makes the read
// buffer of the run's reader; when memory runs out, logs "Error allocating
// memory for packet read buffer" and ends with errorlevel 2.
void allocPacketBuffer(PacketReader& reader);
void freePacketBuffer(PacketReader& reader);

// The run's reader (see PacketReader). openPacket and readPacketMessage
// make the buffer when allocPacketBuffer has not (ending the run as it
// does when memory runs out).
[[nodiscard]] int openPacket(PacketReader& reader, std::string_view path, bool fromLocalDirectory);
[[nodiscard]] int readPacketMessage(PacketReader& reader, MessageRecord& record);
void closePacket(PacketReader& reader);
// The open packet (or the last one opened).
const PacketInfo& packetInfo(const PacketReader& reader);
bool packetReadFailed(const PacketReader& reader);

// path with its last three characters replaced by extension ("ERR").
std::string renamedPacketPath(std::string_view path, std::string_view extension);

// The names a refused packet may take, in this order: stem followed by the
// three-character extension ("0000ABCD.ERR"), then by the extension's first
// two characters and a digit ("0000ABCD.ER0" to "0000ABCD.ER9"), then by
// its first character and two digits ("0000ABCD.E00" to "0000ABCD.E99"):
// 111 names. stem ends with the '.'.
std::vector<std::string> packetAsideNames(std::string_view stem, std::string_view extension);

// Moves a refused packet out of the "*.PKT" search: renames it to the first
// of targets that no file takes yet (in any case), never replacing a file
// set aside earlier. Returns the target taken; "" when none could be taken
// (logged with the file names and the reason): the packet then stays at
// path, untouched.
std::string setPacketAside(std::string_view path, std::span<const std::string> targets);

}  // namespace norva
