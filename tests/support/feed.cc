/*
 * Writes a repeatable echomail feed from an uplink to a node, as packets and optionally as zipped
 * bundles. writeFeed drives it: for each message it picks an area, a posting point, a date and
 * sometimes an earlier message to answer. It builds the text from fixed word and name tables
 * through the seeded Rng, packs it and appends it to the current packet. A packet is flushed to a
 * file before it would pass spec.packetBytes. After the loop, the packets beyond the loose ones
 * are dealt into bundles whose write times are spaced a minute apart.
 */
#include "tests/support/feed.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "platform/spawn.h"
#include "tests/support/packets.h"
#include "tests/support/system_dir.h"

namespace norva::test {
namespace {

// splitmix64: small, fast and the same on every machine.
class Rng {
 public:
  // The whole sequence follows from the seed, so the same seed always yields the same feed.
  explicit Rng(uint64_t seed) : state_(seed) {}
  // Each call adds a fixed step to the state and mixes the sum, so the state itself never repeats
  // within 2^64 calls.
  uint64_t next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // A number in [0, bound).
  uint32_t below(uint32_t bound) { return static_cast<uint32_t>(next() % bound); }
  // A number in [low, high].
  uint32_t between(uint32_t low, uint32_t high) { return low + below(high - low + 1); }

 private:
  uint64_t state_;
};

// Seeds the MSGID serials, the point of each message and the base of the packet numbers.
uint32_t mix32(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7FEB352Du;
  x ^= x >> 15;
  x *= 0x846CA68Bu;
  x ^= x >> 16;
  return x;
}

// Points are numbered 1 to kPoints, and point p posts as kUsers[p - 1].
constexpr int kPoints = 8;  // the uplink's points that post the messages

constexpr std::array<const char*, kPoints> kUsers = {
    "Astrid Holm",   "Bruno Keller", "Carla Mendes", "Dirk Vos",
    "Elin Sandberg", "Farid Nasser", "Greta Lind",   "Hugo Brandt",
};

constexpr std::array<const char*, 20> kSubjects = {
    "Modem settings for the night", "Which tosser do you run?", "Weather on the coast",
    "Old hardware for sale",        "Point setup questions",    "The new nodelist segment",
    "Packet sizes and bundles",     "Echo rules reminder",      "Meeting next month",
    "Favourite text editors",       "Backup strategies",        "Power cut last night",
    "Ham radio and packet",         "Books worth reading",      "Network routing changes",
    "Help with a reader program",   "Linux on an old laptop",   "Sysop of the year",
    "Long distance call costs",     "Time zones and kludges",
};

constexpr std::array<std::string_view, 96> kWords = {
    "the",     "a",       "and",     "to",     "of",       "in",     "is",    "it",     "that",
    "for",     "on",      "with",    "as",     "was",      "be",     "at",    "this",   "have",
    "from",    "or",      "by",      "not",    "but",      "what",   "all",   "were",   "when",
    "we",      "there",   "can",     "an",     "your",     "which",  "their", "said",   "if",
    "do",      "will",    "each",    "about",  "how",      "up",     "out",   "them",   "then",
    "she",     "many",    "some",    "so",     "these",    "would",  "other", "into",   "has",
    "more",    "her",     "two",     "like",   "him",      "see",    "time",  "could",  "no",
    "make",    "than",    "first",   "been",   "its",      "who",    "now",   "people", "my",
    "mail",    "node",    "point",   "echo",   "packet",   "bundle", "modem", "hub",    "sysop",
    "message", "area",    "network", "uplink", "nodelist", "toss",   "scan",  "board",  "reply",
    "tonight", "weekend", "setup",   "config", "disk",     "line",
};

constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// Bundle extensions, Monday first.
constexpr std::array<const char*, 7> kWeekdayExtensions = {"MO", "TU", "WE", "TH",
                                                           "FR", "SA", "SU"};

// The first message is dated 2024-03-01 08:00:00 UTC; each later one a few
// seconds after the one before.
constexpr int64_t kFirstDate = 1709280000;

// "DD Mon YY  HH:MM:SS" (FTS-0001).
std::string ftsDate(int64_t seconds) {
  // gmtime_r keeps the date in UTC whatever the local time zone; kFirstDate gives "01 Mar 24
  // 08:00:00".
  const time_t t = static_cast<time_t>(seconds);
  struct tm tm {};
  gmtime_r(&t, &tm);
  char text[24];
  std::snprintf(text, sizeof text, "%02d %s %02d  %02d:%02d:%02d", tm.tm_mday,
                kMonths[static_cast<size_t>(tm.tm_mon)], tm.tm_year % 100, tm.tm_hour, tm.tm_min,
                tm.tm_sec);
  return text;
}

// The MSGID serial of message n: mix32 is a bijection, so serials never
// repeat within a feed. They look random rather than counting up: with
// serials that count up, the 32-bit duplicate signature of this suite (and
// of tossers like it) takes some different messages for duplicates.
uint32_t messageSerial(uint32_t seed, int n) {
  return mix32(static_cast<uint32_t>(n) + mix32(seed ^ 0x4E6F7276u));
}

int pointOf(const FeedSpec& spec, int n) {
  return static_cast<int>(mix32(spec.seed * 0x9E3779B9u + static_cast<uint32_t>(n)) % kPoints) + 1;
}

// A body of about length bytes: paragraphs of lines of 60 to 80 columns, now
// and then a quoted line, each line ending in CR.
void appendBody(std::string& text, Rng& rng, size_t length, const char* quotedUser) {
  // start marks where the body begins, so length counts only the body and not the header lines
  // before it.
  const size_t start = text.size();
  // Takes the first letter and the letter after the first space, so "Greta Lind" gives "GL"; every
  // name in kUsers has a space.
  char initials[3] = {quotedUser[0], std::strchr(quotedUser, ' ')[1], '\0'};
  size_t lineStart = text.size();
  int linesInParagraph = 0;
  int paragraphLines = static_cast<int>(rng.between(2, 6));
  bool capital = true;
  while (text.size() - start < length) {
    // A quote prefix such as " GL> " starts about one line in twelve, and only at the start of a
    // line.
    if (text.size() == lineStart && rng.below(12) == 0) {
      text += ' ';
      text += initials;
      text += "> ";
    }
    std::string_view word = kWords[rng.below(kWords.size())];
    // No space is added at a line start or after the quote prefix, which already ends in one.
    if (text.size() != lineStart && text.back() != ' ') text += ' ';
    text += word;
    if (capital) {
      // Every word in kWords is lower case, so subtracting 'a' and adding 'A' gives its capital.
      char& first = text[text.size() - word.size()];
      first = static_cast<char>(first - 'a' + 'A');
      capital = false;
    }
    // About one word in nine ends a sentence, a quarter of those with '?'; the next word is then
    // capitalised.
    if (rng.below(9) == 0) {
      text += rng.below(4) == 0 ? '?' : '.';
      capital = true;
    } else if (rng.below(14) == 0) {
      text += ',';
    }
    // A line ends once it reaches between 60 and 71 bytes; after 2 to 6 lines a second CR leaves
    // an empty line between paragraphs.
    if (text.size() - lineStart >= 60 + rng.below(12)) {
      text += '\r';
      lineStart = text.size();
      if (++linesInParagraph == paragraphLines) {
        text += '\r';
        lineStart = text.size();
        linesInParagraph = 0;
        paragraphLines = static_cast<int>(rng.between(2, 6));
      }
    }
  }
  // The loop can overshoot length by up to one word, and the last line always gets its CR.
  if (text.size() != lineStart) text += '\r';
}

std::string packetName(uint32_t number) {
  char name[16];
  std::snprintf(name, sizeof name, "%08x.PKT", number);
  return name;
}

// "00000009.MO0": the ARCmail name of bundle index from uplink to node.
std::string bundleName(const FeedSpec& spec, int index) {
  const uint16_t net = static_cast<uint16_t>(spec.uplink.net - spec.node.net);
  const uint16_t node = static_cast<uint16_t>(spec.uplink.node - spec.node.node + index / 252);
  const int inDay = index % 36;
  char name[16];
  std::snprintf(name, sizeof name, "%04x%04x.%s%c", net, node,
                kWeekdayExtensions[static_cast<size_t>(index / 36 % 7)],
                inDay < 10 ? '0' + inDay : 'A' + inDay - 10);
  return name;
}

void zipBundle(const std::string& dir, const std::string& bundle,
               const std::vector<std::string>& packets) {
  // Throws when zip is missing, fails to start or exits non-zero; the packets are removed only
  // after a successful zip, and -j stores them without their directories.
  const std::optional<std::string> zip = platform::findProgram("zip");
  if (!zip) throw std::runtime_error("zip is not installed");
  std::vector<std::string> args = {"-jq", dir + bundle};
  for (const std::string& p : packets) args.push_back(dir + p);
  int error = 0;
  platform::ChildProcess child = platform::ChildProcess::start(*zip, args, "", &error);
  if (!child.running()) {
    throw std::runtime_error("cannot start zip: " + std::string(std::strerror(error)));
  }
  if (const int code = child.wait(); code != 0) {
    throw std::runtime_error("zip " + bundle + " ended with " + std::to_string(code));
  }
  for (const std::string& p : packets) std::filesystem::remove(dir + p);
}

}  // namespace

// "zone:net/node.point serial", with the serial as eight hex digits.
std::string feedMessageId(const FeedSpec& spec, int n) {
  char id[48];
  std::snprintf(id, sizeof id, "%u:%u/%u.%d %08x", spec.uplink.zone, spec.uplink.net,
                spec.uplink.node, pointOf(spec, n), messageSerial(spec.seed, n));
  return id;
}

FeedResult writeFeed(const std::string& directory, const FeedSpec& spec) {
  // An empty area list would make the area choice divide by zero.
  if (spec.areas.empty()) throw std::runtime_error("a feed needs at least one area");
  std::string dir = directory;
  // A trailing '/' lets file names be appended directly.
  if (dir.empty() || dir.back() != '/') dir.push_back('/');
  std::filesystem::create_directories(dir);

  FeedResult result;
  // One counter per area, in spec order, so perArea lines up with areaIndex.
  for (const std::string& area : spec.areas) result.perArea.emplace_back(area, 0);

  PacketSpec header;
  header.origin = spec.uplink;
  header.destination = spec.node;
  header.password = spec.password;
  const std::string packetHead = packetHeader(header);
  // The top hex digit is 1, the next three come from the seed and the low 16 bits count packets,
  // so names sort in writing order.
  const uint32_t firstPacket = 0x10000000u | (mix32(spec.seed) & 0x0FFFu) << 16;

  std::string packet;
  packet.reserve(spec.packetBytes + 4096);
  packet = packetHead;
  // A packet that holds only its header is never written. Otherwise two zero bytes end it, and it
  // is named by how many packets came before it.
  auto flush = [&] {
    if (packet.size() == packetHead.size()) return;
    packet.append(2, '\0');
    const std::string name = packetName(firstPacket + static_cast<uint32_t>(result.packets.size()));
    writeFile(dir + name, packet);
    result.packetBytes += packet.size();
    result.packets.push_back(name);
    packet = packetHead;
  };

  // Seeding from spec.seed alone makes the message text repeatable across runs.
  Rng rng(static_cast<uint64_t>(spec.seed) * 0x2545F4914F6CDD1Dull + 1);
  MessageSpec m = kPacketMessage;
  m.origin = spec.uplink;
  m.destination = spec.node;
  std::string text;
  text.reserve(4096);
  int64_t date = kFirstDate;
  for (int n = 0; n < spec.messages; ++n) {
    const size_t areaIndex = spec.areaOrder == FeedAreaOrder::kRoundRobin
                                 ? static_cast<size_t>(n) % spec.areas.size()
                                 : rng.below(static_cast<uint32_t>(spec.areas.size()));
    ++result.perArea[areaIndex].second;
    const int point = pointOf(spec, n);
    const char* user = kUsers[static_cast<size_t>(point - 1)];
    // Dates rise by 1 to 25 seconds each message, so they strictly increase.
    date += rng.between(1, 25);

    // One message in four answers an earlier one.
    const bool reply = n > 0 && rng.below(4) == 0;
    const int answered = reply ? static_cast<int>(rng.below(static_cast<uint32_t>(n))) : 0;
    const char* answeredUser = kUsers[static_cast<size_t>(pointOf(spec, answered) - 1)];

    text.clear();
    text += "AREA:";
    text += spec.areas[areaIndex];
    // Kludge lines start with 0x01 and come in this order: MSGID, then REPLY, then TZUTC.
    text += "\r\x01MSGID: ";
    text += feedMessageId(spec, n);
    text += '\r';
    if (reply) {
      text += "\x01REPLY: ";
      text += feedMessageId(spec, answered);
      text += '\r';
    }
    text += "\x01TZUTC: 0100\r";
    if (reply) {
      text += "Hello ";
      text += answeredUser;
      text += ",\r\r";
    }
    appendBody(text, rng, rng.between(400, 3000), reply ? answeredUser : user);
    text += "\r--- FeedWriter 1.0\r * Origin: Point ";
    text += std::to_string(point);
    text += " of the hub (" +
            formatAddress({spec.uplink.zone, spec.uplink.net, spec.uplink.node,
                           static_cast<uint16_t>(point)}) +
            ")\r";
    // SEEN-BY and PATH name only the uplink's own net/node.
    text += "SEEN-BY: " + std::to_string(spec.uplink.net) + "/" + std::to_string(spec.uplink.node) +
            "\r";
    text += "\x01PATH: " + std::to_string(spec.uplink.net) + "/" +
            std::to_string(spec.uplink.node) + "\r";

    m.dateText = ftsDate(date);
    m.from = user;
    m.to = reply ? answeredUser : "All";
    m.subject = reply ? std::string("Re: ") + kSubjects[answered % kSubjects.size()]
                      : kSubjects[static_cast<size_t>(n) % kSubjects.size()];
    // Swapping moves the text into the message without a copy and takes it back, so the text
    // buffer keeps its capacity for the next message.
    m.text.swap(text);
    const std::string packed = packedMessage(m);
    m.text.swap(text);
    // A full packet is flushed before adding, counting the 2-byte end, but an empty packet always
    // takes the message, so an oversized message still gets a packet of its own.
    if (packet.size() > packetHead.size() && packet.size() + packed.size() + 2 > spec.packetBytes) {
      flush();
    }
    packet += packed;
    ++result.messages;
  }
  // Writes the last, partly filled packet.
  flush();

  // With no bundles every packet stays loose; otherwise at most loosePackets of the first packets
  // do.
  const size_t loose = spec.bundles > 0
                           ? std::min(result.packets.size(), static_cast<size_t>(spec.loosePackets))
                           : result.packets.size();
  result.loose.assign(result.packets.begin(), result.packets.begin() + static_cast<long>(loose));
  const size_t toBundle = result.packets.size() - loose;
  // Capping at toBundle gives each bundle at least one packet, and a negative spec.bundles counts
  // as none.
  const size_t bundleCount = std::min(toBundle, static_cast<size_t>(std::max(spec.bundles, 0)));
  const auto now = std::filesystem::file_time_type::clock::now();
  size_t next = loose;
  for (size_t b = 0; b < bundleCount; ++b) {
    // Packets dealt as evenly as the count allows, in writing order.
    const size_t take = toBundle / bundleCount + (b < toBundle % bundleCount ? 1 : 0);
    const std::vector<std::string> members(result.packets.begin() + static_cast<long>(next),
                                           result.packets.begin() + static_cast<long>(next + take));
    next += take;
    const std::string name = bundleName(spec, static_cast<int>(b));
    zipBundle(dir, name, members);
    // Bundle b is dated bundleCount - b minutes ago, so earlier bundles are older and the last is
    // a minute old.
    std::filesystem::last_write_time(dir + name,
                                     now - std::chrono::minutes(static_cast<int>(bundleCount - b)));
    result.bundles.push_back(name);
  }
  return result;
}

}  // namespace norva::test
