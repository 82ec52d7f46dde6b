// SEEN-BY and PATH: reading the control lines at the end of an echomail
// text into sorted net/node lists, writing the lists back as lines of at
// most about 68 columns with the net left out where it repeats
// ("SEEN-BY: 250/1 2 10"), and rebuilding both for a forwarded message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "common/address.h"
#include "common/message_record.h"

namespace norva {

inline constexpr std::string_view kSeenByKeyword = "SEEN-BY: ";
inline constexpr std::string_view kPathKeyword = "\x01PATH: ";
inline constexpr std::string_view kOriginPrefix = " * Origin: ";

inline constexpr size_t kSeenByCapacity = 1000;
inline constexpr size_t kTinySeenByCapacity = 80;
inline constexpr size_t kPathCapacity = 200;

// A line is ended before the next entry once it is this long.
inline constexpr size_t kControlLineWidth = 68;

enum class ControlKind { kSeenBy = 0, kPath = 1 };

// A list of net/node pairs with a fixed capacity, set at construction; it
// never grows beyond it. The storage is allocated once and reused.
class NetNodeList {
 public:
  explicit NetNodeList(size_t capacity) : slots_(capacity) {}

  size_t count() const { return count_; }
  size_t capacity() const { return slots_.size(); }
  bool empty() const { return count_ == 0; }
  std::span<const NetNode> entries() const { return {slots_.data(), count_}; }
  const NetNode& operator[](size_t i) const { return slots_[i]; }
  const NetNode& back() const { return slots_[count_ - 1]; }

  void clear() { count_ = 0; }
  // Adds entry at the end; false (dropped) when the list is full.
  bool append(NetNode entry);
  // Inserts entry at position, moving the tail up; false when full.
  bool insertAt(size_t position, NetNode entry);
  // Removes every entry whose net is net.
  void removeNet(uint16_t net);
  // Puts the entries in order by net, then node, and drops repeated ones.
  void sortUnique();

 private:
  std::vector<NetNode> slots_;
  size_t count_ = 0;
};

// The work lists of a run, made once and reused for every message.
struct ControlLists {
  NetNodeList seenBy{kSeenByCapacity};
  NetNodeList tinySeenBy{kTinySeenByCapacity};
  NetNodeList path{kPathCapacity};
};

// The origin line of an echomail text: the last line that begins with
// kOriginPrefix, found from the end (the SEEN-BY and PATH lines follow it;
// an origin line quoted in the body comes before it). kNoLine when there
// is none.
size_t findOriginLine(std::string_view text);

// Result of insertNetNode.
inline constexpr int kNetNodeInserted = 1;
inline constexpr int kNetNodePresent = 0;
inline constexpr int kNetNodeNoRoom = -1;  // the list is full; the pair was dropped

// Inserts (net, node) into a list that is in order by net, then node.
// Returns kNetNodeInserted, kNetNodePresent (an equal entry exists, nothing
// changes) or kNetNodeNoRoom.
int insertNetNode(NetNodeList& list, uint16_t net, uint16_t node);

// Reads the SEEN-BY lines ("SEEN-BY: ") or the PATH lines (byte 1 and
// "PATH: ") of text into list and removes them from the text. The search
// starts at the origin line (findOriginLine) when there is one. A net carries over from
// entry to entry and line to line; entries with a point and entries whose
// net is still 0 are not stored; entries beyond the list's capacity are
// dropped. A SEEN-BY list comes out in order, without repeated entries; a
// PATH list keeps the order of the lines. The rest of a line that holds
// anything but numbers and their separators is removed with it.
void readControlList(ControlKind kind, std::span<char> text, NetNodeList& list);

// Writes list as control lines into output, each ended by a CR, with a NUL
// after the last. An empty list gives a single CR. Entries that would not
// fit into output are left out.
void writeControlList(ControlKind kind, std::span<char> output, const NetNodeList& list);

// One linked system of the area, for buildSeenByPath: every node of the
// area's export set with either of its two bits set (also nodes that will
// not be sent the message), without the node the message came from.
struct SeenByLink {
  NodeAddress packetAddress;  // the address as written in the node's packets
  bool fakenetUsed = false;   // the address is in fakenet form
  // Out: set when the area has "Use SeenBy" and the node was already in the
  // message's SEEN-BY; the caller takes it out of the export set.
  bool alreadySeen = false;
};

// What buildSeenByPath needs to know of the area and the configuration.
struct SeenByArea {
  AkaTable akas;               // the configuration's akaList
  int originAka = 0;           // the area's AKA, 0..31
  uint32_t seenByAkas = 0;     // bit n: AKA n goes into SEEN-BY ("Other AKAs")
  bool useSeenBy = false;      // area option "Use SeenBy"
  bool noPointInPath = false;  // mailOptions bit "No point in PATH"
};

// Rebuilds the control lines of one echomail message for its export nodes:
// the SEEN-BY and PATH lines are taken out of message.text; the full SEEN-BY
// lines go to message.seenByLines, the SEEN-BY lines of the own downlinks
// and AKAs to message.tinySeenByLines, and the PATH lines (when there are
// any) to message.pathLines. lists are the run's work lists.
void buildSeenByPath(MessageRecord& message, ControlLists& lists, const SeenByArea& area,
                     std::span<SeenByLink> links);

}  // namespace norva
