// Writes a generated echomail feed from an uplink (default 2:250/10) to the
// node 2:250/1 into a directory: packets of at most a given size, some of
// them packed into ZIP bundles when asked. scripts/demo and the toss
// benchmark put it into an inbound directory.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "common/address.h"
#include "tests/support/feed.h"

namespace {

constexpr char kUsage[] =
    "usage: norva_make_feed <dir> [--messages N] [--areas TAG,TAG,...] [--packet-kb K]\n"
    "                       [--bundles B] [--loose L] [--password P] [--seed S] [--seeded]\n"
    "                       [--from ADDRESS]\n"
    "  --from        the uplink that sends the feed (default 2:250/10)\n"
    "  --bundles B   pack the packets after the first L (--loose) into B ZIP bundles\n"
    "  --seeded      deal the messages to the areas at random instead of in turn\n";

// Accepts only a whole base-10 number inside [low, high]. It fails on overflow (errno), on no
// digits, or on trailing text: "12k" stops at 'k' and fails.
bool number(const char* text, long low, long high, long& value) {
  char* end = nullptr;
  errno = 0;
  value = std::strtol(text, &end, 10);
  return errno == 0 && end != text && *end == '\0' && value >= low && value <= high;
}

// Empty tags are dropped: "A,,B," gives {A, B}, and ",," gives an empty list, which main rejects
// as an --areas value.
std::vector<std::string> splitTags(std::string_view list) {
  std::vector<std::string> tags;
  while (!list.empty()) {
    const size_t comma = list.find(',');
    std::string_view tag = list.substr(0, comma);
    if (!tag.empty()) tags.emplace_back(tag);
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return tags;
}

int usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argv[1][0] == '-') return usage();
  const std::string dir = argv[1];
  norva::test::FeedSpec spec;
  for (int i = 2; i < argc; ++i) {
    const std::string_view option = argv[i];
    // --seeded is the only flag without a value, so it continues before the value is taken from
    // argv.
    if (option == "--seeded") {
      spec.areaOrder = norva::test::FeedAreaOrder::kSeeded;
      continue;
    }
    // Every other option takes the next argument as its value, so an option at the end with no
    // value is a usage error.
    if (i + 1 >= argc) return usage();
    const char* value = argv[++i];
    long n = 0;
    if (option == "--messages" && number(value, 0, 10'000'000, n)) {
      spec.messages = static_cast<int>(n);
    } else if (option == "--areas" && !splitTags(value).empty()) {
      spec.areas = splitTags(value);
    } else if (option == "--packet-kb" && number(value, 1, 4'000'000, n)) {
      // The size is given in KiB: --packet-kb 4 gives 4096 bytes.
      spec.packetBytes = static_cast<size_t>(n) * 1024;
    } else if (option == "--bundles" && number(value, 0, 252 * 16, n)) {
      spec.bundles = static_cast<int>(n);
    } else if (option == "--loose" && number(value, 0, 1'000'000, n)) {
      spec.loosePackets = static_cast<int>(n);
    } else if (option == "--password" && std::string_view(value).size() <= 8) {
      spec.password = value;
    } else if (option == "--from") {
      // The uplink must parse as an address and must be a node, not a point; otherwise usage is
      // printed.
      if (!norva::parseAddress(value, spec.uplink) || spec.uplink.point != 0) return usage();
    } else if (option == "--seed" && number(value, 0, 0xFFFFFFFFl, n)) {
      spec.seed = static_cast<uint32_t>(n);
    } else {
      return usage();
    }
  }

  try {
    const norva::test::FeedResult feed = norva::test::writeFeed(dir, spec);
    // The bundled packet count is derived rather than stored: 10 packets with 3 loose prints "7 in
    // ... bundles".
    std::printf(
        "%d messages, %.1f MB in %zu packets (%zu loose, %zu in %zu bundles) written to %s\n",
        feed.messages, static_cast<double>(feed.packetBytes) / 1e6, feed.packets.size(),
        feed.loose.size(), feed.packets.size() - feed.loose.size(), feed.bundles.size(),
        dir.c_str());
    // Prints one line per area with the number of messages dealt to it.
    for (const auto& [tag, count] : feed.perArea) std::printf("  %-20s %d\n", tag.c_str(), count);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "norva_make_feed: %s\n", e.what());
    return 1;
  }
  return 0;
}
