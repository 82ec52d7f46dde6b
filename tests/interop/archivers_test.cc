// The archiver command lines of a new configuration against the archivers
// Debian ships: bundles Norva makes open with the Debian tools, bundles the
// Debian tools make open with Norva's unpack path (LZH bundles of many
// shapes among them), hostile bundles (entries named "../x.pkt" or with an
// absolute path, symbolic links) never write or reach outside the inbound
// directory, and a zip bomb is stopped at the unpack limit.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/config_defaults.h"
#include "mailproc/bundles/bundle_pack.h"
#include "mailproc/bundles/bundle_unpack.h"
#include "mailproc/tables/node_table.h"
#include "platform/names.h"
#include "platform/spawn.h"
#include "tests/support/bundle_test.h"
#include "tests/support/peers.h"
#include "tests/support/run_scope.h"

namespace norva {
namespace {

using test::makeNode;
using test::packetBytes;
using test::readFile;
using test::writeFile;
using Bytes = std::string;

// Packets that Norva packs go from kOwn to kPeer. Bundles made by the tools on the system carry
// packets from kPeer to kOwn.
const NodeAddress kOwn{2, 250, 1, 0};
const NodeAddress kPeer{2, 250, 2, 0};

// ---- Writers of small stored archives, for the hostile bundles ----

uint32_t crc32(std::string_view data) {
  // Bitwise reflected CRC-32 with the start value and the result inverted. It is used both inside
  // the archive writers and in the fingerprints that filesBelow prints.
  uint32_t crc = 0xFFFFFFFF;
  for (unsigned char c : data) {
    crc ^= c;
    for (int i = 0; i < 8; ++i) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320 : crc >> 1;
  }
  return ~crc;
}

// CRC-16 of ARC and LHA (reflected polynomial A001, starting at 0).
uint16_t crc16(std::string_view data) {
  // Same bit loop as crc32, but with no inversion at the start or at the end.
  uint16_t crc = 0;
  for (unsigned char c : data) {
    crc ^= c;
    for (int i = 0; i < 8; ++i) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
  }
  return crc;
}

// Writes the low byte first. le32 writes its low half first, so le32(0x04034b50) gives the bytes
// 50 4b 03 04.
void le16(Bytes& out, uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
void le32(Bytes& out, uint32_t v) {
  le16(out, v & 0xFFFF);
  le16(out, v >> 16);
}

struct Entry {
  std::string name;
  std::string data;
};

constexpr uint16_t kDosDate = (44 << 9) | (1 << 5) | 1;  // 1 Jan 2024

// Writes a ZIP with stored entries (method 0), so the compressed size equals the size. Each local
// header's offset is recorded before the header is written, because the central directory that
// follows the data must point back to it.
Bytes zipArchive(const std::vector<Entry>& entries) {
  Bytes out;
  Bytes central;
  for (const Entry& e : entries) {
    uint32_t offset = static_cast<uint32_t>(out.size());
    le32(out, 0x04034b50);
    le16(out, 20), le16(out, 0), le16(out, 0), le16(out, 0), le16(out, kDosDate);
    le32(out, crc32(e.data)), le32(out, e.data.size()), le32(out, e.data.size());
    le16(out, e.name.size()), le16(out, 0);
    out += e.name + e.data;
    le32(central, 0x02014b50);
    le16(central, 20), le16(central, 20), le16(central, 0), le16(central, 0), le16(central, 0);
    le16(central, kDosDate);
    le32(central, crc32(e.data)), le32(central, e.data.size()), le32(central, e.data.size());
    le16(central, e.name.size()), le16(central, 0), le16(central, 0), le16(central, 0);
    le16(central, 0), le32(central, 0), le32(central, offset);
    central += e.name;
  }
  uint32_t centralOffset = static_cast<uint32_t>(out.size());
  out += central;
  le32(out, 0x06054b50);
  le16(out, 0), le16(out, 0), le16(out, entries.size()), le16(out, entries.size());
  // The end record gives the central directory's size and its start offset, which is where the
  // last local entry's data ends.
  le32(out, central.size()), le32(out, centralOffset), le16(out, 0);
  return out;
}

// ARC entries start with the 0x1a marker. The name field is 13 bytes, so a name longer than 12
// characters is cut, which is why the hostile test gives ARC a short absolute name. The two-byte
// end marker closes the archive.
Bytes arcArchive(const std::vector<Entry>& entries) {
  Bytes out;
  for (const Entry& e : entries) {
    out += '\x1a';
    out += '\x02';  // stored
    std::string name = e.name;
    name.resize(13, '\0');
    out += name;
    le32(out, e.data.size()), le16(out, kDosDate), le16(out, 0), le16(out, crc16(e.data));
    le32(out, e.data.size());
    out += e.data;
  }
  out += std::string("\x1a\x00", 2);
  return out;
}

// LZH header level 0 with stored data. The bytes before the data are the header length and the low
// 8 bits of the sum of the header bytes. The name length is a single byte.
Bytes lzhArchive(const std::vector<Entry>& entries) {
  Bytes out;
  for (const Entry& e : entries) {
    Bytes header = "-lh0-";
    le32(header, e.data.size()), le32(header, e.data.size());
    le32(header, static_cast<uint32_t>(kDosDate) << 16);
    header += '\x20';  // attribute
    header += '\x00';  // header level 0
    header += static_cast<char>(e.name.size());
    header += e.name;
    le16(header, crc16(e.data));
    unsigned sum = 0;
    for (unsigned char c : header) sum += c;
    out += static_cast<char>(header.size());
    out += static_cast<char>(sum & 0xFF);
    out += header + e.data;
  }
  out += '\0';
  return out;
}

// An ARJ header is the two marker bytes, the basic header size, the basic header with the name and
// an empty comment, its CRC-32, and a zero extended header size.
Bytes arjHeader(const Bytes& fixed, const std::string& name) {
  Bytes basic = fixed + name + '\0' + '\0';  // name, empty comment
  Bytes out = "\x60\xea";
  le16(out, basic.size());
  out += basic;
  le32(out, crc32(basic));
  le16(out, 0);  // no extended header
  return out;
}

// A main header naming the archive comes first, then one local header followed by the data for
// each entry, then the marker with size 0 that ends the archive.
Bytes arjArchive(const std::vector<Entry>& entries) {
  Bytes main;
  main += '\x1e', main += '\x0b', main += '\x01', main += '\x00';  // size 30, versions, MS-DOS
  main += '\x00', main += '\x00', main += '\x02', main += '\x00';  // flags, security, main header
  le32(main, kDosDate << 16), le32(main, kDosDate << 16), le32(main, 0), le32(main, 0);
  le16(main, 0), le16(main, 0), main += '\0', main += '\0';
  Bytes out = arjHeader(main, "bundle.arj");
  for (const Entry& e : entries) {
    Bytes local;
    local += '\x1e', local += '\x0b', local += '\x01', local += '\x00';
    local += '\x00', local += '\x00', local += '\x00', local += '\x00';  // flags, stored, binary
    le32(local, kDosDate << 16), le32(local, e.data.size()), le32(local, e.data.size());
    le32(local, crc32(e.data)), le16(local, 0), le16(local, 0x20), local += '\0', local += '\0';
    out += arjHeader(local, e.name) + e.data;
  }
  out += std::string("\x60\xea\x00\x00", 4);
  return out;
}

// The block's CRC field holds the low 16 bits of the CRC-32 over type, flags, size and body. The
// size counts 7 header bytes (2 CRC + 1 type + 2 flags + 2 size) plus the body.
Bytes rarBlock(uint8_t type, uint16_t flags, const Bytes& body) {
  Bytes head;
  head += static_cast<char>(type);
  le16(head, flags);
  le16(head, 7 + body.size());
  head += body;
  Bytes out;
  le16(out, crc32(head) & 0xFFFF);
  return out + head;
}

Bytes rarArchive(const std::vector<Entry>& entries) {
  // The fixed signature is followed by an archive header block with a 6-byte zero body. Each file
  // block carries its name after the fixed fields, with the data right after the block, and a
  // closing block ends the archive.
  Bytes out = std::string("Rar!\x1a\x07\x00", 7) + rarBlock(0x73, 0, std::string(6, '\0'));
  for (const Entry& e : entries) {
    Bytes file;
    le32(file, e.data.size()), le32(file, e.data.size());
    file += '\x02';  // Windows
    le32(file, crc32(e.data)), le32(file, 0x21000000);
    file += '\x14', file += '\x30';  // version 2.0, stored
    le16(file, e.name.size()), le32(file, 0x20);
    out += rarBlock(0x74, 0x8000, file + e.name) + e.data;
  }
  return out + rarBlock(0x7B, 0x4000, "");
}

// ZOO: a 34-byte archive header, then per file a 51-byte directory entry
// (type 1, stored) followed by the data; the chain ends with an entry whose
// next pointer is 0.
Bytes zooArchive(const std::vector<Entry>& entries) {
  constexpr uint32_t kZooTag = 0xFDC4A7DC;
  // The text header is padded to 20 bytes, then come the tag, the first entry's offset 34, and its
  // negation.
  Bytes out = "ZOO 2.10 Archive.\x1a";
  out.resize(20, '\0');
  le32(out, kZooTag), le32(out, 34), le32(out, static_cast<uint32_t>(-34));
  out += '\x01', out += '\x00';
  auto entry = [&](const std::string& name, const std::string& data, uint32_t next) {
    // The entry's data starts 51 bytes after the entry begins, directly behind its fixed-size
    // fields.
    uint32_t dataAt = static_cast<uint32_t>(out.size()) + 51;
    le32(out, kZooTag);
    out += '\x01', out += '\x00';  // type 1, stored
    le32(out, next), le32(out, next == 0 ? 0 : dataAt), le16(out, next == 0 ? 0 : kDosDate);
    le16(out, 0), le16(out, crc16(data)), le32(out, data.size()), le32(out, data.size());
    out += '\x01', out += '\x00', out += '\x00', out += '\x00';  // version, not deleted
    le32(out, 0), le16(out, 0);                                  // no comment
    std::string field = name;
    field.resize(13, '\0');
    out += field + data;
  };
  for (const Entry& e : entries) {
    // The next pointer skips this entry's 51 bytes and its data, so it lands exactly where the
    // following entry will be written.
    entry(e.name, e.data, static_cast<uint32_t>(out.size() + 51 + e.data.size()));
  }
  // The closing entry has next 0, no data and no date, which ends the chain.
  entry("", "", 0);
  return out;
}

// ---- The fixture ----

class ArchiversTest : public test::BundleTest {
 protected:
  // Codes below kArcUC2 fill arc16 and unArc16; the custom slot gets only a pack command. Codes
  // from kArcUC2 through kArcJAR go into the Ext arrays at index code − kArcUC2.
  ArchiversTest() {
    // The command lines of a new configuration in every slot.
    const auto& programs = defaultArcPrograms();
    for (int code = 0; code < kArcUC2; ++code) {
      setCommand(config().arc16[code], std::string(programs[code].compress));
      if (code != kArcCustom)
        setCommand(config().unArc16[code], std::string(programs[code].decompress));
    }
    for (int code = kArcUC2; code <= kArcJAR; ++code) {
      setCommand(config().arc16Ext[code - kArcUC2], std::string(programs[code].compress));
      setCommand(config().unArc16Ext[code - kArcUC2], std::string(programs[code].decompress));
    }
    std::filesystem::create_directories(scratch());
  }

  std::string scratch() const { return sys.file("scratch/"); }

  // Runs a peer program in dir; its exit code.
  static int runIn(const std::string& dir, const std::string& program,
                   const std::vector<std::string>& args) {
    // Returns −1 when the program cannot be found on the search path or does not start, so a
    // caller's comparison with 0 fails instead of crashing.
    std::optional<std::string> path = platform::findProgram(program);
    if (!path) return -1;
    int error = 0;
    platform::ChildProcess child = platform::ChildProcess::start(*path, args, dir, &error);
    return child.running() ? child.wait() : -1;
  }

  // Looks up the bundle's directory entry in the inbound directory by its base name, keeping the
  // last match, and passes the path and entry to unpackBundle. A failure returned from
  // unpackBundle sets workFailed.
  void unpack(const std::string& path) {
    platform::DirEntry entry;
    for (const platform::DirEntry& e : platform::findFiles(inbound(), platform::baseNameOf(path))) {
      entry = e;
    }
    if (!unpackBundle(path, entry)) workFailed = true;
  }
  // An unpack returned a failure the run would go on after.
  bool workFailed = false;

  // Every path below the system directory except inbound/ and tools/.
  std::set<std::string> outsideInbound() const {
    // Leaves out the inbound and tools directories and the log, which an unpack may change. Any
    // other path that appears or vanishes then shows up when two results are compared.
    std::set<std::string> paths;
    for (auto& e : std::filesystem::recursive_directory_iterator(sys.path())) {
      std::string p = e.path().string();
      if (p.starts_with(inbound()) || p.starts_with(tools()) || p == sys.file("norva.log")) {
        continue;
      }
      paths.insert(p);
    }
    return paths;
  }
};

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The regular files in dir and below: relative name (lower case) and a
// fingerprint of the contents (size and CRC-32), one per line.
std::string filesBelow(const std::string& dir) {
  // Keys are lower-case relative names in a sorted map, so the output is ordered and ignores the
  // case the archiver stored. Each line is name, size and CRC-32, the same form that fileLine
  // produces.
  std::map<std::string, std::string> files;
  for (auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    std::string contents = readFile(e.path().string());
    files[lower(std::filesystem::relative(e.path(), dir).string())] =
        std::to_string(contents.size()) + " " + std::to_string(crc32(contents));
  }
  std::string out;
  for (const auto& [name, print] : files) out += name + " " + print + "\n";
  return out;
}

std::string fileLine(const std::string& name, const std::string& contents) {
  return name + " " + std::to_string(contents.size()) + " " + std::to_string(crc32(contents)) +
         "\n";
}

// A packet that compresses in parts and not in others, large enough for
// every method to use its full machinery.
std::string bigPacket(const NodeAddress& from, const NodeAddress& to, char fill) {
  // A fixed-seed linear congruential generator gives 200000 bytes from the top byte of each state,
  // followed by 100000 copies of fill. The packet has a part that does not compress and a part
  // that does, and it is the same on every run.
  std::string body;
  uint32_t x = 12345;
  for (int i = 0; i < 200000; ++i) {
    x = x * 1103515245 + 12345;
    body += static_cast<char>(x >> 24);
  }
  body += std::string(100000, fill);
  return packetBytes(from, to, body);
}

TEST_F(ArchiversTest, NorvaBundlesOpenWithTheDebianTools) {
  struct Case {
    uint8_t code;
    const char* packer;
    const char* unpacker;                // extracts keeping stored directories
    std::vector<std::string> arguments;  // "%b" stands for the bundle
  } cases[] = {
      {kArcZIP, "zip", "unzip", {"-o", "%b"}},
      {kArcARC, "arc", "arc", {"x", "%b"}},
      {kArcLZH, "jlha", "lha", {"x", "%b"}},
      {kArcARJ, "arj", "arj", {"x", "-y", "%b"}},
  };
  int ran = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.packer);
    // A pair whose packer or unpacker is not installed is skipped. ran counts the pairs that ran,
    // and the test is skipped only when none did.
    if (!test::havePeer(c.packer) || !test::havePeer(c.unpacker)) continue;
    ++ran;
    std::filesystem::remove_all(outbound());
    std::filesystem::create_directories(outbound());
    // Rebuilds the node table with the peer using this case's archiver code, so packPacket packs
    // with c.code.
    test::resetSessionTables(session());
    test::writeNodeFile(sys.path(), {makeNode(kPeer, c.code, "Peer")});
    loadNodeTable(tables());
    // Two packets of one run go into one bundle.
    std::string one = bigPacket(kOwn, kPeer, 'a');
    std::string two = packetBytes(kOwn, kPeer, std::string(5000, 'b') + "second");
    writeFile(outbound() + "0001abcd.qqq", one);
    writeFile(outbound() + "0002abcd.qqq", two);
    // Both packets go into the same bundle, 0000ffff.mo0. The flow file named after the peer's net
    // and node in hex (250 = 0xfa, node 2) lists that bundle once, with a "#" prefix.
    ASSERT_EQ(packPacket(bundles(), tables(), outbound() + "0001abcd.qqq", kOwn, kPeer,
                         findNode(tables(), kPeer)),
              0)
        << log();
    ASSERT_EQ(packPacket(bundles(), tables(), outbound() + "0002abcd.qqq", kOwn, kPeer,
                         findNode(tables(), kPeer)),
              0)
        << log();
    const std::string bundle = outbound() + "0000ffff.mo0";
    ASSERT_TRUE(platform::fileExists(bundle));
    EXPECT_EQ(readFile(outbound() + "00fa0002.flo"), "#" + bundle + "\r\n");

    // Each unpacker extracts into its own empty directory, so filesBelow sees only what this
    // bundle held.
    std::string into = scratch() + c.packer + "/";
    std::filesystem::create_directories(into);
    std::vector<std::string> args = c.arguments;
    for (std::string& a : args) {
      if (a == "%b") a = bundle;
    }
    ASSERT_EQ(runIn(into, c.unpacker, args), 0);
    // Both packets, under their bare names, byte for byte.
    EXPECT_EQ(filesBelow(into), fileLine("0001abcd.pkt", one) + fileLine("0002abcd.pkt", two));
  }
  if (ran == 0) GTEST_SKIP() << "no archivers installed";
}

TEST_F(ArchiversTest, DebianBundlesOpenWithNorva) {
  struct Case {
    const char* packer;
    std::vector<std::string> arguments;  // run in the scratch directory
  } cases[] = {
      {"zip", {"-q", "b.zip", "0003abcd.pkt"}},
      {"arc", {"a", "b.arc", "0003abcd.pkt"}},
      {"jlha", {"a1q", "b.lzh", "0003abcd.pkt"}},
      {"arj", {"a", "-y", "b.arj", "0003abcd.pkt"}},
      {"7z", {"a", "-tzip", "-bd", "b.zip", "0003abcd.pkt"}},
  };
  const std::string packet = bigPacket(kPeer, kOwn, 'p');
  int ran = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.packer);
    // Every case also needs unar and unzip installed. Without them it is skipped and not counted.
    if (!test::havePeer(c.packer) || !test::havePeer("unar") || !test::havePeer("unzip")) continue;
    ++ran;
    std::filesystem::remove_all(scratch());
    std::filesystem::create_directories(scratch());
    writeFile(scratch() + "0003abcd.pkt", packet);
    ASSERT_EQ(runIn(scratch(), c.packer, c.arguments), 0);
    // The bundle file made by the packer is the second-to-last argument.
    std::string made = scratch() + c.arguments[c.arguments.size() - 2];
    // The bundle arrives under an ARCmail name, whatever made it.
    std::string bundle = inbound() + "0000ffff.th7";
    std::filesystem::remove_all(inbound());
    std::filesystem::create_directories(inbound());
    // The bundle is copied in under an ARCmail name, so its format must be recognized from its
    // contents and not from the file name's extension.
    std::filesystem::copy_file(made, bundle);
    unpack(bundle);
    EXPECT_EQ(filesBelow(inbound()), fileLine("0003abcd.pkt", packet));
  }
  // unar unpacks RAR bundles too.
  if (test::havePeer("unar")) {
    std::filesystem::remove_all(inbound());
    std::filesystem::create_directories(inbound());
    std::string bundle = inbound() + "0000ffff.th8";
    // The member name is upper case. filesBelow lower-cases names, so the expected line uses
    // "0004abcd.pkt".
    writeFile(bundle, rarArchive({{"0004ABCD.PKT", packet}}));
    unpack(bundle);
    EXPECT_EQ(filesBelow(inbound()), fileLine("0004abcd.pkt", packet));
    ++ran;
  }
  if (ran == 0) GTEST_SKIP() << "no archivers installed";
}

TEST_F(ArchiversTest, HostileBundlesNeverWriteOutsideTheInboundDirectory) {
  if (!test::havePeer("unar") || !test::havePeer("unzip") || !test::havePeer("nomarch") ||
      !test::havePeer("7z")) {
    GTEST_SKIP() << "unpackers missing";
  }
  const std::string packet = packetBytes(kPeer, kOwn, "hostile");
  // ARC and ZOO keep 12 characters of a name: their absolute name is short.
  const std::string shortAbsolute = "/nvzs" + std::to_string(::getpid() % 1000) + ".pkt";
  const std::string absolute = sys.file("absolute.pkt");
  struct Format {
    const char* name;
    std::function<Bytes(const std::vector<Entry>&)> write;
    bool shortNames;
    bool unpacked;  // a new configuration unpacks it on Linux
  } formats[] = {
      {"ZIP", zipArchive, false, true}, {"ARC", arcArchive, true, true},
      {"LZH", lzhArchive, false, true}, {"ARJ", arjArchive, false, true},
      {"RAR", rarArchive, false, true}, {"ZOO", zooArchive, true, false},
  };
  for (const Format& f : formats) {
    SCOPED_TRACE(f.name);
    // A harmless bundle of the writer opens: the writer makes real archives.
    std::filesystem::remove_all(inbound());
    std::filesystem::create_directories(inbound());
    // A harmless bundle from each writer must unpack first, so a failure in the hostile cases
    // cannot come from a malformed archive. ZOO is expected to stop at the missing decompression
    // program instead.
    writeFile(inbound() + "0000ffff.fr0", f.write({{"ok.pkt", packet}}));
    unpack(inbound() + "0000ffff.fr0");
    if (f.unpacked) {
      ASSERT_EQ(filesBelow(inbound()), fileLine("ok.pkt", packet)) << log();
    } else {
      EXPECT_TRUE(logHas("Archive decompression program for ZOO method not found"));
    }

    // The hostile names cover forward- and backslash traversal, traversal through a subdirectory,
    // and an absolute path, shortened for formats that keep 12 characters of a name.
    const std::vector<std::string> hostile = {"../x.pkt", "..\\w.pkt", "sub/../../y.pkt",
                                              "..\\..\\v.pkt",
                                              f.shortNames ? shortAbsolute : absolute};
    for (const std::string& name : hostile) {
      SCOPED_TRACE(name);
      std::set<std::string> before = outsideInbound();
      std::filesystem::remove_all(inbound());
      std::filesystem::create_directories(inbound());
      writeFile(inbound() + "0000ffff.fr1", f.write({{"ok.pkt", packet}, {name, "evil"}}));
      unpack(inbound() + "0000ffff.fr1");
      EXPECT_EQ(outsideInbound(), before);
      EXPECT_FALSE(std::filesystem::exists(absolute));
      EXPECT_FALSE(std::filesystem::exists(shortAbsolute));
      EXPECT_FALSE(std::filesystem::exists(sys.file("../v.pkt")));
      std::filesystem::remove(shortAbsolute);
    }
  }
}

// Members of LZH bundles in the shapes that trip up unpackers: random
// bytes, zeros, text, and random bytes followed by a long repetition (with
// which unar refuses some of the bundles jlha makes: "Attempted to read
// more data than was available"). Sizes, counts and names vary.
std::vector<Entry> lzhMembers(int bundle) {
  // Each bundle number seeds its own generator, giving 1 to 4 members of up to 159999 bytes. The
  // member's shape rotates with bundle + m.
  uint32_t x = 0x9E3779B9u * static_cast<uint32_t>(bundle + 1);
  auto next = [&x] {
    x = x * 1664525u + 1013904223u;
    return x;
  };
  std::vector<Entry> members;
  const int count = 1 + static_cast<int>(next() % 4);
  for (int m = 0; m < count; ++m) {
    const size_t size = next() % 160000;
    std::string data;
    data.reserve(size);
    switch ((bundle + m) % 4) {
      case 0:
        while (data.size() < size) data += static_cast<char>(next() >> 24);
        break;
      case 1:
        data.assign(size, '\0');
        break;
      case 2:
        while (data.size() < size)
          data += "Line " + std::to_string(next() % 1000) + " of a message\r";
        data.resize(size);
        break;
      default:
        while (data.size() < size / 2) data += static_cast<char>(next() >> 24);
        while (data.size() < size) data += "abc\n";
        data.resize(size);
        break;
    }
    // Names use id = bundle × 16 + m; every member with m % 3 == 1 is upper case, and the fourth
    // member is .bcl. Example: bundle 2, member 1 gives id 33 and the name "00000021.PKT".
    const unsigned id = static_cast<unsigned>(bundle * 16 + m);
    std::string name = format(m % 3 == 1 ? "%08X.PKT" : "%08x.pkt", id);
    if (m == 3) name = format("%08x.bcl", id);
    members.push_back({name, std::move(data)});
  }
  return members;
}

TEST_F(ArchiversTest, LzhBundlesMadeByJlhaAllUnpackWithTheDefaultCommand) {
  if (!test::havePeer("jlha") || !test::havePeer("7z")) GTEST_SKIP() << "jlha or 7z missing";
  constexpr int kBundles = 40;
  int unarRefused = 0;
  for (int b = 0; b < kBundles; ++b) {
    SCOPED_TRACE("bundle " + std::to_string(b));
    const std::vector<Entry> members = lzhMembers(b);
    std::filesystem::remove_all(scratch());
    std::filesystem::create_directories(scratch());
    std::vector<std::string> args = {"a1q", "b.lzh"};
    std::string expected;
    // Expected lines are sorted by lower-case name, the same order filesBelow produces, whatever
    // order jlha stored the members in.
    std::map<std::string, std::string> sorted;
    for (const Entry& e : members) {
      writeFile(scratch() + e.name, e.data);
      args.push_back(e.name);
      sorted[lower(e.name)] = e.data;
    }
    for (const auto& [name, data] : sorted) expected += fileLine(name, data);
    ASSERT_EQ(runIn(scratch(), "jlha", args), 0);
    // How the previous default fared (not a condition of the test).
    if (test::havePeer("unar")) {
      std::filesystem::create_directories(scratch() + "unar");
      if (runIn(scratch(), "unar", {"-q", "-f", "-D", "-o", scratch() + "unar", "b.lzh"}) != 0) {
        ++unarRefused;
      }
    }
    std::filesystem::remove_all(inbound());
    std::filesystem::create_directories(inbound());
    // The bundle takes an ARCmail extension ending in b % 10, and the inbound directory is emptied
    // before each bundle.
    const std::string bundle = inbound() + "0000ffff.we" + std::to_string(b % 10);
    std::filesystem::copy_file(scratch() + "b.lzh", bundle);
    unpack(bundle);
    EXPECT_EQ(filesBelow(inbound()), expected) << log();
  }
  // No bundle may make unpack report a failure. The unar count is only printed.
  EXPECT_FALSE(workFailed) << log();
  std::cerr << "unar refused " << unarRefused << " of " << kBundles << " LZH bundles\n";
}

TEST_F(ArchiversTest, ASymbolicLinkInAZipBundleIsRemovedUnopened) {
  if (!test::havePeer("zip") || !test::havePeer("unzip")) GTEST_SKIP() << "zip or unzip missing";
  // A packet outside the inbound directory, and a bundle with a link to it
  // (zip -y stores the link itself; unzip restores it as a link).
  std::filesystem::create_directories(sys.file("elsewhere"));
  const std::string outside = sys.file("elsewhere/0007abcd.pkt");
  const std::string stolen = packetBytes(kPeer, kOwn, "not for the toss");
  writeFile(outside, stolen);
  const std::string packet = packetBytes(kPeer, kOwn, "real mail");
  writeFile(scratch() + "0003abcd.pkt", packet);
  // One link points at a packet outside the inbound directory and the other at a directory. zip -y
  // stores the links themselves, not what they point to.
  ASSERT_EQ(::symlink(outside.c_str(), (scratch() + "0004abcd.pkt").c_str()), 0);
  ASSERT_EQ(::symlink(sys.file("elsewhere").c_str(), (scratch() + "0005abcd.pkt").c_str()), 0);
  ASSERT_EQ(runIn(scratch(), "zip",
                  {"-q", "-y", "b.zip", "0003abcd.pkt", "0004abcd.pkt", "0005abcd.pkt"}),
            0);
  const std::string bundle = inbound() + "0000ffff.fr2";
  std::filesystem::copy_file(scratch() + "b.zip", bundle);
  unpack(bundle);
  // Only the real packet may remain in the inbound directory. The outside packet keeps its bytes,
  // and nothing new appears next to it.
  EXPECT_EQ(list(inbound()), (std::vector<std::string>{"0003abcd.pkt"})) << log();
  EXPECT_EQ(readFile(inbound() + "0003abcd.pkt"), packet);
  EXPECT_EQ(readFile(outside), stolen);
  EXPECT_EQ(list(sys.file("elsewhere")), (std::vector<std::string>{"0007abcd.pkt"}));
  EXPECT_TRUE(logHas("0004abcd.pkt is not a regular file (a symbolic link); removed unopened"))
      << log();
}

TEST_F(ArchiversTest, AZipBombIsStoppedAtTheUnpackLimit) {
  if (!test::havePeer("zip") || !test::havePeer("unzip")) GTEST_SKIP() << "zip or unzip missing";
  // 64 MiB of zeros pack into a bundle of about 64 KiB.
  {
    // 64 writes of 1 MiB of zeros give a 64 MiB packet, well over the 4 MiB limit set below,
    // inside a bundle smaller than 1 MiB.
    std::string zeros(1 << 20, '\0');
    std::ofstream out(scratch() + "0006abcd.pkt", std::ios::binary);
    for (int i = 0; i < 64; ++i)
      out.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
  }
  ASSERT_EQ(runIn(scratch(), "zip", {"-q", "b.zip", "0006abcd.pkt"}), 0);
  std::filesystem::remove(scratch() + "0006abcd.pkt");
  const std::string bundle = inbound() + "0000ffff.sa0";
  std::filesystem::copy_file(scratch() + "b.zip", bundle);
  ASSERT_LT(std::filesystem::file_size(bundle), 1u << 20);

  ::setenv("NORVA_UNPACK_LIMIT", "4194304", 1);
  // The limit of 4194304 bytes (4 MiB) is set only around this unpack and cleared right after, so
  // other tests run without it.
  unpack(bundle);
  ::unsetenv("NORVA_UNPACK_LIMIT");
  EXPECT_TRUE(logHas("Bundle " + bundle +
                     " unpacks to more than 4194304 bytes (NORVA_UNPACK_LIMIT): its unpacker was "
                     "stopped"))
      << log();
  EXPECT_TRUE(logHas("Cannot unpack bundle " + bundle));
  // The stopped bundle is left in the inbound directory renamed with ".bad", with no unpacked
  // packet beside it, and the unpack reports a failure through workFailed.
  EXPECT_EQ(list(inbound()), (std::vector<std::string>{"0000ffff.sa0.bad"}));
  EXPECT_TRUE(workFailed);
}

}  // namespace
}  // namespace norva
