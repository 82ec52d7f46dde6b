/*
 * Recognises and prints an FTS-0001 stored message: a 190-byte header of four NUL-ended texts
 * (kFields) and little-endian words at fixed offsets, followed by the text up to a zero byte. The
 * recogniser looks only at the head's texts and date. The printer reads the whole file, prints
 * every field, takes zones from a matching INTL line and lists the kludge lines. Each finding goes
 * through damaged so that printing goes on, and finish turns the findings into the status.
 */
#include "dump/dump_stored.h"

#include <cstdio>
#include <string_view>
#include <vector>

#include "common/address.h"
#include "common/le.h"
#include "common/msg_format.h"
#include "dump/dump_text.h"
#include "mailproc/netmail/netmail_directory.h"
#include "platform/file.h"

namespace norva::dump {
namespace {

struct TextField {
  const char* name;
  size_t offset;
  size_t width;
};
// Header byte ranges: sender 0-35, receiver 36-71, subject 72-143, date 144-163; the binary words
// start at 164.
constexpr TextField kFields[] = {
    {"sender", 0, 36},
    {"receiver", 36, 36},
    {"subject", 72, 72},
    {"date", 144, 20},
};

// Formats into a 160-byte buffer; longer results are cut to 159 characters.
std::string printed(const char* fmt, auto... args) {
  char buffer[160];
  std::snprintf(buffer, sizeof buffer, fmt, args...);
  return buffer;
}

// The bytes of a field before its zero byte; false when it has none
// within its width.
bool fieldValue(std::string_view bytes, const TextField& field, std::string_view& value) {
  // bytes must hold offset + width bytes; a field without a NUL yields its whole width as value.
  const std::string_view raw = bytes.substr(field.offset, field.width);
  const size_t end = raw.find('\0');
  value = raw.substr(0, end);
  return end != std::string_view::npos;
}

bool printable(std::string_view text) {
  // Only bytes below 0x20 fail, so bytes from 0x80 up, as in 8-bit code pages, pass.
  for (const char c : text) {
    if (static_cast<uint8_t>(c) < 0x20) return false;
  }
  return true;
}

// "DOS date 5B8D, time 4141 = 2025-12-13 08:10:02"; other writers keep
// the zones and points in these words, which then read as no date.
std::string dosStamp(uint16_t date, uint16_t time) {
  std::string out = printed("DOS date %04X, time %04X", date, time);
  // Day is in bits 0-4, month in 5-8 and years since 1980 in 9-15; hour is in bits 11-15, minute
  // in 5-10 and halved seconds in 0-4.
  const unsigned month = (date >> 5) & 15u, day = date & 31u;
  const unsigned hour = time >> 11, minute = (time >> 5) & 63u, second = (time & 31u) * 2;
  // An all-zero pair prints as the raw words only, without "(not a date)".
  if (date == 0 && time == 0) return out;
  if (month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 59) {
    return out + " (not a date)";
  }
  return out + printed(" = %04u-%02u-%02u %02u:%02u:%02u", 1980u + (date >> 9), month, day, hour,
                       minute, second);
}

// The kludge lines of a text (byte 01 taken off), in their order.
std::vector<std::string_view> kludgeLines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    // Either CR or LF ends a line, so a CR LF pair leaves an empty line between them, which is
    // skipped.
    const size_t end = text.find_first_of("\r\n");
    const std::string_view line = text.substr(0, end);
    if (!line.empty() && line[0] == '\x01') lines.push_back(line.substr(1));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

}  // namespace

DumpMatch recogniseStored(const DumpSource& source) {
  if (source.directory || source.size < kStoredHeaderSize || source.size > kStoredFileMax ||
      source.head.size() < kStoredHeaderSize) {
    return DumpMatch::kNo;
  }
  const std::string_view bytes(reinterpret_cast<const char*>(source.head.data()),
                               source.head.size());
  for (const TextField& field : kFields) {
    std::string_view value;
    if (!fieldValue(bytes, field, value) || !printable(value)) return DumpMatch::kNo;
  }
  std::string_view dateText;
  (void)fieldValue(bytes, kFields[3], dateText);
  MessageDate date;
  // A date that parses makes the match strong; four well-formed texts alone give weak.
  return parseStoredDate(dateText, date) ? DumpMatch::kStrong : DumpMatch::kWeak;
}

platform::Status printStored(const DumpSource& source, std::string& out) {
  std::string whole;
  platform::FileError fileError = platform::FileError::None;
  if (!platform::readWholeFile(source.path, whole, &fileError)) {
    return platform::Error{.reason = platform::fileErrorText(fileError)};
  }
  const std::string_view bytes(whole);
  std::vector<std::string> damage;
  // Each finding is printed at its place in the dump and also kept for the status.
  auto damaged = [&](size_t offset, const std::string& what) {
    out += printed("Damaged: offset %zu: ", offset) + what + "\n";
    damage.push_back(printed("damaged at offset %zu: ", offset) + what);
  };
  auto finish = [&]() -> platform::Status {
    if (damage.empty()) return {};
    std::string reason = damage.front();
    // E.g. two findings give "damaged at offset 36: the receiver has no zero byte within 36 bytes
    // (2 findings)".
    if (damage.size() > 1) reason += printed(" (%zu findings)", damage.size());
    return platform::Error{.reason = reason};
  };

  out += "Stored message (*.MSG)\n";
  if (bytes.size() < kStoredHeaderSize) {
    damaged(0, printed("the header is %zu bytes, expected 190", bytes.size()));
    return finish();
  }
  if (bytes.size() > kStoredFileMax) {
    // Not fatal: printing goes on over the whole file.
    damaged(kStoredFileMax, "the file is longer than a message (49342 bytes)");
  }
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  std::string_view values[4];
  for (size_t i = 0; i < 4; ++i) {
    if (!fieldValue(bytes, kFields[i], values[i])) {
      damaged(kFields[i].offset, printed("the %s has no zero byte within %zu bytes",
                                         kFields[i].name, kFields[i].width));
    }
  }
  // Destination node at 166, origin node at 168, origin net at 172, destination net at 174.
  const uint16_t destNode = loadLe16(p + 166), origNode = loadLe16(p + 168);
  const uint16_t origNet = loadLe16(p + 172), destNet = loadLe16(p + 174);
  out += "From: " + shownBytes(values[0]) + printed(", %u/%u\n", origNet, origNode);
  out += "To: " + shownBytes(values[1]) + printed(", %u/%u\n", destNet, destNode);
  out += "Subject: " + shownBytes(values[2]) + "\n";
  MessageDate date;
  out += "Date: \"" + shownBytes(values[3]) + "\"";
  if (parseStoredDate(values[3], date)) {
    out += printed(" = %04d-%02d-%02d %02d:%02d:%02d\n", date.year, date.month, date.day, date.hour,
                   date.minute, date.second);
  } else {
    out += " not readable\n";
  }
  // Written date and time at 176 and 178, the arrival word at 180 shown raw, times read at 164,
  // cost at 170, reply links at 184 and 188, attribute at 186.
  out += "Written: " + dosStamp(loadLe16(p + 176), loadLe16(p + 178)) + "\n";
  out += printed("Arrived: %08X\n", loadLe32(p + 180));
  out += printed("Times read: %u\n", loadLe16(p + 164));
  out += printed("Cost: %u\n", loadLe16(p + 170));
  out += printed("Reply to: %u, next reply: %u\n", loadLe16(p + 184), loadLe16(p + 188));
  out += "Attribute: " + attributeText(loadLe16(p + 186)) + "\n";

  std::string_view text = bytes.substr(kStoredHeaderSize);
  // The text ends at its first zero byte; without one, the whole rest of the file is the text, and
  // the damage is reported after it is printed.
  const size_t end = text.find('\0');
  const bool terminated = end != std::string_view::npos;
  text = text.substr(0, end);

  // The full addresses: zones from INTL when its nets and nodes are the
  // header's, points from FMPT and TOPT.
  const IntlKludges intl = readIntlKludges(text);
  // Zones stay 0 unless a matching INTL line is found; the points are taken whether or not INTL is
  // present.
  NodeAddress origin{0, origNet, origNode, intl.origin.point};
  NodeAddress destination{0, destNet, destNode, intl.destination.point};
  const size_t intlAt = text.find("\x01INTL");
  if (intlAt != std::string_view::npos) {
    // An incomplete INTL line, or one whose nets and nodes differ from the header's, is reported
    // at its file offset and its zones are not used.
    if (!intl.intlComplete || intl.destination.net != destNet ||
        intl.destination.node != destNode || intl.origin.net != origNet ||
        intl.origin.node != origNode) {
      damaged(kStoredHeaderSize + intlAt, "wrong INTL line");
    } else {
      origin.zone = intl.origin.zone;
      destination.zone = intl.destination.zone;
    }
  }
  out += "Origin: " + formatAddress(origin) + "\n";
  out += "Destination: " + formatAddress(destination) + "\n";
  const std::vector<std::string_view> kludges = kludgeLines(text);
  out += printed("Kludge lines: %zu\n", kludges.size());
  for (std::string_view line : kludges) out += "  " + shownBytes(line) + "\n";
  appendMessageText(out, text);
  if (!terminated) {
    damaged(bytes.size(), "the text has no zero byte at its end");
    return finish();
  }
  const size_t zeroAt = kStoredHeaderSize + end;
  out += printed("End: zero byte at offset %zu", zeroAt);
  // E.g. the zero byte at offset 300 of a 305-byte file prints ", 4 bytes after it".
  if (zeroAt + 1 < bytes.size()) out += printed(", %zu bytes after it", bytes.size() - zeroAt - 1);
  out += "\n";
  return finish();
}

}  // namespace norva::dump
