#include "common/text_lines.h"

#include <cstring>

#include "platform/ascii_case.h"

namespace norva {

namespace {

bool isLineEnd(char c) { return c == kCr || c == kLf; }

// The length of a text that is about to be changed. An area without a NUL
// is cut at its last byte so that every change keeps a terminator in it.
size_t editableLength(std::span<char> text) {
  if (text.empty()) return 0;
  size_t length = strnlen(text.data(), text.size());
  if (length == text.size()) {
    length = text.size() - 1;
    text[length] = '\0';
  }
  return length;
}

template <typename Match>
size_t findLineIf(std::string_view text, size_t from, Match match) {
  size_t position = from;
  while (position <= text.size()) {
    if (match(text.substr(position))) return position;
    size_t end = findLineEnd(text, position);
    if (end == std::string_view::npos) break;
    position = end + 1;
  }
  return kNoLine;
}

}  // namespace

std::string_view textView(std::span<const char> area) {
  return std::string_view(area.data(), strnlen(area.data(), area.size()));
}

bool textStartsWith(std::span<const char> area, std::string_view prefix) {
  // The text ends at its NUL, which differs from every byte of prefix.
  if (area.size() < prefix.size()) return textView(area).starts_with(prefix);
  return std::string_view(area.data(), prefix.size()) == prefix;
}

size_t findLineEnd(std::string_view text, size_t from) {
  // Two memchr calls (find_first_of with a set calls memchr for every
  // byte): the first CR, then an LF before it.
  if (from >= text.size()) return std::string_view::npos;
  const char* begin = text.data() + from;
  const size_t length = text.size() - from;
  const void* cr = std::memchr(begin, kCr, length);
  const size_t limit =
      cr != nullptr ? static_cast<size_t>(static_cast<const char*>(cr) - begin) : length;
  if (const void* lf = std::memchr(begin, kLf, limit)) {
    return from + static_cast<size_t>(static_cast<const char*>(lf) - begin);
  }
  return cr != nullptr ? from + limit : std::string_view::npos;
}

size_t findLine(std::span<const char> text, std::string_view prefix, size_t from) {
  return findLineIn(textView(text), prefix, from);
}

size_t findLineIn(std::string_view text, std::string_view prefix, size_t from) {
  return findLineIf(text, from,
                    [prefix](std::string_view rest) { return rest.starts_with(prefix); });
}

size_t findLineNoCase(std::span<const char> text, std::string_view prefix, size_t from) {
  return findLineIf(textView(text), from, [prefix](std::string_view rest) {
    return platform::startsWithIgnoringAsciiCase(rest, prefix);
  });
}

size_t findLastLine(std::string_view text, std::string_view prefix) {
  // Lines start at 0 and after every CR and LF. Going back from the end,
  // the line end before the line being looked at is the last LF after the
  // last CR, or that CR: only the bytes walked over are read, each at most
  // once for CR and once for LF.
  const char* data = text.data();
  auto lastIn = [data](char c, size_t from, size_t end) -> size_t {
    const void* found = memrchr(data + from, c, end - from);
    return found != nullptr ? static_cast<size_t>(static_cast<const char*>(found) - data) : kNoLine;
  };
  size_t end = text.size();
  size_t cr = lastIn(kCr, 0, end);
  for (;;) {
    const size_t lf = lastIn(kLf, cr == kNoLine ? 0 : cr + 1, end);
    const size_t lineEnd = lf != kNoLine ? lf : cr;
    const size_t start = lineEnd == kNoLine ? 0 : lineEnd + 1;
    if (text.substr(start).starts_with(prefix)) return start;
    if (lineEnd == kNoLine) return kNoLine;
    end = lineEnd;
    if (lineEnd == cr) cr = lastIn(kCr, 0, end);
  }
}

void eraseText(std::span<char> text, size_t position, size_t count) {
  eraseMeasuredText(text, editableLength(text), position, count);
}

void eraseMeasuredText(std::span<char> text, size_t length, size_t position, size_t count) {
  // A text without a NUL is cut at its last byte, as editableLength does.
  if (length >= text.size()) length = editableLength(text);
  if (position >= length || count == 0) return;
  if (count > length - position) count = length - position;
  std::memmove(text.data() + position, text.data() + position + count,
               length - position - count + 1);
}

void deleteLine(std::span<char> text, size_t position) {
  size_t length = editableLength(text);
  if (position >= length) return;
  std::string_view view(text.data(), length);
  size_t end = findLineEnd(view, position);
  if (end == std::string_view::npos) {
    text[position] = '\0';
    return;
  }
  if (view[end] == kCr && end + 1 < length && view[end + 1] == kLf) ++end;
  eraseMeasuredText(text, length, position, end + 1 - position);
}

bool insertText(std::span<char> text, size_t position, std::string_view bytes) {
  size_t length = editableLength(text);
  if (position > length) return false;
  if (bytes.size() >= text.size() - length) return false;  // the NUL must fit too
  std::memmove(text.data() + position + bytes.size(), text.data() + position,
               length - position + 1);
  std::memcpy(text.data() + position, bytes.data(), bytes.size());
  return true;
}

bool appendText(std::span<char> text, std::string_view bytes) {
  return insertText(text, editableLength(text), bytes);
}

size_t insertAtStart(std::span<char> text, std::string_view bytes) {
  return insertText(text, 0, bytes) ? bytes.size() : 0;
}

size_t insertAfterLines(std::span<char> text, std::string_view bytes, int n) {
  size_t length = editableLength(text);
  std::string_view view(text.data(), length);
  size_t position = 0;
  for (int i = 0; i < n; ++i) {
    size_t cr = view.find(kCr, position);
    if (cr == std::string_view::npos) {
      position = length;
      break;
    }
    position = cr + 1;
    while (position < length && isLineEnd(view[position])) ++position;
  }
  if (!insertText(text, position, bytes)) return kNoLine;
  return position + bytes.size();
}

bool takeKludgeValue(std::span<char> text, std::string_view prefix, std::span<char> value) {
  if (value.empty()) return false;
  const std::string_view view = textView(text);
  size_t position = findLineIn(view, prefix);
  if (position == kNoLine) return false;
  std::string_view rest = view.substr(position + prefix.size());
  rest = rest.substr(0, findLineEnd(rest));
  size_t count = rest.size() < value.size() - 1 ? rest.size() : value.size() - 1;
  std::memcpy(value.data(), rest.data(), count);
  value[count] = '\0';
  deleteLine(text, position);
  return true;
}

int readKludgeAddress(std::span<const char> text, std::string_view prefix, NodeAddress& address) {
  address = NodeAddress{};
  const std::string_view view = textView(text);
  size_t position = findLineIn(view, prefix);
  if (position == kNoLine) return 0;
  std::string_view rest = view.substr(position + prefix.size());
  rest = rest.substr(0, findLineEnd(rest));
  if (!parseAddress(rest, address)) {
    address = NodeAddress{};
    return 0;
  }
  return address.point != 0 ? 4 : 3;
}

size_t stripReplyPrefix(std::string_view subject) {
  size_t position = 0;
  for (;;) {
    size_t start = position;
    std::string_view rest = subject.substr(position);
    if (platform::startsWithIgnoringAsciiCase(rest, "RE:") ||
        platform::startsWithIgnoringAsciiCase(rest, "(R)")) {
      position += 3;
    }
    while (position < subject.size() && subject[position] == ' ') ++position;
    if (position == start) return position;
  }
}

void stripLfSoftCr(std::span<char> text) {
  size_t length = editableLength(text);
  char* bytes = text.data();
  // Line feeds, judged by the byte that stood before them.
  size_t out = 0;
  char previous = '\0';
  for (size_t in = 0; in < length; ++in) {
    char c = bytes[in];
    if (c == kLf) {
      if (previous != kCr && previous != kSoftCr) bytes[out++] = kCr;
    } else {
      bytes[out++] = c;
    }
    previous = c;
  }
  length = out;
  bytes[length] = '\0';
  // Soft carriage returns, judged by the byte that follows them.
  out = 0;
  for (size_t in = 0; in < length; ++in) {
    char c = bytes[in];
    if (c == kSoftCr) {
      if (in + 1 < length && bytes[in + 1] == kCr) bytes[out++] = kCr;
    } else {
      bytes[out++] = c;
    }
  }
  bytes[out] = '\0';
}

}  // namespace norva
