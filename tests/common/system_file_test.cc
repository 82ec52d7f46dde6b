/*
 * Tests SystemFile, which opens the node, area or area-defaults file by index and holds it against
 * other openers. It moves records between disk and a one-record buffer through read, write, insert
 * and remove. Area records are 512 bytes plus 10 per export slot, so the record size follows
 * maxExports, and some size changes need the setup flag. The tests also cover SystemFiles, a table
 * that opens each index at most once. Files are built byte by byte with header() and
 * filledRecord(). The disk file is then read back to check header fields, record order, length,
 * and that refused files are left as they were.
 */
#include "common/system_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "common/le.h"
#include "platform/file.h"
#include "platform/names.h"
#include "tests/support/system_dir.h"

namespace norva {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr char kAreaText[] = "Norva Area File rev. 1.1\x1A";
constexpr char kNodeText[] = "Norva Node File rev. 1.1\x1A";

// Lays out the header in little-endian order: text in bytes 0..31, then revision, data type,
// header size, created (fixed at 1000), updated (2000), record count and record size at offsets 32
// to 48. Fixed stamps let tests see whether a stamp was kept or renewed. headerSize only sets the
// field; the vector is always 50 bytes.
Bytes header(std::string_view text, uint16_t dataType, uint16_t recordSize, uint16_t count,
             uint16_t headerSize = 50) {
  Bytes h(50, 0);
  std::memcpy(h.data(), text.data(), text.size());
  storeLe16(&h[32], 0x0110);
  storeLe16(&h[34], dataType);
  storeLe16(&h[36], headerSize);
  storeLe32(&h[38], 1000);
  storeLe32(&h[42], 2000);
  storeLe16(&h[46], count);
  storeLe16(&h[48], recordSize);
  return h;
}

// A record whose bytes all carry its number, so that moves show.
Bytes filledRecord(size_t size, uint8_t mark) { return Bytes(size, mark); }

void append(Bytes& file, const Bytes& part) { file.insert(file.end(), part.begin(), part.end()); }

// Each test gets its own temporary directory; path() appends a file name to it.
class SystemFileTest : public ::testing::Test {
 protected:
  std::string path(std::string_view name) const { return dir_.path() + std::string(name); }
  Bytes read(std::string_view name) const { return test::readBytes(path(name)); }
  void write(std::string_view name, const Bytes& bytes) const {
    test::writeFile(path(name),
                    std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }
  // An area file of count records of size bytes, record i filled with i + 1.
  void writeAreaFile(uint16_t recordSize, uint16_t count) const {
    // 0x0402 is the area file's data type, as the first test checks for newly made files.
    Bytes file = header(kAreaText, 0x0402, recordSize, count);
    for (uint16_t i = 0; i < count; ++i) append(file, filledRecord(recordSize, uint8_t(i + 1)));
    write("NORVA.AR", file);
  }
  // With 64 slots and no setup rights, a 1152-byte area record (512 + 64 * 10) opens without
  // conversion.
  bool open(SystemFile& f, int index, uint16_t maxExports = 64, bool setup = false) const {
    return f.open(index, dir_.path(), maxExports, setup);
  }

  test::TempDir dir_;
};

TEST_F(SystemFileTest, NewFileGetsTheHeaderOfItsKind) {
  struct Case {
    int index;
    const char* name;
    std::string_view text;
    uint16_t dataType;
    uint16_t recordSize;
  };
  // With 100 export slots, area records are 512 + 100 * 10 = 1512 bytes. The area buffer is 3072
  // bytes, which is the size at 256 slots, while the node buffer matches its 256-byte record.
  const Case cases[] = {
      {kNodeFile, "NORVA.NOD", kNodeText, 0x0202, 256},
      {kAreaFile, "NORVA.AR", kAreaText, 0x0402, 1512},
      {kAreaDefaultsFile, "NORVA.ARD", kAreaText, 0x0401, 1512},
  };
  for (const Case& c : cases) {
    SystemFile f;
    // None of these files exists yet, so open creates it with a header and no records.
    ASSERT_TRUE(open(f, c.index, 100)) << c.name;
    EXPECT_EQ(f.recordCount(), 0);
    EXPECT_EQ(f.recordSize(), c.recordSize);
    EXPECT_EQ(f.record().size(), c.index == kNodeFile ? 256u : 3072u);
    ASSERT_TRUE(f.close());
    const Bytes h = read(c.name);
    ASSERT_EQ(h.size(), 50u) << c.name;
    Bytes text(32, 0);
    std::memcpy(text.data(), c.text.data(), c.text.size());
    EXPECT_EQ(Bytes(h.begin(), h.begin() + 32), text) << c.name;
    const SystemFileHeader decoded =
        decodeSystemFileHeader(std::span<const uint8_t, 50>(h.data(), 50));
    EXPECT_EQ(decoded.revision, 0x0110);
    EXPECT_EQ(decoded.dataType, c.dataType);
    EXPECT_EQ(decoded.headerSize, 50);
    EXPECT_EQ(decoded.recordSize, c.recordSize);
    EXPECT_EQ(decoded.recordCount, 0);
    // The created stamp is set when the file is made, so it is not zero.
    EXPECT_NE(uint32_t{decoded.created}, 0u);
  }
}

TEST_F(SystemFileTest, InsertMovesRecordsUpAndAppendsAtTheCount) {
  SystemFile f;
  ASSERT_TRUE(open(f, kNodeFile));
  // Filling the whole buffer with a mark shows where each record ends up after later inserts move
  // it.
  auto insert = [&](uint16_t n, uint8_t mark) {
    std::fill(f.record().begin(), f.record().end(), mark);
    return f.insert(n);
  };
  ASSERT_TRUE(insert(0, 0x30));  // [30]
  ASSERT_TRUE(insert(1, 0x31));  // [30 31]: n == count appends
  ASSERT_TRUE(insert(0, 0x32));  // [32 30 31]
  ASSERT_TRUE(insert(2, 0x33));  // [32 30 33 31]
  // The count is 4 here, so index 5 is neither a slot nor the append position.
  EXPECT_FALSE(insert(5, 0x34)) << "beyond the end";
  EXPECT_EQ(f.recordCount(), 4);

  // The header on disk follows every insert at once.
  Bytes file = read("NORVA.NOD");
  EXPECT_EQ(loadLe16(&file[46]), 4);
  ASSERT_EQ(file.size(), 50u + 4 * 256);
  const uint8_t order[] = {0x32, 0x30, 0x33, 0x31};
  for (int i = 0; i < 4; ++i) {
    const uint8_t* rec = &file[50 + i * 256];
    // Insert writes the two-byte node signature over bytes 0..1; bytes 2 and 255 keep the mark.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(rec), 2), "NO") << "signature of " << i;
    EXPECT_EQ(rec[2], order[i]);
    EXPECT_EQ(rec[255], order[i]);
    ASSERT_TRUE(f.read(static_cast<uint16_t>(i)));
    EXPECT_EQ(f.record()[100], order[i]);
  }
  EXPECT_FALSE(f.read(4)) << "past the count";
  ASSERT_TRUE(f.close());
}

TEST_F(SystemFileTest, DeleteMovesRecordsDownAndCutsTheFile) {
  // Records 0..3 carry the marks 1..4.
  writeAreaFile(1152, 4);
  SystemFile f;
  ASSERT_TRUE(open(f, kAreaFile));
  // Removing the last record shortens the file at once, before close.
  ASSERT_TRUE(f.remove(3));  // the last one
  EXPECT_EQ(read("NORVA.AR").size(), 50u + 3 * 1152);
  ASSERT_TRUE(f.remove(0));
  // After two removals only indices 0 and 1 remain, so index 2 is past the count.
  EXPECT_FALSE(f.remove(2)) << "past the count";
  EXPECT_EQ(f.recordCount(), 2);
  ASSERT_TRUE(f.close());

  const Bytes file = read("NORVA.AR");
  ASSERT_EQ(file.size(), 50u + 2 * 1152);
  EXPECT_EQ(loadLe16(&file[46]), 2);
  // Byte 5 lies beyond the signature bytes. The remaining records hold marks 2 and 3, so record 0
  // went and the others moved down.
  EXPECT_EQ(file[50 + 5], 2);
  EXPECT_EQ(file[50 + 1152 + 5], 3);
}

// The setup program rewrites a whole file: records written past the count,
// then the count set; close brings the header up and cuts what is left over.
TEST_F(SystemFileTest, WrittenRecordsCountAfterSetRecordCount) {
  writeAreaFile(1152, 5);
  Config config{};
  config.maxExports = 64;
  SystemFiles table(dir_.path(), config);
  ASSERT_TRUE(table.openSystemFile(kAreaFile));
  // A second open of an index that is already open is refused.
  EXPECT_FALSE(table.openSystemFile(kAreaFile)) << "one index is open once at a time";
  SystemFile* f = table.file(kAreaFile);
  ASSERT_NE(f, nullptr);
  std::fill(f->record().begin(), f->record().end(), uint8_t{0x77});
  ASSERT_TRUE(table.writeSystemRecord(kAreaFile, 0));
  ASSERT_TRUE(table.writeSystemRecord(kAreaFile, 1));
  // Records 2..4 of the old file lie past the new count of 2, so close cuts them off.
  ASSERT_TRUE(table.setSystemRecordCount(kAreaFile, 2));
  ASSERT_TRUE(table.closeSystemFile(kAreaFile));
  EXPECT_FALSE(table.closeSystemFile(kAreaFile)) << "closing a closed index";
  // Indices 0 and 4 lie outside the three kinds and are refused.
  EXPECT_FALSE(table.openSystemFile(0));
  EXPECT_FALSE(table.openSystemFile(4));

  const Bytes file = read("NORVA.AR");
  ASSERT_EQ(file.size(), 50u + 2 * 1152);
  EXPECT_EQ(loadLe16(&file[46]), 2);
  // Writing through the module puts the area signature "AE" over bytes 0..1; byte 2 keeps the 0x77
  // fill.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&file[50 + 1152]), 2), "AE");
  EXPECT_EQ(file[50 + 1152 + 2], 0x77);
  // Close renews updated with the current time, which is at least the created value of 1000.
  EXPECT_GE(loadLe32(&file[42]), loadLe32(&file[38])) << "updated is stamped";
}

// "Max exports" 64 -> 100 -> 64: the setup program grows the area records;
// every program shrinks them, dropping the export entries from 64 on.
TEST_F(SystemFileTest, AreaRecordsFollowMaxExports) {
  writeAreaFile(1152, 3);
  const Bytes before = read("NORVA.AR");
  {
    SystemFile f;
    // Growing to 100 slots needs the setup flag, and the refused open leaves the file byte for
    // byte as it was.
    EXPECT_FALSE(open(f, kAreaFile, 100, /*setup=*/false)) << "only the setup program grows";
  }
  EXPECT_EQ(read("NORVA.AR"), before);

  {
    SystemFile f;
    ASSERT_TRUE(open(f, kAreaFile, 100, /*setup=*/true));
    EXPECT_TRUE(f.converted());
    // 512 + 100 * 10 = 1512.
    EXPECT_EQ(f.recordSize(), 1512);
    EXPECT_EQ(f.recordCount(), 3);
    // The conversion keeps the old header's created stamp.
    EXPECT_EQ(uint32_t{f.header().created}, 1000u) << "created is kept";
    ASSERT_TRUE(f.read(1));
    // Bytes 0..1151 are the old record, filled with mark 2; the added slot space from 1152 on
    // starts as zeros.
    EXPECT_EQ(f.record()[1151], 2);
    EXPECT_EQ(f.record()[1152], 0) << "new export slots are empty";
    // Put a link into slot 70, which only 100 slots can hold.
    f.record()[512 + 70 * 10] = 9;
    ASSERT_TRUE(f.write(1));
    ASSERT_TRUE(f.close());
  }
  EXPECT_EQ(read("NORVA.AR").size(), 50u + 3 * 1512);
  // NORVA.$$$ is the conversion's temporary file; none is left after close.
  EXPECT_FALSE(platform::fileExists(path("NORVA.$$$")));

  {
    SystemFile f;
    // Shrinking back to 64 slots needs no setup flag.
    ASSERT_TRUE(open(f, kAreaFile, 64, /*setup=*/false));
    EXPECT_EQ(f.recordSize(), 1152);
    ASSERT_TRUE(f.close());
  }
  const Bytes after = read("NORVA.AR");
  ASSERT_EQ(after.size(), 50u + 3 * 1152);
  Bytes expected = before;
  // Record 1 got the area signature when it was written; apart from that, all records equal the
  // originals, so the byte in slot 70 is gone. The header is left out of the comparison.
  std::memcpy(&expected[50 + 1152], "AE", 2);  // written through the module
  EXPECT_EQ(Bytes(after.begin() + 50, after.end()), Bytes(expected.begin() + 50, expected.end()));
}

// Area records of the old layout (1024 bytes, and the 830-byte old-version
// copy) get their 64 export addresses moved into 10-byte links at 512, the
// rest of the fixed part moved down from 759 to 247, and "BBS Export" set.
TEST_F(SystemFileTest, OldAreaRecordsAreMovedToTheCurrentLayout) {
  // Each old record holds 64 entries of 8 bytes from 247, ending at 759, followed by the fixed
  // part. That part is 265 bytes in a 1024-byte record and 71 bytes in an 830-byte one.
  for (uint16_t oldSize : {uint16_t{1024}, uint16_t{830}}) {
    SCOPED_TRACE(oldSize);
    Bytes file = header(kAreaText, 0x0402, oldSize, 2);
    for (uint8_t r = 0; r < 2; ++r) {
      Bytes rec(oldSize, 0);
      const std::string_view tag = "OLD.AREA";
      std::copy(tag.begin(), tag.end(), rec.begin() + 4);
      // The word at 106 starts as 0x0001; after conversion it must read 0x1001, with the BBS
      // Export bit added.
      storeLe16(&rec[106], 0x0001);
      for (int i = 0; i < 64; ++i) {
        // Record and slot numbers go into the entry's words, so each moved link can be traced to
        // its source.
        storeLe16(&rec[247 + i * 8], 2);
        storeLe16(&rec[247 + i * 8 + 2], uint16_t(100 + r));
        storeLe16(&rec[247 + i * 8 + 4], uint16_t(i + 1));
      }
      // Numbering the fixed part from 1 shows where each byte lands after the move.
      for (size_t i = 759; i < oldSize; ++i) rec[i] = uint8_t(i - 759 + 1);
      append(file, rec);
    }
    write("NORVA.AR", file);

    SystemFile f;
    // Records smaller than the current layout are refused without setup rights.
    EXPECT_FALSE(open(f, kAreaFile, 64, /*setup=*/false))
        << "smaller records need the setup program";
    ASSERT_TRUE(open(f, kAreaFile, 64, /*setup=*/true));
    EXPECT_EQ(f.recordSize(), 1152);
    for (uint16_t r = 0; r < 2; ++r) {
      ASSERT_TRUE(f.read(r));
      const uint8_t* rec = f.record().data();
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(&rec[4])), "OLD.AREA");
      EXPECT_EQ(loadLe16(&rec[106]), 0x1001) << "BBS Export";
      for (int i = 0; i < 64; ++i) {
        const uint8_t* link = &rec[512 + i * 10];
        EXPECT_EQ(loadLe16(link + 2), 100 + r);
        EXPECT_EQ(loadLe16(link + 4), i + 1);
        // The two bytes the 10-byte link adds beyond the old 8-byte entry start as zeros.
        EXPECT_EQ(link[8], 0);
        EXPECT_EQ(link[9], 0);
      }
      for (size_t i = 0; i < 265; ++i) {
        // Bytes 247..511 take the old bytes from 759 on. For 830 only the first 71 come from the
        // record; the rest are zero.
        const uint8_t want = 759 + i < oldSize ? uint8_t(i + 1) : 0;
        ASSERT_EQ(rec[247 + i], want) << "byte " << 247 + i;
      }
    }
    ASSERT_TRUE(f.close());
  }
}

TEST_F(SystemFileTest, HeaderSizeAboveFiftyPlacesTheRecords) {
  // A header size of 60 puts the records after 10 filler bytes of 0xEE.
  Bytes file = header(kAreaText, 0x0402, 1152, 2, /*headerSize=*/60);
  append(file, Bytes(10, 0xEE));
  append(file, filledRecord(1152, 1));
  append(file, filledRecord(1152, 2));
  write("NORVA.AR", file);
  {
    SystemFile f;
    ASSERT_TRUE(open(f, kAreaFile));
    ASSERT_TRUE(f.read(1));
    // Mark 2 shows that record 1 was read from 60 + 1152, not from 50 + 1152.
    EXPECT_EQ(f.record()[0], 2);
    ASSERT_TRUE(f.close());
  }
  // A conversion reads the old records from the old header's size too.
  SystemFile f;
  // 65 slots (512 + 650 = 1162 bytes) forces a conversion. That conversion must find the old
  // records at offset 60, and it writes a 50-byte header.
  ASSERT_TRUE(open(f, kAreaFile, 65, /*setup=*/true));
  EXPECT_EQ(f.header().headerSize, 50);
  ASSERT_TRUE(f.read(0));
  EXPECT_EQ(f.record()[0], 1);
  EXPECT_EQ(f.record()[1151], 1);
  ASSERT_TRUE(f.read(1));
  EXPECT_EQ(f.record()[0], 2);
  ASSERT_TRUE(f.close());
}

TEST_F(SystemFileTest, NodeFileHoldsAtMost340Records) {
  for (uint16_t count : {uint16_t{340}, uint16_t{341}}) {
    Bytes file = header(kNodeText, 0x0202, 256, count);
    // The file holds every counted record in full, so only the count decides.
    file.resize(50 + size_t{count} * 256);
    write("NORVA.NOD", file);
    SystemFile f;
    EXPECT_EQ(open(f, kNodeFile), count == 340) << count;
  }
}

TEST_F(SystemFileTest, ForeignOrDamagedHeadersAreRefused) {
  struct Case {
    const char* what;
    const char* name;
    int index;
    Bytes file;
    uint16_t maxExports;
  };
  Bytes wordWrong = header(kAreaText, 0x0402, 1152, 0);
  // Changing byte 4 breaks the product word the header must begin with.
  wordWrong[4] = 'b';
  // Every case is refused with and without setup, with no I/O error, and the file must stay
  // unchanged. 300 slots exceed the 256 limit.
  const Case cases[] = {
      {"product word", "NORVA.AR", kAreaFile, wordWrong, 64},
      {"header size 49", "NORVA.AR", kAreaFile, header(kAreaText, 0x0402, 1152, 0, 49), 64},
      {"area defaults type in the area file", "NORVA.AR", kAreaFile,
       header(kAreaText, 0x0401, 1152, 0), 64},
      {"area type in the node file", "NORVA.NOD", kNodeFile, header(kNodeText, 0x0402, 256, 0), 64},
      {"shorter than a header", "NORVA.ARD", kAreaDefaultsFile, Bytes(20, 'N'), 64},
      {"node records larger than the buffer", "NORVA.NOD", kNodeFile,
       header(kNodeText, 0x0202, 300, 0), 64},
      {"more than 256 export slots", "NORVA.AR", kAreaFile, header(kAreaText, 0x0402, 1152, 0),
       300},
  };
  for (const Case& c : cases) {
    write(c.name, c.file);
    for (bool setup : {false, true}) {
      SystemFile f;
      EXPECT_FALSE(f.open(c.index, dir_.path(), c.maxExports, setup)) << c.what;
      EXPECT_EQ(f.openError(), platform::FileError::None) << c.what;
    }
    EXPECT_EQ(read(c.name), c.file) << c.what << ": the file is left as it was";
  }
}

// A file of 0 bytes that exists was not made by this open: its contents
// were lost. Taking it for a new file would write an empty list over it
// (every echomail then bad, every packet password gone).
TEST_F(SystemFileTest, AnEmptyFileIsDamagedNotNew) {
  for (const int index : {kNodeFile, kAreaFile, kAreaDefaultsFile}) {
    // The file name comes from the kind table, so each case writes to the file its index opens.
    const std::string name(systemFileKind(index)->fileName);
    for (bool setup : {false, true}) {
      SCOPED_TRACE(name + (setup ? " (setup)" : ""));
      // An empty file that already exists is refused, not treated as new, so no header is written
      // over it.
      write(name, {});
      SystemFile f;
      EXPECT_FALSE(open(f, index, 64, setup));
      EXPECT_FALSE(f.isOpen());
      EXPECT_EQ(f.openError(), platform::FileError::None);
      EXPECT_EQ(f.failureText(),
                path(name) + ": the file is empty (0 bytes): damaged, not a new file");
      EXPECT_TRUE(read(name).empty()) << "the file is not rewritten";
    }
  }
}

// Each refusal names the file and the fact.
TEST_F(SystemFileTest, AFailedOpenSaysWhy) {
  struct Case {
    const char* what;
    Bytes file;
    std::string fact;
  };
  Bytes wordWrong = header(kNodeText, 0x0202, 256, 0);
  // Changing byte 0 breaks the product word at its start.
  wordWrong[0] = 'X';
  const Case cases[] = {
      {"short", Bytes(20, 'N'), "shorter than its 50-byte header (20 bytes)"},
      {"product word", wordWrong, "not a system file (the header does not begin with \"Norva\")"},
      {"kind", header(kNodeText, 0x0402, 256, 0), "the header is of another kind of file"},
      {"count", header(kNodeText, 0x0202, 256, 341), "more than 340 nodes (341)"},
  };
  for (const Case& c : cases) {
    write("NORVA.NOD", c.file);
    SystemFile f;
    EXPECT_FALSE(open(f, kNodeFile));
    EXPECT_EQ(f.failureText(), path("NORVA.NOD") + ": " + c.fact) << c.what;
  }
  // A valid header opens and leaves failureText empty.
  write("NORVA.NOD", header(kNodeText, 0x0202, 256, 0));
  SystemFile f;
  ASSERT_TRUE(open(f, kNodeFile));
  EXPECT_EQ(f.failureText(), "");
}

// The header's count is the authority. Records it counts that the file does
// not hold in full fail to read; bytes after the counted records (an
// append that did not finish) are no record and go at the next change.
TEST_F(SystemFileTest, TornLastRecord) {
  // The header counts 3 records, but the third holds only 100 of its 256 bytes.
  Bytes file = header(kNodeText, 0x0202, 256, 3);
  append(file, filledRecord(256, 1));
  append(file, filledRecord(256, 2));
  append(file, filledRecord(100, 3));
  write("NORVA.NOD", file);
  {
    SystemFile f;
    ASSERT_TRUE(open(f, kNodeFile));
    EXPECT_EQ(f.recordCount(), 3);
    ASSERT_TRUE(f.read(1));
    EXPECT_EQ(f.record()[255], 2);
    // Record 2 is counted but not whole, so reading it fails while records 0 and 1 still read.
    EXPECT_FALSE(f.read(2));
    ASSERT_TRUE(f.close());
  }
  // Open and close without a change leave the torn bytes as they are.
  EXPECT_EQ(read("NORVA.NOD"), file) << "nothing changed, nothing written";

  // With the count at 2, the 100 trailing bytes belong to no record.
  storeLe16(&file[46], 2);
  write("NORVA.NOD", file);
  SystemFile f;
  ASSERT_TRUE(open(f, kNodeFile));
  EXPECT_FALSE(f.read(2));
  std::fill(f.record().begin(), f.record().end(), uint8_t{4});
  // Index 2 equals the count, so this appends. The new record is written over the trailing bytes,
  // leaving the file exactly three records long.
  ASSERT_TRUE(f.insert(2));
  ASSERT_TRUE(f.close());
  const Bytes after = read("NORVA.NOD");
  ASSERT_EQ(after.size(), 50u + 3 * 256);
  EXPECT_EQ(after[50 + 2 * 256 + 255], 4);
}

TEST_F(SystemFileTest, FailedConversionLeavesTheFileAndNoTemporary) {
  writeAreaFile(1152, 3);
  Bytes file = read("NORVA.AR");
  // Cutting one byte tears the last record, so the conversion to 100 slots must fail part way
  // through the old records.
  file.resize(file.size() - 1);  // the last record is torn
  write("NORVA.AR", file);
  SystemFile f;
  EXPECT_FALSE(open(f, kAreaFile, 100, /*setup=*/true));
  EXPECT_EQ(read("NORVA.AR"), file);
  EXPECT_FALSE(platform::fileExists(path("NORVA.$$$")));
}

TEST_F(SystemFileTest, AnOpenFileIsHeldAgainstEveryOtherOpener) {
  writeAreaFile(1152, 1);
  SystemFile f;
  ASSERT_TRUE(open(f, kAreaFile));
  // Even read-only opens fail while f holds the file, whether they deny all sharing or only
  // writing.
  for (platform::Share share : {platform::Share::DenyAll, platform::Share::DenyWrite}) {
    platform::FileError error = platform::FileError::None;
    platform::File other = platform::File::open(
        path("NORVA.AR"), {platform::Access::Read, share, platform::Create::OpenExisting}, &error);
    EXPECT_FALSE(other.isOpen());
    EXPECT_EQ(error, platform::FileError::SharingViolation);
  }
  SystemFile second;
  EXPECT_FALSE(open(second, kAreaFile));
  // A second SystemFile reports the sharing violation as its openError, telling it apart from the
  // header refusals.
  EXPECT_EQ(second.openError(), platform::FileError::SharingViolation);
  ASSERT_TRUE(f.close());
  EXPECT_TRUE(open(second, kAreaFile));
}

TEST_F(SystemFileTest, TheTableTakesMaxExportsAtEachOpen) {
  Config config{};
  config.maxExports = 64;
  SystemFiles table(dir_.path(), config);
  // Allowing conversion makes the table's opens behave as setup opens, so the record size may
  // grow.
  table.setAllowConversion(true);
  ASSERT_TRUE(table.openSystemFile(kAreaDefaultsFile));
  EXPECT_EQ(table.file(kAreaDefaultsFile)->recordSize(), 1152);
  ASSERT_TRUE(table.closeSystemFile(kAreaDefaultsFile));
  // The table was built before this change, yet the next open uses 256 slots: 512 + 256 * 10 =
  // 3072 bytes.
  config.maxExports = 256;
  ASSERT_TRUE(table.openSystemFile(kAreaDefaultsFile));
  EXPECT_EQ(table.file(kAreaDefaultsFile)->recordSize(), 3072);
  ASSERT_TRUE(table.closeSystemFile(kAreaDefaultsFile));
  // After close the table hands out no file for the index.
  EXPECT_EQ(table.file(kAreaDefaultsFile), nullptr);
}

}  // namespace
}  // namespace norva
