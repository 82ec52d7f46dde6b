// The scan side of JAM bases: finding the messages written locally that
// must be exported, marking them sent (optionally with the text the export
// gave them), and sending an area's newest messages to one node for an
// AreaMgr rescan. Each operation opens the base, uses it and closes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "common/address.h"
#include "common/message_record.h"
#include "common/node_record.h"

namespace norva {

class JamBase;
struct JamSession;

inline constexpr char kJamProgressFormat[] = "(%lu) ";
inline constexpr char kScanningAreaText[] = "Scanning for messages in area ";

// An area as these operations need it (from its entry in the area table).
struct JamArea {
  std::string_view basePath;  // the area's JAM base path
  std::string_view tag;       // the area tag
  NodeAddress aka;            // the area's own address (its origin AKA)
};

// Finds the next message to export: a message with the echomail and local
// bits, neither sent nor deleted, whose FLAGS lines hold no "LOK". Starts
// at start (0: the base message number); with single set only start itself
// is tested. Returns its number with the record holding the message as it
// was written (names, subject, date, private flag, addresses, text with its
// control lines back), or 0. A message whose header cannot be read is
// passed over.
// Where the message found lies, for a mark that the caller records before
// it makes one: the header file, the offset of the header's attribute word
// and the word as read.
struct JamExportFound {
  std::string headerPath;
  uint64_t attributeOffset = 0;
  uint32_t attribute = 0;
};
uint32_t jamFindNextExport(JamSession& session, const JamArea& area, uint32_t start, bool single,
                           MessageRecord& message, JamExportFound* found = nullptr);
// The same in a base that the caller has open.
uint32_t jamFindNextExportIn(JamBase& base, const JamArea& area, uint32_t start, bool single,
                             MessageRecord& message, JamExportFound* found = nullptr);

// The bases a scan searches, kept open from one search to the next (the
// lines of a list go from base to base): at most kJamSearchBasesOpen, the
// one used least recently closed first. Each is a base of its own, not the
// session's base, and is only read.
inline constexpr size_t kJamSearchBasesOpen = 32;
class JamSearchBases {
 public:
  explicit JamSearchBases(JamSession& session);
  ~JamSearchBases();
  JamSearchBases(const JamSearchBases&) = delete;
  JamSearchBases& operator=(const JamSearchBases&) = delete;

  // The open base at basePath, opened when it is not; nullptr when it
  // cannot be opened.
  JamBase* get(std::string_view basePath);
  // Closes them all (before the bases are written: a lock that this
  // process holds on a file goes when any handle of it is closed).
  void closeAll();

 private:
  JamSession& session_;
  std::list<std::unique_ptr<JamBase>> open_;  // the most recently used first
};

// Marks an exported message sent. With "Update text after Scan" on, its
// text is replaced by the record's (the old header stays behind, deleted,
// and the index points to a new header). False when the base cannot be
// opened or locked, the number has no message, or a write failed (the base
// is then as it was).
[[nodiscard]] bool jamMarkExported(JamSession& session, const JamArea& area, uint32_t number,
                                   MessageRecord& message);

// One mark of jamMarkExportedEach: the message number and the record as
// jamMarkExported takes them; made tells whether the mark was made, error
// the errno of a failure (0 when none was set).
struct JamMarkRequest {
  uint32_t number = 0;
  MessageRecord* message = nullptr;
  bool made = false;
  int error = 0;
};

// jamMarkExported for several messages of one base, opened and locked once
// for all of them; each mark is made or not on its own. When the base
// cannot be opened or locked none is made. Returns true when a mark
// replaced a text ("Update text after Scan"): the text and index files were
// written then too, else only the header file.
bool jamMarkExportedEach(JamSession& session, const JamArea& area,
                         std::span<JamMarkRequest> requests);

// Where a rescan sends its messages: the outbound packet of one node.
class JamRescanWriter {
 public:
  virtual ~JamRescanWriter() = default;
  // Sets up the node's outbound packet before the first message; false
  // ends the rescan with nothing sent.
  [[nodiscard]] virtual bool open(const NodeRecord& node) = 0;
  // Writes one echomail message (the text begins with its AREA line) to
  // the node; false ends the rescan.
  [[nodiscard]] virtual bool write(MessageRecord& message) = 0;
  // Closes the node's packet.
  virtual void close() = 0;
};

// Sends the newest active echomail messages of the area, at most count, to
// node through writer: each with "AREA:<tag>" and a RESCANNED kludge with
// the area's address in front of its text, the area's address as origin
// and the node as destination. Returns the number of messages sent.
int jamRescanArea(JamSession& session, const JamArea& area, uint32_t count, const NodeRecord& node,
                  MessageRecord& message, JamRescanWriter& writer);

}  // namespace norva
