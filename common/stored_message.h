// Netmail in message directories: one FTS-0001 *.MSG file per message,
// named by a decimal number. Reading into and writing from the run's
// MessageRecord, numbering (LASTREAD, exclusive create), temporary ".FMG"
// files and their commit, moves to the sent and received directories, the
// system's own messages and bundle attaches, and the FLAGS kludge words.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/message_record.h"
#include "common/node_record.h"

namespace norva {

// The directory a message is written to.
enum class StoredTarget {
  Netmail,   // netPath
  SentEcho,  // sentEchoPath ("Sent echomail")
  Personal,  // pmailPath ("Pers. mail path")
};

// How writeStoredMessage names the file.
enum StoredWriteMode : int {
  kStoredTemporary = 0,  // "<n>.FMG", made final by commitTemporaryMessages
  kStoredFinal = 1,      // "<n>.MSG"
  kStoredReadOnly = 2,   // "<n>.MSG" with the read-only attribute set afterwards
};

// Where a message came from. The names of a file-attach subject of a message
// that came in a packet are reduced to bare names in the inbound directory,
// so that another system can never make an attach of a local file; a
// message written here keeps the subject as its writer made it.
enum class MessageSource { Local, Packet };

// FLAGS kludge words (readFlagsKludge).
inline constexpr uint8_t kFlagsDir = 0x01;
inline constexpr uint8_t kFlagsImm = 0x02;
inline constexpr uint8_t kFlagsFrq = 0x04;
inline constexpr uint8_t kFlagsLok = 0x80;

inline constexpr std::string_view kCantOpenOutputText = "Can't open output file.\n";
inline constexpr std::string_view kCantWriteOutputText = "Can't write to output file.\n";
inline constexpr std::string_view kDateErrorText = "\nError in date: ";
inline constexpr std::string_view kSystemPidLine = "\x01PID: NorvaX 1.60\r";

// At most this many names of a file-attach subject become files.
inline constexpr size_t kMaxAttachNames = 8;

// A directory setting as a host path ending with '/'; "" when not set.
std::string messageDirectory(std::string_view setting);
// dir + "<number>.MSG" (or ".FMG" when temporary).
std::string storedMessagePath(std::string_view dir, uint32_t number, bool temporary = false);
// The highest number among the entries of dir that match pattern ("*.MSG",
// "*.FMG"), whatever their attributes: the decimal digits a name begins
// with, 0 for none.
uint32_t highestMessageNumber(std::string_view dir, std::string_view pattern);
// The first word of dir's LASTREAD file, 0 when it is missing or short.
uint16_t readLastRead(std::string_view dir);

// Reads the file of that number in the netmail directory. Returns 0, or -1
// for a file that cannot be opened ("Can't open file %s" is logged), is
// longer than 49342 bytes or has a short header. The date is corrected (a
// date text that cannot be read is reported on the console), zones and
// points come from the kludges, and netmail for an own address that the
// node table routes to a point gets its TOPT line. nodes may be empty.
[[nodiscard]] int readStoredMessage(uint32_t number, MessageRecord& record,
                                    std::span<const NodeRecord> nodes);
[[nodiscard]] int readStoredMessageFile(std::string_view path, MessageRecord& record,
                                        std::span<const NodeRecord> nodes);

// Route point: the first node with "Route point" that is a point of an own
// node, has the destination's zone, net and node and whose "SysOp Name"
// equals the to-name ignoring case becomes the destination, and "TOPT <point>"
// is put at the start of the text. True when a node was found.
bool routeToPoint(MessageRecord& record, std::span<const NodeRecord> nodes);

// The subjects of the files that a file-attach message is written as: one
// per name of the subject (at most 8), each with the inbound directory
// (host form, ending with '/') in front.
// Local: a subject with a directory part ('\' or '/') stays as it is; the
// first name gets the directory when it fits together with the whole
// subject into 71 characters, every further name when it fits with the
// name. Packet: every name loses its drive and directory parts, names "."
// and ".." are dropped, and the inbound directory is always put in front.
// Never empty: without a name the subject is written once as it is (for a
// packet message, once empty when every name was dropped).
std::vector<std::string> attachSubjects(std::string_view subject, std::string_view inboundDir,
                                        MessageSource source);

// Writes the record as one *.MSG file (a file attach as one file per
// name) into the target directory. The number is one above the highest of
// the directory's names (and, for final names, of its LASTREAD); an
// existing name is never replaced: the create is exclusive and the next
// number is tried, up to 20 tries per file. Returns the number of the
// (last) file written, or -1 after "Can't open output file.\n" or "Can't
// write to output file.\n" on the console (a file cut short is removed).
// Counts the files: netmail in run().stats.netmailFilesWritten and the
// per-packet netmail count, personal copies in the per-packet personal count.
[[nodiscard]] int64_t writeStoredMessage(const MessageRecord& record, StoredTarget target, int mode,
                                         MessageSource source);

// The record's date and time set to the local time now.
void setDateNow(MessageRecord& record);
// setDateNow, and the date text of a *.MSG written now formatted from it.
void stampNow(MessageRecord& record);

// A message the system originates: the current date and time, the local
// attribute, and at the start of the text INTL, TOPT (a point destination),
// FMPT (a point origin), MSGID and PID; then writeStoredMessage.
[[nodiscard]] int64_t writeSystemMessage(MessageRecord& record, StoredTarget target, int mode);

// A netmail the system writes on its own (a notice to the SysOp, a request
// to another system's robot): names, addresses, attribute and the text
// without kludges.
struct SystemNetmail {
  std::string_view from;
  std::string_view to;
  std::string_view subject;
  NodeAddress origin;
  NodeAddress destination;
  uint16_t attribute = 0;
  std::string_view text;
};

// The netmail as a *.MSG file of the netmail directory through
// writeSystemMessage (in a record of its own: the run's message buffer is
// left alone). The number of the file, or -1 (shown by the writer).
[[nodiscard]] int64_t writeSystemNetmail(const SystemNetmail& mail, int mode);

// Writes the new attribute word into the netmail file of that number, then
// moves the file to the received directory (received bit) or the sent
// directory (sent bit). 0, or -1 after "Can't update file %s" in the log.
[[nodiscard]] int setStoredAttribute(uint32_t number, uint16_t attribute);

// Moves the file at path into the directory of the setting under one more
// than its highest number (for the sent and received directories the
// highest number is found once per run). An existing name is never
// replaced. Nothing happens when the setting is empty. True when moved.
bool moveStoredMessage(std::string_view path, std::string_view directorySetting);

// Renames the temporary ".FMG" files of the personal mail and netmail
// directories (those written since the last commit) to the next free ".MSG"
// numbers in the order of their numbers, after making their data durable,
// and adds the per-packet counts to the run statistics. False when a file
// could not be committed; it stays as ".FMG".
[[nodiscard]] bool commitTemporaryMessages();

// Deletes the temporary ".FMG" files of the personal mail and netmail
// directories (a unit of work that failed, or one that a crash cut short)
// and forgets the per-packet counts. False when a file could not be
// deleted.
bool rollBackTemporaryMessages();

// The ARCmail file attach that sends a bundle: "ARCmail" to the node's
// "SysOp Name" with the bundle path as subject, "FLAGS TFS" and the flavour
// of the node's "Attach status". 0, or 1 when it could not be written.
[[nodiscard]] int writeBundleAttach(std::string_view bundlePath, const NodeAddress& origin,
                                    const NodeAddress& destination, const NodeRecord& node);

// The FLAGS words of every kludge line "FLAGS ..." of the text (kFlags* bits).
uint8_t readFlagsKludge(std::string_view text);

}  // namespace norva
