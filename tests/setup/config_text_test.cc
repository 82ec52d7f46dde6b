// The configuration as text: every stored byte has a setting, files and
// text survive the round trips unchanged, and a wrong line is refused with
// its number, its setting and the reason.
#include "setup/config_text.h"

#include <gtest/gtest.h>

#include <random>

#include "common/config.h"
#include "platform/file.h"
#include "setup/config_text_fields.h"
#include "tests/support/system_dir.h"

namespace norva::setup {
namespace {

// Counts how many fields cover each byte. Every count must be exactly 1, so the check fails on a
// gap and on an overlap, and also on a name given twice. The ASSERT stops before a field past the
// end could index outside uses.
void expectCoversEveryByte(const std::vector<FieldSpec>& fields, size_t size, const char* what) {
  std::vector<int> uses(size, 0);
  std::set<std::string> names;
  for (const FieldSpec& f : fields) {
    EXPECT_TRUE(names.insert(f.name).second) << what << ": " << f.name << " twice";
    ASSERT_LE(f.offset + f.size, size) << what << ": " << f.name;
    for (size_t i = f.offset; i < f.offset + f.size; ++i) ++uses[i];
  }
  for (size_t i = 0; i < size; ++i) EXPECT_EQ(uses[i], 1) << what << ": byte " << i;
}

// Each record size is checked: the 50-byte header, area records of three sizes, 256-byte nodes and
// the 8192-byte pack.
TEST(ConfigTextTest, EveryStoredByteHasExactlyOneSetting) {
  expectCoversEveryByte(configFields(), kConfigSize, "NORVA.CFG");
  expectCoversEveryByte(systemHeaderFields(), 50, "header");
  for (size_t size : {1152u, 1512u, 3072u}) expectCoversEveryByte(areaFields(size), size, "area");
  expectCoversEveryByte(nodeFields(), 256, "node");
  expectCoversEveryByte(packFields(), 8192, "pack");
}

// Bytes that exercise every field: texts with bytes after their NUL and
// odd characters, reserved bytes that are not zero.
std::string noise(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, 0);
  // About one byte in four is zero, so text fields get NULs in the middle with bytes after them.
  // The fixed seed makes each file the same on every run.
  for (char& c : bytes) c = static_cast<char>(random() % 4 == 0 ? 0 : random() & 0xFF);
  return bytes;
}

std::string systemFile(uint16_t recordSize, uint16_t count, unsigned seed) {
  std::string bytes = noise(50 + size_t{recordSize} * count, seed);
  // The header words the exporter checks against the file's length are stored low byte first: 50
  // at 36, the count at 46 and the record size at 48. Only the low byte of the count is set, so a
  // count must stay below 256.
  bytes[36] = 50;
  bytes[37] = 0;
  bytes[46] = static_cast<char>(count);
  bytes[47] = 0;
  bytes[48] = static_cast<char>(recordSize & 0xFF);
  bytes[49] = static_cast<char>(recordSize >> 8);
  // Different tags for the areas.
  for (uint16_t r = 0; r < count; ++r) bytes[50 + r * size_t{recordSize} + 4] = 'A' + r;
  return bytes;
}

class ConfigText : public ::testing::Test {
 protected:
  test::TempDir dir;
  void put(const char* name, const std::string& bytes) { dir.write(name, bytes); }
  std::string read(const char* name) { return dir.read(name); }
};

// Five files, each random apart from their headers, must survive file to text to file byte for
// byte. The images written to a fresh directory must then export to the very same text. The
// 4096-byte pack file checks that the older size is accepted too.
TEST_F(ConfigText, FilesToTextAndBackAreTheSameBytesAndTheSameText) {
  put("NORVA.CFG", noise(kConfigSize, 1));
  put("NORVA.ARD", systemFile(1512, 1, 2));
  put("NORVA.AR", systemFile(1512, 3, 3));
  put("NORVA.NOD", systemFile(256, 4, 4));
  put("Norva.PCK", noise(4096, 5));  // a pack file of an older version
  std::vector<std::string> errors;
  std::string text = exportConfigText(dir.path(), errors);
  // The streamed message is only evaluated when the assertion fails, so front() is only called on
  // a non-empty vector.
  ASSERT_TRUE(errors.empty()) << errors.front();

  std::vector<ConfigFileImage> images = parseConfigText(text, errors);
  ASSERT_TRUE(errors.empty()) << errors.front();
  ASSERT_EQ(images.size(), 5u);
  test::TempDir again;
  for (const ConfigFileImage& image : images) {
    EXPECT_EQ(std::string(image.bytes.begin(), image.bytes.end()), read(image.name.c_str()))
        << image.name;
    again.write(image.name, std::string(image.bytes.begin(), image.bytes.end()));
  }
  EXPECT_EQ(exportConfigText(again.path(), errors), text);
}

TEST_F(ConfigText, TheTextIsReadableAndLeavesZeroReservedBytesOut) {
  test::SystemDir sys;
  std::vector<std::string> errors;
  std::string text = exportConfigText(sys.path(), errors);
  ASSERT_TRUE(errors.empty());
  EXPECT_NE(text.find("begin config\n  versionMajor = 0\n  versionMinor = 94\n"),
            std::string::npos);
  EXPECT_NE(text.find("  sysOpName = \"Sysop Name\"\n"), std::string::npos);
  EXPECT_NE(text.find("  akaList[0].address = 2:250/1.0\n"), std::string::npos);
  EXPECT_EQ(text.find("reserved2 ="), std::string::npos);
  EXPECT_EQ(text.find("uplinks[0]"), std::string::npos);  // unused entries
  // Comments, blank lines and indentation are free; a setting left out is 0.
  std::string edited =
      "# mine\n\nbegin config\nversionMinor=94\n   sysOpName = \"A \\\"B\\\" \\x01\"\nend config\n";
  std::vector<ConfigFileImage> images = parseConfigText(edited, errors);
  ASSERT_TRUE(errors.empty()) << errors.front();
  ASSERT_EQ(images.size(), 1u);
  std::vector<uint8_t> expected(kConfigSize, 0);
  // versionMinor's 94 is expected at byte 1.
  expected[1] = 94;
  const std::string name = "A \"B\" \x01";
  std::copy(name.begin(), name.end(), expected.begin() + offsetof(Config, sysOpName));
  EXPECT_EQ(images[0].bytes, expected);
}

TEST(ConfigTextErrors, EachWrongLineIsNamedWithItsReason) {
  const std::string header =
      "begin areas-header\n  headerSize = 50\n  recordSize = 1152\n  recordCount = 2\nend "
      "areas-header\n";
  struct Case {
    std::string text;
    const char* error;
  };
  const Case cases[] = {
      {"begin config\n  maxExport = 64\nend config\n", "line 2: maxExport: unknown setting"},
      {"begin config\n  maxExports = 70000\nend config\n",
       "line 2: maxExports: 70000 is above 65535"},
      {"begin config\n  tearType = 256\nend config\n", "line 2: tearType: 256 is above 255"},
      {"begin config\n  maxExports = -1\nend config\n",
       "line 2: maxExports: \"-1\" is not a number"},
      {"begin config\n  maxExports = 64\n  maxExports = 65\nend config\n",
       "line 3: maxExports: given twice in the block"},
      {"begin config\n  topic1 = \"0123456789abcdefg\"\nend config\n",
       "line 2: topic1: the text has 17 bytes, the field 16"},
      {"begin config\n  topic1 = plain\nend config\n",
       "line 2: topic1: a text must stand in double quotes"},
      {"begin config\n  topic1 = \"a\\q\"\nend config\n",
       "line 2: topic1: unknown escape in the text (\\\", \\\\ and \\xNN are known)"},
      {"begin config\n  akaList[0].address = 2:280/1\nend config\n",
       "line 2: akaList[0].address: \"2:280/1\" is not an address zone:net/node.point"},
      {"begin config\n  reserved2 = 00\nend config\n",
       "line 2: reserved2: takes 68 hexadecimal digits"},
      {"begin config\n  maxExports = 64\n", "line 1: config: the block is not ended"},
      {"begin config\nend config\nbegin config\nend config\n",
       "line 3: config: a second config block"},
      {"maxExports = 64\n", "line 1: maxExports: a setting outside a block"},
      {"begin config\nend pack\n", "line 2: pack: the open block is config"},
      {"begin config\nend config\nbegin areas\nend areas\n", "line 3: areas: unknown block"},
      {"begin config\nend config\nbegin area\nend area\n",
       "line 3: area: a record before the areas-header block"},
      {"begin config\nend config\n" + header +
           "begin area\n  areaName = \"ECHO\"\nend area\nbegin area\n  areaName = \"echo\"\nend "
           "area\n",
       "line 12: areaName: the tag \"ECHO\" is also the tag of line 9"},
      {"begin config\nend config\n" + header + "begin area\nend area\n",
       "line 3: recordCount: the header counts 2 records, 1 follow"},
      {"begin config\nend config\nbegin nodes-header\n  headerSize = 50\n  recordSize = 200\nend "
       "nodes-header\n",
       "line 3: recordSize: 200 is no record size of NORVA.NOD"},
      {"begin config\nend config\nbegin nodes-header\n  headerSize = 50\n  recordSize = 256\n  "
       "recordCount = 341\nend nodes-header\n" +
           [] {
             std::string nodes;
             // 341 empty node blocks, one more than the node file holds.
             for (int i = 0; i < 341; ++i) nodes += "begin node\nend node\n";
             return nodes;
           }(),
       "line 3: recordCount: 341 nodes, the node file holds at most 340"},
      {"begin pack\n  size = 100\nend pack\n",
       "line 2: size: the pack file has 8192 or 4096 bytes"},
      {"# nothing\n", "line 1: config: the text has no config block"},
  };
  // Only the first error is compared, and the parsed images are thrown away.
  for (const Case& c : cases) {
    std::vector<std::string> errors;
    parseConfigText(c.text, errors);
    ASSERT_FALSE(errors.empty()) << c.text;
    EXPECT_EQ(errors.front(), c.error) << c.text;
  }
}

TEST_F(ConfigText, ImportWritesNothingWhenALineIsWrongAndEverythingWhenAllAreRight) {
  test::SystemDir sys;
  sys.config.maxExports = 100;
  sys.save();
  const std::string before = test::readFile(sys.file("NORVA.CFG"));
  std::vector<std::string> errors;
  std::string text = exportConfigText(sys.path(), errors);
  ASSERT_TRUE(errors.empty());

  // One wrong line among right ones: no file changes.
  std::string wrong = text;
  // 19 and 26 are the lengths of the replaced texts, newline included for maxExports. 100000 is
  // above 65535, so this line alone must make the import refuse.
  wrong.replace(wrong.find("  maxExports = 100\n"), 19, "  maxExports = 100000\n");
  wrong.replace(wrong.find("  sysOpName = \"Sysop Name\""), 26, "  sysOpName = \"Other\"");
  dir.write("wrong.txt", wrong);
  // A return of 1 means the import was refused, and NORVA.CFG must still be the bytes saved
  // before.
  EXPECT_EQ(importConfigCommand(sys.path(), dir / "wrong.txt"), 1);
  EXPECT_EQ(test::readFile(sys.file("NORVA.CFG")), before);

  // The same edit without the wrong line: exactly that field changes.
  std::string right = text;
  right.replace(right.find("  sysOpName = \"Sysop Name\""), 26, "  sysOpName = \"Other\"");
  dir.write("right.txt", right);
  EXPECT_EQ(importConfigCommand(sys.path(), dir / "right.txt"), 0);
  Config expected = sys.config;
  std::memset(expected.sysOpName, 0, sizeof expected.sysOpName);
  std::memcpy(expected.sysOpName, "Other", 5);
  // The expected file is written by the test helper from the old config with only sysOpName
  // changed. It is then compared to the imported file byte for byte.
  test::writeConfig(dir.path(), expected);
  EXPECT_EQ(test::readFile(sys.file("NORVA.CFG")), dir.read("NORVA.CFG"));

  // And the export of what was imported is the text imported.
  EXPECT_EQ(exportConfigCommand(sys.path(), dir / "again.txt"), 0);
  // The export of the imported files must be exactly the edited text, so an edit round-trips with
  // nothing reformatted.
  EXPECT_EQ(dir.read("again.txt"), right);
}

TEST_F(ConfigText, ImportIsRefusedWhileTheSuiteLockIsHeld) {
  test::SystemDir sys;
  std::vector<std::string> errors;
  dir.write("config.txt", exportConfigText(sys.path(), errors));
  // Holding NORVA.LOC open with DenyAll stands for the suite being in use. The import must refuse
  // while it is held and succeed once the file is closed.
  platform::File held = platform::File::open(
      sys.file("msgbase/NORVA.LOC"),
      {platform::Access::Write, platform::Share::DenyAll, platform::Create::Truncate});
  ASSERT_TRUE(held.isOpen());
  EXPECT_EQ(importConfigCommand(sys.path(), dir / "config.txt"), 1);
  (void)held.close();
  EXPECT_EQ(importConfigCommand(sys.path(), dir / "config.txt"), 0);
}

TEST_F(ConfigText, FilesThatDoNotFitTheirHeaderAreNotExported) {
  put("NORVA.CFG", std::string(kConfigSize, '\0'));
  struct Case {
    const char* name;
    std::string bytes;
    const char* error;
  };
  std::string shortArea = systemFile(1152, 2, 7);
  // systemFile(1152, 2) gives 50 + 2 × 1152 = 2354 bytes. Dropping the last one leaves the 2353
  // named in the error.
  shortArea.pop_back();
  const Case cases[] = {
      {"NORVA.AR", shortArea,
       "NORVA.AR: 2353 bytes do not fit its header (2 records of 1152 bytes after 50)"},
      {"NORVA.NOD", "Norva", "NORVA.NOD: 5 bytes, shorter than its 50-byte header"},
      {"Norva.PCK", std::string(5000, 'x'), "Norva.PCK: 5000 bytes, expected 8192 or 4096"},
  };
  for (const Case& c : cases) {
    test::TempDir one;
    // Each case gets its own directory with a valid zeroed config, so the file under test is the
    // only source of error.
    one.write("NORVA.CFG", std::string(kConfigSize, '\0'));
    one.write(c.name, c.bytes);
    std::vector<std::string> errors;
    // A file that does not fit makes the whole export empty, not partial.
    EXPECT_EQ(exportConfigText(one.path(), errors), "");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], c.error);
  }
  test::TempDir small;
  // An 8192-byte NORVA.CFG is refused with one error that names the size the current layout
  // expects.
  small.write("NORVA.CFG", std::string(8192, '\0'));
  std::vector<std::string> errors;
  exportConfigText(small.path(), errors);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0],
            "NORVA.CFG: 8192 bytes, expected 18432 (haldenx converts an older file when it saves)");
}

}  // namespace
}  // namespace norva::setup
