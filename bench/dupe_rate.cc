// The false-duplicate rate of the duplicate check: generates distinct
// echomail messages in the shapes that real feeds have (points of one node
// and nodes of one net posting into areas whose tags differ in their last
// character, counting-up MSGID serials, subjects whose first letter
// changes, messages with only an origin line, messages with neither MSGID
// nor origin), runs them through isDuplicate in rounds of one table each
// (load NORVA.DUP, check, commit per packet, save) as tosses would, and
// prints how many were taken for duplicates and the time per check. For
// comparison the same messages go through the signature alone (NORVA.DUP
// without the checks of NORVA.DUX, as an older run reads it) and through
// the earlier signature, which put CRC-32s and the serial together by XOR.
//
//   bench_dupe_rate [messages]     (default 4000000)
//
// No message is a duplicate of another, so every duplicate found is a
// false one. A 32-bit signature checked against a full table of 16384
// finds one by chance with the probability 16384 / 2^32 (about 3.8e-6);
// with the 32-bit check beside it, 16384 / 2^64.
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/config.h"
#include "common/crc32.h"
#include "common/message_record.h"
#include "common/run.h"
#include "common/text_lines.h"
#include "mailproc/dupes/dupe_signature.h"
#include "mailproc/dupes/dupe_table.h"
#include "mailproc/dupes/dupes.h"

namespace {

using norva::DupeTable;
using norva::kDupeSlots;
using norva::MessageRecord;

// Messages per packet: the signatures are committed after each.
constexpr size_t kPacketMessages = 100;

// ---------------------------------------------------------------------------
// The earlier signature, kept here only to show what it lost.

uint32_t oldHeaderPart(const MessageRecord& m) {
  return norva::crcUpper(m.fromUserName) ^ norva::crcUpper(m.toUserName) ^
         norva::crcUpper(m.subject) ^ static_cast<uint32_t>(m.year) << 20 ^
         static_cast<uint32_t>(m.month) << 16 ^ static_cast<uint32_t>(m.day) << 11 ^
         static_cast<uint32_t>(m.hour) << 6 ^ static_cast<uint32_t>(m.minute);
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The generator writes MSGIDs of the form "zone:net/node[.point] serial"
// only, so the old rules for other MSGID forms are not needed here.
uint32_t oldSignature(const MessageRecord& m, uint32_t tagCrc) {
  const std::string_view text(m.text, strnlen(m.text, sizeof m.text));
  uint32_t msgPart = 0;
  uint32_t addrPart = 0;
  const size_t msgid = text.find("\x01MSGID: ");
  if (msgid != std::string_view::npos) {
    const std::string_view value = text.substr(msgid + 8);
    addrPart = norva::crcUpperUntil(value, ' ');
    size_t at = value.find(' ') + 1;
    for (int digit; (digit = hexDigit(value[at])) >= 0; ++at) {
      msgPart = msgPart << 4 | static_cast<uint32_t>(digit);
    }
    msgPart ^= uint32_t{static_cast<uint8_t>(m.fromUserName[0])} << 24 |
               uint32_t{static_cast<uint8_t>(m.toUserName[0])} << 16 |
               uint32_t{static_cast<uint8_t>(m.subject[0])} << 8;
  }
  if (addrPart == 0) {
    const size_t origin = text.find("\r * Origin: ");
    if (origin != std::string_view::npos) {
      const std::string_view line = text.substr(origin + 1, text.find('\r', origin + 1) - origin);
      const size_t paren = line.rfind('(');
      if (paren != std::string_view::npos) addrPart = norva::crcUpperUntil(line.substr(paren), ')');
    }
  }
  if (msgPart == 0) msgPart = oldHeaderPart(m);
  return tagCrc ^ addrPart ^ msgPart;
}

// ---------------------------------------------------------------------------
// The feed.

enum Shape { kWithMsgid, kOriginOnly, kHeaderOnly, kShapes };
constexpr const char* kShapeNames[kShapes] = {"MSGID", "origin only", "neither"};

// Who posts: the points 1..48 of 2:250/1 and the nodes 2..33 of net 250.
struct Poster {
  std::string address;
  std::string name;
  uint32_t serial;      // counts up by one per message
  uint32_t minute = 0;  // the poster's clock, one minute per message
};

std::vector<Poster> makePosters() {
  std::vector<Poster> posters;
  for (int point = 1; point <= 48; ++point) {
    posters.push_back({"2:250/1." + std::to_string(point), "Point " + std::to_string(point),
                       0x63A10000u + static_cast<uint32_t>(point) * 0x100});
  }
  for (int node = 2; node <= 33; ++node) {
    posters.push_back({"2:250/" + std::to_string(node), "Sysop " + std::to_string(node),
                       0x63A10000u + static_cast<uint32_t>(node) * 0x100});
  }
  return posters;
}

// Areas whose tags differ in their last character.
std::vector<std::string> makeTags() {
  std::vector<std::string> tags;
  for (char c = '0'; c <= '9'; ++c) tags.push_back(std::string("FIDO.TEST") + c);
  for (char c = 'A'; c <= 'P'; ++c) tags.push_back(std::string("NET.CHAT.") + c);
  for (char c = '1'; c <= '6'; ++c) tags.push_back(std::string("R50.SYSOP") + c);
  return tags;
}

std::string bodyText() {
  std::string body;
  while (body.size() < 1500) body += "A line of message text that says nothing in particular.\r";
  return body;
}

// Fills message n of the feed; returns its shape and sets tag.
Shape makeMessage(uint64_t n, std::vector<Poster>& posters, const std::vector<std::string>& tags,
                  const std::string& body, MessageRecord& m, size_t& tag) {
  Poster& poster = posters[n % posters.size()];
  tag = (n / 3) % tags.size();
  const Shape shape = n % 20 < 14 ? kWithMsgid : n % 20 < 17 ? kOriginOnly : kHeaderOnly;
  std::memset(m.fromUserName, 0, sizeof m.fromUserName);
  std::memset(m.toUserName, 0, sizeof m.toUserName);
  std::memset(m.subject, 0, sizeof m.subject);
  std::snprintf(m.fromUserName, sizeof m.fromUserName, "%s", poster.name.c_str());
  std::snprintf(m.toUserName, sizeof m.toUserName, "%s", n % 5 == 0 ? "Sysop" : "All");
  std::snprintf(m.subject, sizeof m.subject, "%c: about the nodelist, part %llu",
                static_cast<char>('A' + (n / 7) % 26), static_cast<unsigned long long>(n % 97));
  // The poster's clock: unique per poster, so messages without MSGID are
  // distinct by name and minute.
  const uint32_t minutes = poster.minute++;
  const uint32_t days = minutes / (24 * 60);
  m.year = static_cast<uint16_t>(2024 + days / (12 * 31));
  m.month = static_cast<uint16_t>(1 + days / 31 % 12);
  m.day = static_cast<uint16_t>(1 + days % 31);
  m.hour = static_cast<uint16_t>(minutes / 60 % 24);
  m.minute = static_cast<uint16_t>(minutes % 60);
  m.second = static_cast<uint16_t>(n % 60);

  std::string text = "AREA:" + tags[tag] + "\r";
  if (shape == kWithMsgid) {
    char line[64];
    std::snprintf(line, sizeof line, "\x01MSGID: %s %08x\r", poster.address.c_str(),
                  poster.serial++);
    text += line;
  }
  text += body;
  text += "--- Editor 1.0\r";
  if (shape != kHeaderOnly) text += " * Origin: Somewhere in net 250 (" + poster.address + ")\r";
  std::memcpy(m.text, text.data(), text.size());
  m.text[text.size()] = '\0';
  return shape;
}

// CPU time of this thread, in nanoseconds: the machine may be shared, and
// wall-clock time then counts the other programs' turns too.
int64_t threadCpuNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

struct Counts {
  uint64_t messages[kShapes] = {};
  uint64_t falseDupes[kShapes] = {};
  uint64_t total() const { return messages[0] + messages[1] + messages[2]; }
  uint64_t totalFalse() const { return falseDupes[0] + falseDupes[1] + falseDupes[2]; }
};

void printCounts(const char* title, const Counts& counts, double expected) {
  const double rate =
      static_cast<double>(counts.totalFalse()) / static_cast<double>(counts.total());
  std::printf("%s: %llu false duplicates of %llu messages, rate %.2e (expected %.1f, rate %.2e)\n",
              title, static_cast<unsigned long long>(counts.totalFalse()),
              static_cast<unsigned long long>(counts.total()), rate, expected,
              expected / static_cast<double>(counts.total()));
  for (int s = 0; s < kShapes; ++s) {
    std::printf("  %-12s %9llu of %9llu\n", kShapeNames[s],
                static_cast<unsigned long long>(counts.falseDupes[s]),
                static_cast<unsigned long long>(counts.messages[s]));
  }
}

}  // namespace

int main(int argc, char** argv) {
  const uint64_t total = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 4000000;
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("norva-dupe-rate-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  norva::Run& r = norva::run();
  r.systemDir = dir.string() + "/";
  r.config.mailOptions = norva::kMailDupeDetection;

  std::vector<Poster> posters = makePosters();
  const std::vector<std::string> tags = makeTags();
  std::vector<uint32_t> tagCrcs;
  for (const std::string& tag : tags) tagCrcs.push_back(norva::crcUpper(tag));
  const std::string body = bodyText();
  auto message = std::make_unique<MessageRecord>();
  norva::clearMessage(*message);
  auto oldTable = std::make_unique<DupeTable>();
  auto aloneTable = std::make_unique<DupeTable>();

  Counts now;
  Counts alone;
  Counts old;
  double expected = 0;       // false duplicates a 32-bit hash would give
  uint64_t stored = 0;       // signatures in the table (the run's and the file's)
  int64_t cpuWithCheck = 0;  // the inner loops: feed, isDuplicate, old signature
  bool saved = true;
  norva::DupeBase dupes;
  for (uint64_t n = 0; n < total;) {
    norva::loadDupeBase(dupes);  // one toss: NORVA.DUP in, a table's worth of messages
    const int64_t roundStart = threadCpuNanoseconds();
    for (size_t i = 0; i < kDupeSlots && n < total; ++i, ++n) {
      size_t tag = 0;
      const Shape shape = makeMessage(n, posters, tags, body, *message, tag);
      expected += static_cast<double>(stored) / 4294967296.0;
      const bool duplicate = norva::isDuplicate(dupes, *message, tagCrcs[tag]);
      ++now.messages[shape];
      if (duplicate) {
        ++now.falseDupes[shape];
      } else if (stored < kDupeSlots) {
        ++stored;
      }
      ++old.messages[shape];
      if (oldTable->checkAndInsert(oldSignature(*message, tagCrcs[tag]))) ++old.falseDupes[shape];
      ++alone.messages[shape];
      if (aloneTable->checkAndInsert(norva::messageSignature(*message, tagCrcs[tag], false))) {
        ++alone.falseDupes[shape];
      }
      if ((i + 1) % kPacketMessages == 0) {
        norva::commitDupes(dupes);
        oldTable->commit();
        aloneTable->commit();
      }
    }
    cpuWithCheck += threadCpuNanoseconds() - roundStart;
    norva::commitDupes(dupes);
    oldTable->commit();
    aloneTable->commit();
    saved = norva::saveDupeBase(dupes) && saved;
  }
  norva::run().beforeExit = nullptr;  // it would save the table gone with this scope
  std::filesystem::remove_all(dir);

  // The same feed again without isDuplicate: the difference is the time of
  // the check (CPU time, so that other programs on the machine do not count).
  posters = makePosters();
  oldTable = std::make_unique<DupeTable>();
  aloneTable = std::make_unique<DupeTable>();
  const int64_t withoutStart = threadCpuNanoseconds();
  uint64_t oldAgain = 0;
  for (uint64_t n = 0; n < total; ++n) {
    size_t tag = 0;
    (void)makeMessage(n, posters, tags, body, *message, tag);
    if (oldTable->checkAndInsert(oldSignature(*message, tagCrcs[tag]))) ++oldAgain;
    (void)aloneTable->checkAndInsert(norva::messageSignature(*message, tagCrcs[tag], false));
    if ((n % kDupeSlots + 1) % kPacketMessages == 0) {
      oldTable->commit();
      aloneTable->commit();
    }
  }
  const int64_t cpuWithoutCheck = threadCpuNanoseconds() - withoutStart;

  std::printf(
      "%llu distinct messages: 70%% with MSGID, 15%% with only an origin line, 15%% "
      "with neither; %zu posters (points of one node, nodes of one net), %zu areas\n",
      static_cast<unsigned long long>(total), posters.size(), tags.size());
  printCounts("signature and check (NORVA.DUP with NORVA.DUX)", now, 0);
  printCounts("signature alone (NORVA.DUP without NORVA.DUX)", alone, expected);
  printCounts("earlier XOR signature", old, expected);
  std::printf(
      "time per check (signature and look-up in the full table, through isDuplicate): "
      "%.0f ns of CPU time\n",
      static_cast<double>(cpuWithCheck - cpuWithoutCheck) / static_cast<double>(total));
  if (oldAgain != old.totalFalse()) std::printf("the second pass differed from the first\n");
  if (!saved) std::printf("NORVA.DUP could not be saved in %s\n", dir.c_str());
  return saved ? 0 : 1;
}
