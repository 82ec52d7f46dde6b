/*
 * Prints an FTS-0001 packet in two passes over the same bytes. The header and the messages come
 * from the mail processor's decoder and PacketReader. walkPacket then walks the file strictly to
 * find the first damaged byte and the end word. Messages are printed first, so a damaged packet
 * still shows what the reader delivered, and a read error is reported before any damage the walk
 * found.
 */
#include "dump/dump_packet.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>

#include "common/address.h"
#include "common/byte_reader.h"
#include "common/le.h"
#include "common/message_record.h"
#include "dump/dump_text.h"
#include "mailproc/packet/packet_date.h"
#include "mailproc/packet/packet_format.h"
#include "mailproc/packet/packet_reader.h"
#include "mailproc/packet/packet_report.h"
#include "mailproc/tables/mail_tables.h"
#include "platform/file.h"

namespace norva::dump {
namespace {

std::string printed(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Formats into a 256-byte buffer; longer results are cut to 255 characters.
std::string printed(const char* fmt, ...) {
  char line[256];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(line, sizeof line, fmt, args);
  va_end(args);
  return line;
}

std::span<const uint8_t> asBytes(std::string_view bytes) {
  // A view over the string's own bytes, valid only while that string lives unchanged.
  return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// What a strict walk over the packed messages found.
struct PacketLayout {
  // Messages the walk got through completely; this can differ from the count the reader delivered.
  size_t messages = 0;
  bool terminated = false;   // ended by the zero word
  size_t endOffset = 0;      // of the zero word, or the file size
  size_t trailingBytes = 0;  // after the zero word
  std::string damage;        // empty: none
};

// Walks the packed messages the way the reader reads an undamaged packet,
// and stops at the first byte it cannot take. The bytes hold at least the
// packet header.
PacketLayout walkPacket(std::span<const uint8_t> bytes) {
  PacketLayout layout;
  ByteReader reader(bytes);
  // The walk starts at the first packed message, right after the fixed header.
  reader.skip(kPacketHeaderSize);
  // Records the finding with its offset and returns the layout, so each failure ends the walk in
  // one statement.
  auto damaged = [&layout](size_t offset, const std::string& what) {
    layout.damage = printed("offset %zu: ", offset) + what;
    return layout;
  };
  // A string's problem: no NUL within its limit, or the file ended first.
  auto missingNul = [&reader](size_t limit, const char* name) {
    // Fewer bytes left than the limit means the file ended before the limit ran out.
    if (reader.remaining() < limit) {
      return printed("%s cut off by the end of the file", name);
    }
    return printed("%s without its NUL within %zu bytes", name, limit);
  };
  for (;;) {
    const size_t at = reader.position();
    const size_t left = reader.remaining();
    // The file ended exactly at a message boundary: there is no zero word, and endOffset is the
    // file size.
    if (left == 0) {
      layout.endOffset = at;
      return layout;
    }
    if (left == 1) return damaged(at, "a single byte where a message or the end should be");
    const uint16_t type = reader.readLe16();
    if (type == 0) {
      layout.terminated = true;
      layout.endOffset = at;
      // E.g. a 60-byte packet with the zero word right after its 58-byte header has endOffset 58
      // and no trailing bytes.
      layout.trailingBytes = left - 2;
      return layout;
    }
    if (type != kPackedMessageType) {
      return damaged(at, printed("%04X is neither a message (0002) nor the end (0000)", type));
    }
    // The type word is already read, so only the rest of the message header is skipped.
    reader.skip(kPackedMessageHeaderSize - 2);
    if (!reader.ok()) return damaged(at, "message header cut short");
    const size_t dateAt = reader.position();
    const std::string_view dateText = reader.readCString(kPacketDateLimit);
    if (!reader.ok()) return damaged(dateAt, missingNul(kPacketDateLimit, "date"));
    if (dateText.size() < kPacketDateMinLength) {
      return damaged(dateAt, printed("date of %zu characters, at least %zu needed", dateText.size(),
                                     kPacketDateMinLength));
    }
    const PacketDateResult date = parsePacketDate(dateText);
    // Some old programs put a control byte after a short date.
    const uint8_t after = reader.peekByte();
    // A date with fewer than 19 characters after the weekday may be followed by one byte 01..1F or
    // FF, which is skipped before the names.
    if (date.lengthAfterWeekday < 19 && ((after >= 1 && after <= 31) || after == 0xFF)) {
      reader.skip(1);
    }
    // Names and subject only have to end with a NUL within their limits; their contents are not
    // checked.
    for (const auto& [limit, name] :
         {std::pair{kPacketNameLimit, "to-name"}, std::pair{kPacketNameLimit, "from-name"},
          std::pair{kPacketSubjectLimit, "subject"}}) {
      const size_t fieldAt = reader.position();
      (void)reader.readCString(limit);
      if (!reader.ok()) return damaged(fieldAt, missingNul(limit, name));
    }
    const size_t textAt = reader.position();
    (void)reader.readCString(reader.remaining());
    if (!reader.ok()) return damaged(textAt, "text cut off by the end of the file");
    ++layout.messages;
  }
}

const char* variantName(PacketVariant variant) {
  // Any variant other than 2+ and 2.2 prints as "2".
  switch (variant) {
    case PacketVariant::kType2Plus:
      return "2+";
    case PacketVariant::kType22:
      return "2.2";
    case PacketVariant::kType2:
      break;
  }
  return "2";
}

std::string fixedText(const char* bytes, size_t size) {
  // Stops at the first NUL or at size, so a field that fills its whole width is not read past.
  return shownBytes(std::string_view(bytes, strnlen(bytes, size)));
}

void appendHeader(std::string& out, std::span<const uint8_t> raw, const PacketHeader& h,
                  const PacketIdentity& id) {
  out += printed("Packet type %s\n", variantName(id.variant));
  out += "Origin: " + formatAddress(id.origin) + "\n";
  out += "Destination: " + formatAddress(id.destination) + "\n";
  std::string revision = std::to_string(id.revisionMajor);
  // E.g. major 2, minor 5 print "2.05"; other types show the major number alone.
  if (id.variant == PacketVariant::kType2Plus) revision += printed(".%02u", id.revisionMinor);
  out += "Program: " + productName(id.productCode) + " " + revision +
         printed(" (product code %04X)\n", id.productCode);
  // A type 2.2 header prints its domains in place of the date and baud that the other types print.
  if (id.variant == PacketVariant::kType22) {
    // The domains: 8 bytes each at 38 and 46, NUL-padded.
    const char* domains = reinterpret_cast<const char*>(raw.data());
    out += "Origin domain: " + fixedText(domains + packet_layout::kAuxNet, 8) + "\n";
    out += "Destination domain: " + fixedText(domains + packet_layout::kOrigZone2, 8) + "\n";
  } else {
    // The header's month counts from zero, so the +1 prints January as 01.
    out += printed("Date: %04u-%02u-%02u %02u:%02u:%02u\n", h.year, h.month + 1u, h.day, h.hour,
                   h.minute, h.second);
    out += printed("Baud: %u\n", h.baud);
  }
  if (id.variant == PacketVariant::kType2Plus) {
    out += printed("Capability: %04X, copy %04X\n", h.capability, h.capabilityCopy);
  }
  const size_t passwordLength = strnlen(h.password, sizeof h.password);
  // Only whether a password is set is printed, never its bytes.
  out += passwordLength == 0 ? "Password: none\n" : "Password: set\n";
}

void appendMessage(std::string& out, size_t number, const MessageRecord& m) {
  out += printed("\nMessage %zu\n", number);
  out += "From: " + fixedText(m.fromUserName, sizeof m.fromUserName) +
         printed(", %u/%u\n", m.origin.net, m.origin.node);
  out += "To: " + fixedText(m.toUserName, sizeof m.toUserName) +
         printed(", %u/%u\n", m.destination.net, m.destination.node);
  out += "Subject: " + fixedText(m.subject, sizeof m.subject) + "\n";
  out += "Date: \"" + fixedText(m.dateText, sizeof m.dateText) + "\"" +
         printed(" = %04u-%02u-%02u %02u:%02u:%02u\n", m.year, m.month, m.day, m.hour, m.minute,
                 m.second);
  out += "Attribute: " + attributeText(m.attribute) + "\n";
  out += printed("Cost: %u\n", m.cost);
  appendMessageText(out, std::string_view(m.text, strnlen(m.text, sizeof m.text)));
}

}  // namespace

DumpMatch recognisePacket(const DumpSource& source) {
  const std::vector<uint8_t>& head = source.head;
  if (head.size() < kPacketHeaderSize ||
      loadLe16(&head[packet_layout::kPacketType]) != kPacketType) {
    return DumpMatch::kNo;
  }
  // A head that ends at the header, e.g. a 58-byte packet, cannot show the next word and is taken
  // as strong.
  if (head.size() < kPacketHeaderSize + 2) return DumpMatch::kStrong;
  const uint16_t first = loadLe16(&head[kPacketHeaderSize]);
  // Any other word after the header leaves a weak match, so stronger matches of other entries win.
  return first == kPackedMessageType || first == 0 ? DumpMatch::kStrong : DumpMatch::kWeak;
}

platform::Status printPacket(const DumpSource& source, std::string& out) {
  std::string bytes;
  platform::FileError fileError = platform::FileError::None;
  if (!platform::readWholeFile(source.path, bytes, &fileError)) {
    return platform::Error{.reason = platform::fileErrorText(fileError)};
  }
  // The header is decoded from these bytes directly, so a shorter file cannot be printed at all.
  if (bytes.size() < kPacketHeaderSize) {
    return platform::Error{.reason = "header cut short"};
  }
  const std::span<const uint8_t> all = asBytes(bytes);
  const PacketHeader header = decodePacketHeader(all.first<kPacketHeaderSize>());
  appendHeader(out, all, header, identifyPacket(header));

  // With empty tables the reader has no known node to match a sender against.
  MailTables noNodes;  // every sender reads as an unknown node
  PacketReader reader(noNodes);
  if (reader.open(source.path, true) != kPacketOpened) {
    return platform::Error{.reason = "the packet reader cannot open it"};
  }
  auto message = std::make_unique<MessageRecord>();
  size_t count = 0;
  while (reader.read(*message) == 0) appendMessage(out, ++count, *message);
  const bool readFailed = reader.readFailed();
  reader.close();

  const PacketLayout layout = walkPacket(all);
  out += printed("\nMessages: %zu\n", count);
  // A read failure is returned without the walk's findings or an End line.
  if (readFailed) {
    return platform::Error{.reason = "read error"};
  }
  if (!layout.damage.empty()) {
    out += "Damaged: " + layout.damage + "\n";
    return platform::Error{.reason = "damaged at " + layout.damage};
  }
  // Only an undamaged walk gets an End line: the zero word's offset and any bytes after it, or the
  // file size when the zero word is missing.
  if (layout.terminated) {
    out += printed("End: zero word at offset %zu", layout.endOffset);
    if (layout.trailingBytes > 0) out += printed(", %zu bytes after it", layout.trailingBytes);
    out += "\n";
  } else {
    out += printed("End: no zero word, the file ends at offset %zu\n", layout.endOffset);
  }
  return {};
}

}  // namespace norva::dump
