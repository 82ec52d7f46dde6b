#include "common/seenby_path.h"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstring>

#include "common/text_lines.h"

namespace norva {

namespace {

std::string_view keywordOf(ControlKind kind) {
  return kind == ControlKind::kSeenBy ? kSeenByKeyword : kPathKeyword;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLineEnd(char c) { return c == kCr || c == kLf; }

// Reads a decimal number at position; numbers are 16-bit and wrap.
uint16_t readNumber(std::string_view text, size_t& position) {
  uint16_t value = 0;
  while (position < text.size() && isDigit(text[position])) {
    value = static_cast<uint16_t>(value * 10 + (text[position] - '0'));
    ++position;
  }
  return value;
}

// readControlList for a text whose length textView has measured; returns
// the length after the lines were taken out.
size_t readMeasuredControlList(ControlKind kind, std::span<char> text, size_t length,
                               NetNodeList& list) {
  list.clear();
  std::string_view keyword = keywordOf(kind);
  const std::string_view view(text.data(), length);
  size_t from = findOriginLine(view);
  if (from == kNoLine) from = 0;
  size_t first = findLineIn(view, keyword, from);
  if (first == kNoLine) return length;

  size_t position = first;
  uint16_t net = 0;
  while (view.substr(position).starts_with(keyword)) {
    position += keyword.size();
    while (position < view.size() && isDigit(view[position])) {
      uint16_t number = readNumber(view, position);
      char after = position < view.size() ? view[position] : '\0';
      if (after == '/') {
        net = number;
      } else if (after == '.') {
        ++position;  // the entry is a point: it and its point number are dropped
        readNumber(view, position);
      } else if (net != 0) {
        list.append(NetNode{net, number});  // dropped when the list is full
      }
      // The byte after the number, unless it ends the line, and any blanks.
      if (position < view.size() && !isLineEnd(view[position])) ++position;
      while (position < view.size() && view[position] == ' ') ++position;
    }
    // Whatever else the line holds goes with it (a soft CR passed as the
    // byte after a number may already have brought the next line).
    if (!view.substr(position).starts_with(keyword)) {
      while (position < view.size() && !isLineEnd(view[position])) ++position;
    }
    while (position < view.size() && (isLineEnd(view[position]) || view[position] == kSoftCr)) {
      ++position;
    }
  }
  eraseMeasuredText(text, length, first, position - first);
  if (kind == ControlKind::kSeenBy) list.sortUnique();  // PATH keeps its order
  // An area without a NUL was cut at its last byte by the erasing.
  return length < text.size() ? length - (position - first) : textView(text).size();
}

}  // namespace

bool NetNodeList::append(NetNode entry) {
  if (count_ >= slots_.size()) return false;
  slots_[count_++] = entry;
  return true;
}

bool NetNodeList::insertAt(size_t position, NetNode entry) {
  if (count_ >= slots_.size() || position > count_) return false;
  std::copy_backward(slots_.begin() + position, slots_.begin() + count_,
                     slots_.begin() + count_ + 1);
  slots_[position] = entry;
  ++count_;
  return true;
}

void NetNodeList::sortUnique() {
  std::sort(slots_.begin(), slots_.begin() + count_);
  auto end = std::unique(slots_.begin(), slots_.begin() + count_);
  count_ = static_cast<size_t>(end - slots_.begin());
}

void NetNodeList::removeNet(uint16_t net) {
  auto end = std::remove_if(slots_.begin(), slots_.begin() + count_,
                            [net](const NetNode& entry) { return entry.net == net; });
  count_ = static_cast<size_t>(end - slots_.begin());
}

int insertNetNode(NetNodeList& list, uint16_t net, uint16_t node) {
  NetNode entry{net, node};
  std::span<const NetNode> entries = list.entries();
  auto at = std::lower_bound(entries.begin(), entries.end(), entry);
  if (at != entries.end() && *at == entry) return kNetNodePresent;
  if (!list.insertAt(static_cast<size_t>(at - entries.begin()), entry)) return kNetNodeNoRoom;
  return kNetNodeInserted;
}

size_t findOriginLine(std::string_view text) { return findLastLine(text, kOriginPrefix); }

void readControlList(ControlKind kind, std::span<char> text, NetNodeList& list) {
  (void)readMeasuredControlList(kind, text, textView(text).size(), list);
}

void writeControlList(ControlKind kind, std::span<char> output, const NetNodeList& list) {
  if (output.empty()) return;
  std::string_view keyword = keywordOf(kind);
  size_t position = 0;
  // Adds bytes when they fit with room left for the final CR and NUL.
  auto put = [&](std::string_view bytes) {
    if (position + bytes.size() + 2 > output.size()) return false;
    std::memcpy(output.data() + position, bytes.data(), bytes.size());
    position += bytes.size();
    return true;
  };
  // A piece is at most CR, keyword, "65535/65535": built in place.
  struct Piece {
    char bytes[32];
    size_t size = 0;
    void add(char c) { bytes[size++] = c; }
    void add(std::string_view text) {
      std::memcpy(bytes + size, text.data(), text.size());
      size += text.size();
    }
    void number(unsigned value) {
      char digits[8];
      size_t n = 0;
      do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
      } while (value != 0);
      while (n > 0) bytes[size++] = digits[--n];
    }
    void netNode(const NetNode& entry) {
      number(entry.net);
      add('/');
      number(entry.node);
    }
  };
  static_assert(sizeof(Piece::bytes) >= 1 + 9 + 11);

  size_t lineStart = 0;
  std::span<const NetNode> entries = list.entries();
  for (size_t i = 0; i < entries.size(); ++i) {
    Piece piece;
    size_t pieceLineStart = lineStart;
    if (i == 0) {
      piece.add(keyword);
      piece.netNode(entries[i]);
    } else if (position - lineStart >= kControlLineWidth) {
      pieceLineStart = position;  // the CR that ends this line counts in the next
      piece.add(kCr);
      piece.add(keyword);
      piece.netNode(entries[i]);
    } else if (entries[i].net == entries[i - 1].net) {
      piece.add(' ');
      piece.number(entries[i].node);
    } else {
      piece.add(' ');
      piece.netNode(entries[i]);
    }
    if (!put(std::string_view(piece.bytes, piece.size))) break;  // the rest does not fit
    lineStart = pieceLineStart;
  }
  if (output.size() >= 2) output[position++] = kCr;
  output[position] = '\0';
}

void buildSeenByPath(MessageRecord& message, ControlLists& lists, const SeenByArea& area,
                     std::span<SeenByLink> links) {
  assert(area.originAka >= 0 && area.originAka < static_cast<int>(area.akas.size()));
  const AkaEntry& own = area.akas[static_cast<size_t>(area.originAka) % area.akas.size()];

  // A point with a fakenet is known as fakenet/point to the nodes that are
  // reached by fakenet addressing.
  NetNode ownNode{own.address.net, own.address.node};
  bool fakenetInUse = false;
  if (own.address.point != 0 && own.fakeNet != 0 &&
      std::any_of(links.begin(), links.end(), [](const SeenByLink& l) { return l.fakenetUsed; })) {
    ownNode = NetNode{own.fakeNet, own.address.point};
    fakenetInUse = true;
  }
  bool ownIsPoint = own.address.point != 0 && !fakenetInUse;

  NetNodeList& seenBy = lists.seenBy;
  NetNodeList& tiny = lists.tinySeenBy;
  // The text is measured once for both lists.
  const size_t length = readMeasuredControlList(ControlKind::kSeenBy, message.text,
                                                textView(message.text).size(), seenBy);
  tiny.clear();
  for (const AkaEntry& aka : area.akas) {
    if (aka.address.zone != 0 && aka.fakeNet != 0) seenBy.removeNet(aka.fakeNet);
  }
  for (SeenByLink& link : links) {
    link.alreadySeen = false;
    if (link.fakenetUsed || link.packetAddress.point != 0) continue;
    int result = insertNetNode(seenBy, link.packetAddress.net, link.packetAddress.node);
    if (area.useSeenBy && result == kNetNodePresent) link.alreadySeen = true;
    insertNetNode(tiny, link.packetAddress.net, link.packetAddress.node);
  }
  for (size_t n = 0; n < area.akas.size() && n < 32; ++n) {
    if ((area.seenByAkas & (uint32_t{1} << n)) == 0) continue;
    const NodeAddress& aka = area.akas[n].address;
    if (aka.zone == 0 || aka.net == 0 || aka.point != 0) continue;
    insertNetNode(seenBy, aka.net, aka.node);
    insertNetNode(tiny, aka.net, aka.node);
  }
  if (seenBy.empty() || !fakenetInUse) {
    insertNetNode(seenBy, ownNode.net, ownNode.node);
    insertNetNode(tiny, ownNode.net, ownNode.node);
  }
  writeControlList(ControlKind::kSeenBy, message.seenByLines, seenBy);
  writeControlList(ControlKind::kSeenBy, message.tinySeenByLines, tiny);

  NetNodeList& path = lists.path;
  (void)readMeasuredControlList(ControlKind::kPath, message.text, length, path);
  bool mayAppend = !ownIsPoint || area.noPointInPath;
  if (mayAppend && (path.empty() || (!fakenetInUse && path.back() != ownNode))) {
    path.append(ownNode);
  }
  message.pathLines[0] = '\0';
  if (!path.empty()) writeControlList(ControlKind::kPath, message.pathLines, path);
}

}  // namespace norva
