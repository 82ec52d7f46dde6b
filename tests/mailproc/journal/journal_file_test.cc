// The recovery journal's file format: the layout of the header and of an
// entry byte for byte, a round trip of every entry kind, and journals that
// are cut short, flipped, of another version or carry entries that do not
// fit their heads, all refused.
#include "mailproc/journal/journal_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/le.h"
#include "tests/support/system_dir.h"

namespace norva {
namespace {

using ::testing::HasSubstr;

// CRC-32 computed bit by bit, apart from the suite's table.
uint32_t referenceCrc(const uint8_t* data, size_t size) {
  // Standard reflected CRC-32: start from all ones, shift right through the polynomial 0xEDB88320
  // one bit at a time, and invert the result.
  uint32_t crc = 0xFFFFFFFF;
  for (size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320 : crc >> 1;
  }
  return ~crc;
}

// Makes both CRCs of a journal image right again after a test changed it.
void fixCrcs(std::vector<uint8_t>& bytes) {
  // Sets the body length, then the body CRC over everything after the 32-byte header, then the
  // header CRC over the first 28 bytes. The header CRC comes last because it covers the two fields
  // written before it.
  storeLe32(bytes.data() + 16, static_cast<uint32_t>(bytes.size() - 32));
  storeLe32(bytes.data() + 20, referenceCrc(bytes.data() + 32, bytes.size() - 32));
  storeLe32(bytes.data() + 28, referenceCrc(bytes.data(), 28));
}

platform::FileIdentity identity(uint64_t seed) {
  // Four different values per seed, the last one negative, so a round trip would show a lost sign
  // or swapped fields.
  return {seed, seed * 3, seed * 5, -static_cast<int64_t>(seed)};
}

HudsonCommitState hudsonState(std::string_view ext, uint64_t seed) {
  HudsonCommitState s;
  s.headerPath = "/mb/MSGHDR." + std::string(ext);
  s.textPath = "/mb/MSGTXT." + std::string(ext);
  s.indexPath = "/mb/MSGIDX." + std::string(ext);
  s.receiverPath = "/mb/MSGTOIDX." + std::string(ext);
  s.infoPath = "/mb/MSGINFO." + std::string(ext);
  s.headerBytes = 198 * seed;
  // For seed 2 this gives 512 + 2^33, the value checked after decoding.
  s.textBytes = 256 * seed + (uint64_t{1} << 33);  // lengths beyond 32 bits survive
  s.indexBytes = 6 * seed;
  s.receiverBytes = 36 * seed;
  s.info[0] = 7;
  s.info[1011] = 9;  // the last byte of the record
  return s;
}

// One entry of every kind, in a fixed order that the round-trip test indexes: 0 is CutBack, 3 is
// JAM, 4 is Hudson, 5 and 6 are outbound packets, 9 is the merge and 11 is the install.
Journal everyKind() {
  Journal j;
  j.sequence = 41;
  j.entries.push_back(CutBackEntry{"/sys/Norva.BDE", 122, {0x0102030405060708, 99}});
  j.entries.push_back(RestoreBlockEntry{"/sys/x.dat", 5000, {1, 0, 2, 0}});
  // A 65536-byte payload, large enough that the cut and flip loops step over most of it.
  j.entries.push_back(ReplaceFileEntry{"/sys/NORVA.DUP", std::vector<uint8_t>(65536, 0xA5)});
  JamCommittedState jam;
  jam.headerFileLength = 2048;
  jam.textFileLength = 77;
  jam.indexFileLength = 16;
  JamHeaderInfoBytes block{};
  block[0] = 'J';
  block[8] = 3;
  block[1023] = 1;
  jam.headerInfo.assign(block);
  j.entries.push_back(JamBaseEntry{"/mb/echo", jam, 0x5A5A0001, {{{1, 10}, {1, 11}, {1, 12}}}});
  j.entries.push_back(
      HudsonBaseEntry{hudsonState("FMG", 2), {{{2, 20}, {2, 21}, {2, 22}, {2, 23}}}});
  j.entries.push_back(OutboundPacketEntry{"/out/0000abcd.tmp", 4321, true, {3, 30}});
  // No id is given, so this entry's id stays default-built.
  j.entries.push_back(OutboundPacketEntry{"/out/0000abce.tmp", 0, false});
  j.entries.push_back(InboundPacketEntry{"/in/12345678.pkt", identity(11)});
  j.entries.push_back(TemporaryMessageEntry{"/net/7.FMG", identity(12)});
  HudsonMergeEntry merge;
  merge.realFiles = hudsonState("DAT", 3);
  merge.done = true;
  merge.hasTwins = true;
  merge.twinsIdentity = identity(13);
  merge.ids = {{{4, 40}, {4, 41}, {4, 42}, {4, 43}}};
  j.entries.push_back(merge);
  j.entries.push_back(
      ChangeBlockEntry{"/mb/echo.jhr", 1234, {0x21, 0, 0, 0}, {0x31, 0, 0, 0}, {5, 50}});
  j.entries.push_back(InstallFileEntry{"/sys/.NORVA.AR.77-5", identity(14), "/sys/NORVA.AR"});
  return j;
}

// Turns the vector into a span, so first(size) can give each prefix.
std::span<const uint8_t> view(const std::vector<uint8_t>& bytes) { return bytes; }

TEST(JournalFormat, HeaderAndEntryLayout) {
  Journal j;
  j.sequence = 0x01020304;
  // The payload is 28 bytes: a 2-byte path length, 2 path bytes, the 8-byte length and two 8-byte
  // id words.
  j.entries.push_back(CutBackEntry{"ab", 0x0000000500000006, {0x0000000100000007, 0x33}});
  const std::vector<uint8_t> bytes = encodeJournal(j);
  // clang-format off
  const std::vector<uint8_t> body = {
      1, 0, 0, 0,  28, 0, 0, 0,  // kind 1, flags 0, 28 payload bytes
      2, 0, 'a', 'b',            // the path
      6, 0, 0, 0,  5, 0, 0, 0,   // the length, 64 bits
      7, 0, 0, 0,  1, 0, 0, 0,   // the file's device
      0x33, 0, 0, 0,  0, 0, 0, 0,  // and inode
  };
  // clang-format on
  ASSERT_EQ(bytes.size(), 32 + body.size());
  // The header is magic, version, header size, entry count, body size, body CRC, sequence and
  // header CRC: 8 + 2 + 2 + 4·5 = 32 bytes.
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 8), "NORVAJNL");
  EXPECT_EQ(loadLe16(bytes.data() + 8), 2) << "version";
  EXPECT_EQ(loadLe16(bytes.data() + 10), 32) << "header size";
  EXPECT_EQ(loadLe32(bytes.data() + 12), 1u) << "entries";
  EXPECT_EQ(loadLe32(bytes.data() + 16), body.size());
  EXPECT_EQ(loadLe32(bytes.data() + 20), referenceCrc(body.data(), body.size()));
  EXPECT_EQ(loadLe32(bytes.data() + 24), 0x01020304u) << "sequence";
  EXPECT_EQ(loadLe32(bytes.data() + 28), referenceCrc(bytes.data(), 28));
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 32, bytes.end()), body);
}

TEST(JournalFormat, EveryKindSurvivesARoundTrip) {
  const Journal original = everyKind();
  const std::vector<uint8_t> bytes = encodeJournal(original);
  const platform::Expected<Journal> read = decodeJournal(bytes);
  ASSERT_TRUE(read.ok()) << read.error().text();
  const Journal& decoded = *read;
  EXPECT_EQ(decoded.sequence, 41u);
  ASSERT_EQ(decoded.entries.size(), original.entries.size());
  for (size_t i = 0; i < decoded.entries.size(); ++i) {
    EXPECT_EQ(entryKind(decoded.entries[i]), entryKind(original.entries[i])) << i;
    EXPECT_EQ(entryPath(decoded.entries[i]), entryPath(original.entries[i])) << i;
  }
  // Re-encoding the decoded journal must give the same bytes, so no field is dropped or defaulted.
  EXPECT_EQ(encodeJournal(decoded), bytes) << "nothing lost or added";

  const auto& jam = std::get<JamBaseEntry>(decoded.entries[3]);
  EXPECT_EQ(jam.state, std::get<JamBaseEntry>(original.entries[3]).state)
      << "the whole header block, trailing byte included";
  EXPECT_EQ(jam.stamp, 0x5A5A0001u);
  EXPECT_EQ(jam.ids[2], (JournalFileId{1, 12}));
  EXPECT_EQ(std::get<CutBackEntry>(decoded.entries[0]).id, (JournalFileId{0x0102030405060708, 99}));
  EXPECT_EQ(std::get<HudsonBaseEntry>(decoded.entries[4]).ids[3], (JournalFileId{2, 23}));
  EXPECT_EQ(std::get<OutboundPacketEntry>(decoded.entries[5]).id, (JournalFileId{3, 30}));
  EXPECT_EQ(std::get<HudsonMergeEntry>(decoded.entries[9]).ids[0], (JournalFileId{4, 40}));
  const auto& hudson = std::get<HudsonBaseEntry>(decoded.entries[4]).state;
  EXPECT_EQ(hudson.textBytes, 512 + (uint64_t{1} << 33));
  EXPECT_EQ(hudson.receiverPath, "/mb/MSGTOIDX.FMG");
  EXPECT_EQ(hudson.info, hudsonState("FMG", 2).info);
  EXPECT_TRUE(std::get<OutboundPacketEntry>(decoded.entries[5]).terminated);
  EXPECT_FALSE(std::get<OutboundPacketEntry>(decoded.entries[6]).terminated);
  EXPECT_EQ(std::get<InboundPacketEntry>(decoded.entries[7]).identity, identity(11));
  EXPECT_EQ(std::get<ReplaceFileEntry>(decoded.entries[2]).bytes.size(), 65536u);
  const auto& merge = std::get<HudsonMergeEntry>(decoded.entries[9]);
  EXPECT_TRUE(merge.done);
  EXPECT_TRUE(merge.hasTwins);
  EXPECT_EQ(merge.twinsIdentity, identity(13));
  const auto& install = std::get<InstallFileEntry>(decoded.entries[11]);
  EXPECT_EQ(install.identity, identity(14));
  EXPECT_EQ(install.target, "/sys/NORVA.AR");
}

TEST(JournalFormat, AnEmptyJournalIsValid) {
  const platform::Expected<Journal> decoded = decodeJournal(encodeJournal(Journal{}));
  ASSERT_TRUE(decoded.ok()) << decoded.error().text();
  EXPECT_TRUE(decoded->entries.empty());
}

// Checks every prefix up to 400 bytes and then every 997th, and every byte up to 600 and then
// every 1009th. A prefix never reaches the full size, and XOR with 0x10 flips one bit.
TEST(JournalFormat, EveryCutAndEveryFlippedByteIsRefused) {
  const std::vector<uint8_t> bytes = encodeJournal(everyKind());
  // The big whole-file entry is skipped: its bytes are covered like the rest.
  for (size_t size = 0; size < bytes.size(); size += size < 400 ? 1 : 997) {
    EXPECT_FALSE(decodeJournal(view(bytes).first(size)).ok()) << size;
  }
  for (size_t at = 0; at < bytes.size(); at += at < 600 ? 1 : 1009) {
    std::vector<uint8_t> flipped = bytes;
    flipped[at] ^= 0x10;
    EXPECT_FALSE(decodeJournal(flipped).ok()) << "byte " << at;
  }
}

// Entries enlisted after the journal was written follow it as addenda. An
// addendum cut short by a crash while it was appended, or one that belongs
// to an earlier journal of that name, is left out: nothing was written
// under its entries.
TEST(JournalFormat, AddendaFollowTheJournalAndACutOneIsLeftOut) {
  Journal main;
  main.sequence = 7;
  main.entries.push_back(CutBackEntry{"/sys/Norva.BDE", 5});
  const std::vector<JournalEntry> first{CutBackEntry{"/sys/one", 1}, CutBackEntry{"/sys/two", 2}};
  const std::vector<JournalEntry> second{CutBackEntry{"/sys/three", 3}};
  std::vector<uint8_t> bytes = encodeJournal(main);
  // Both addenda carry sequence 7, the main journal's.
  const std::vector<uint8_t> a = encodeJournalAddendum(7, first);
  const std::vector<uint8_t> b = encodeJournalAddendum(7, second);
  bytes.insert(bytes.end(), a.begin(), a.end());
  // Boundary between the first addendum and the second: cuts and flips are made only after it.
  const size_t afterFirst = bytes.size();
  bytes.insert(bytes.end(), b.begin(), b.end());
  // The paths of the journal decoded from bytes; none when it is refused.
  const auto paths = [](std::span<const uint8_t> bytes) {
    std::vector<std::string> out;
    const platform::Expected<Journal> j = decodeJournal(bytes);
    EXPECT_TRUE(j.ok()) << j.error().text();
    if (!j.ok()) return out;
    for (const JournalEntry& e : j->entries) out.push_back(entryPath(e));
    return out;
  };
  const std::vector<std::string> all{"/sys/Norva.BDE", "/sys/one", "/sys/two", "/sys/three"};
  const std::vector<std::string> upToFirst(all.begin(), all.begin() + 3);
  EXPECT_EQ(paths(bytes), all);
  // Every cut inside the second addendum, and a flipped byte in it.
  for (size_t size = afterFirst; size < bytes.size(); ++size) {
    // Any prefix that ends inside the second addendum still decodes to the main journal plus the
    // first addendum.
    EXPECT_EQ(paths(view(bytes).first(size)), upToFirst) << size;
  }
  for (size_t at = afterFirst; at < bytes.size(); ++at) {
    std::vector<uint8_t> flipped = bytes;
    flipped[at] ^= 0x10;
    EXPECT_EQ(paths(flipped), upToFirst) << at;
  }
  // An addendum of another sequence (an older journal's) ends the journal.
  std::vector<uint8_t> stale = encodeJournal(main);
  // The addendum's sequence 6 does not match the journal's 7, so it and anything after it are
  // ignored.
  const std::vector<uint8_t> old = encodeJournalAddendum(6, first);
  stale.insert(stale.end(), old.begin(), old.end());
  EXPECT_EQ(paths(stale), std::vector<std::string>{"/sys/Norva.BDE"});
}

// Journals whose CRCs are right but whose contents are not.
TEST(JournalFormat, WellSealedNonsenseIsRefused) {
  Journal one;
  one.entries.push_back(CutBackEntry{"ab", 5});
  const std::vector<uint8_t> good = encodeJournal(one);
  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> change;
    const char* error;
  };
  // Offsets into the single-entry image: 8 version, 12 entry count, 32 kind, 36 payload length, 40
  // path length, 42 path bytes.
  const Case cases[] = {
      {"another version", [](auto& b) { storeLe16(b.data() + 8, 3); }, "version 3"},
      {"unknown kind", [](auto& b) { storeLe16(b.data() + 32, 77); }, "unknown kind 77"},
      {"kind 0", [](auto& b) { storeLe16(b.data() + 32, 0); }, "unknown kind 0"},
      {"payload longer than its fields",
       [](auto& b) {
         // Claims 29 payload bytes and appends one, so the body stays consistent but the fields
         // leave a byte over.
         storeLe32(b.data() + 36, 29);
         b.push_back(0);
       },
       "payload longer"},
      {"payload shorter than its fields",
       [](auto& b) {
         // Claims 27 bytes and removes the last one, so the fields run out before their end.
         storeLe32(b.data() + 36, 27);
         b.pop_back();
       },
       "cut short"},
      {"payload beyond the body", [](auto& b) { storeLe32(b.data() + 36, 500); }, "cut short"},
      {"empty path",
       [](auto& b) {
         // A zero path length with the two path bytes removed, and the payload shrunk from 28 to
         // 26.
         storeLe16(b.data() + 40, 0);
         b.erase(b.begin() + 42, b.begin() + 44);
         storeLe32(b.data() + 36, 26);
       },
       "empty path"},
      {"NUL in a path", [](auto& b) { b[42] = 0; }, "NUL"},
      {"one more entry than there is", [](auto& b) { storeLe32(b.data() + 12, 2); }, "entry 2"},
      {"one entry less than there is", [](auto& b) { storeLe32(b.data() + 12, 0); }, "after"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = good;
    c.change(bytes);
    // The CRCs are fixed after each change, so only the content checks can refuse the image.
    fixCrcs(bytes);
    const platform::Expected<Journal> j = decodeJournal(bytes);
    ASSERT_FALSE(j.ok()) << c.name;
    EXPECT_THAT(j.error().text(), HasSubstr(c.error)) << c.name;
  }
}

// A journal of the previous release (version 1) has no file ids and no
// stamps; it is read all the same, those left unrecorded.
TEST(JournalFormat, AVersion1JournalIsReadWithoutFileIds) {
  // clang-format off
  std::vector<uint8_t> bytes = {
      'N', 'O', 'R', 'V', 'A', 'J', 'N', 'L',  1, 0,  32, 0,  2, 0, 0, 0,
      0, 0, 0, 0,  0, 0, 0, 0,  9, 0, 0, 0,  0, 0, 0, 0,
      1, 0, 0, 0,  12, 0, 0, 0,  2, 0, 'a', 'b',  6, 0, 0, 0, 0, 0, 0, 0,
      4, 0, 0, 0,  33, 0, 0, 0,  3, 0, '/', 'm', 'b',
      0, 4, 0, 0, 0, 0, 0, 0,  7, 0, 0, 0, 0, 0, 0, 0,  8, 0, 0, 0, 0, 0, 0, 0,
      2, 0, 'J', 'A',
  };
  // clang-format on
  fixCrcs(bytes);
  // The image's CRC fields start as zeros and are filled in by fixCrcs. Entry one is a CutBack
  // with 12 payload bytes (path length, "ab", length 6) and no id. Entry two, kind 4, decodes as a
  // JAM base with header length 1024 and index length 8.
  const platform::Expected<Journal> read = decodeJournal(bytes);
  ASSERT_TRUE(read.ok()) << read.error().text();
  const Journal& j = *read;
  EXPECT_EQ(j.version, 1);
  ASSERT_EQ(j.entries.size(), 2u);
  const auto& cut = std::get<CutBackEntry>(j.entries[0]);
  EXPECT_EQ(cut.path, "ab");
  EXPECT_EQ(cut.length, 6u);
  EXPECT_FALSE(cut.id.recorded());
  const auto& jam = std::get<JamBaseEntry>(j.entries[1]);
  EXPECT_EQ(jam.state.headerFileLength, 1024u);
  EXPECT_EQ(jam.state.indexFileLength, 8u);
  EXPECT_EQ(jam.stamp, 0u);
  EXPECT_FALSE(jam.ids[0].recorded());
  // Written again, it becomes version 2.
  EXPECT_EQ(loadLe16(encodeJournal(j).data() + 8), 2);
}

// The encoder writes a block one byte over kJournalBlockLimit and a path one over
// kJournalPathLimit; the decoder refuses both.
TEST(JournalFormat, BlocksAndPathsHaveLimits) {
  Journal big;
  big.entries.push_back(RestoreBlockEntry{"x", 0, std::vector<uint8_t>(kJournalBlockLimit + 1)});
  const platform::Expected<Journal> tooBig = decodeJournal(encodeJournal(big));
  ASSERT_FALSE(tooBig.ok());
  EXPECT_THAT(tooBig.error().text(), HasSubstr("block too long"));

  Journal longPath;
  longPath.entries.push_back(CutBackEntry{std::string(kJournalPathLimit + 1, 'p'), 1});
  const platform::Expected<Journal> tooLong = decodeJournal(encodeJournal(longPath));
  ASSERT_FALSE(tooLong.ok());
  EXPECT_THAT(tooLong.error().text(), HasSubstr("path too long"));
}

TEST(JournalFile, MissingValidDamaged) {
  test::TempDir dir;
  const std::string path = dir.path() + "NORVA.JNL";
  EXPECT_EQ(readJournal(path).result, JournalRead::Missing);

  ASSERT_TRUE(writeJournal(path, everyKind()));
  JournalFile read = readJournal(path);
  EXPECT_EQ(read.result, JournalRead::Valid) << read.error.text();
  EXPECT_EQ(read.journal.entries.size(), everyKind().entries.size());
  // Found whatever the case of its name.
  std::filesystem::rename(path, dir.path() + "norva.jnl");
  read = readJournal(path);
  EXPECT_EQ(read.result, JournalRead::Valid) << read.error.text();

  // 48 bytes with the right magic but a garbage header are reported as Damaged, with the exact
  // text of the header-CRC error.
  test::writeFile(dir.path() + "norva.jnl", "NORVAJNL" + std::string(40, 'x'));
  read = readJournal(path);
  EXPECT_EQ(read.result, JournalRead::Damaged);
  EXPECT_EQ(read.error.text(), "header CRC mismatch");
}

// An entry with an empty path, which decodeJournal refuses, makes writeJournal fail. The file
// already there stays byte for byte.
TEST(JournalFile, WhatCouldNotBeReadBackIsNeverWritten) {
  test::TempDir dir;
  const std::string path = dir.path() + "NORVA.JNL";
  ASSERT_TRUE(writeJournal(path, everyKind()));
  const std::string good = test::readFile(path);
  Journal bad;
  bad.entries.push_back(CutBackEntry{"", 0});
  EXPECT_FALSE(writeJournal(path, bad));
  EXPECT_EQ(test::readFile(path), good);
}

}  // namespace
}  // namespace norva
