// What a killed program leaves in the system directory: the journal of a
// configuration import (only the suite's own files, only names written
// aside beside them), and its completion.
#include "common/interrupted_writes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/system_dir.h"
#include "tests/support/temp_dir.h"

namespace norva {
namespace {

// Encoding and then decoding must give the same rename list back, and every damaged text below
// must make decodeImportJournal return false.
TEST(InterruptedWritesTest, ReadsOnlyRenamesOfTheImportsOwnFiles) {
  const std::vector<ImportRename> renames = {{".NORVA.CFG.12-3", "NORVA.CFG"},
                                             {".Norva.PCK.12-4", "Norva.PCK"}};
  std::vector<ImportRename> read;
  ASSERT_TRUE(decodeImportJournal(encodeImportJournal(renames), read));
  EXPECT_EQ(read, renames);

  // Each damaged case keeps or breaks this first line and changes one thing: the final end line
  // with its newline, a target the import writes, bare names, an aside name made of a dot, its own
  // target and a number-dash-number suffix, each target once, and letter case as written.
  const std::string head = "Norva configuration import\n";
  const struct {
    const char* name;
    std::string text;
  } damaged[] = {
      {"empty", ""},
      {"no renames", head + "end\n"},
      {"no end", head + ".NORVA.CFG.12-3 NORVA.CFG\n"},
      {"a last line without its end", head + ".NORVA.CFG.12-3 NORVA.CFG\nend"},
      {"another first line", "Norva import\n.NORVA.CFG.12-3 NORVA.CFG\nend\n"},
      {"a file the import does not write", head + ".NORVA.DUP.12-3 NORVA.DUP\nend\n"},
      {"a path", head + ".NORVA.CFG.12-3 ../NORVA.CFG\nend\n"},
      {"a name aside of another file", head + ".NORVA.AR.12-3 NORVA.CFG\nend\n"},
      {"a name aside that is a path", head + "../.NORVA.CFG.12-3 NORVA.CFG\nend\n"},
      {"no pid", head + ".NORVA.CFG.x-3 NORVA.CFG\nend\n"},
      {"a target twice", head + ".NORVA.CFG.12-3 NORVA.CFG\n.NORVA.CFG.12-4 NORVA.CFG\nend\n"},
      {"another letter case", head + ".norva.cfg.12-3 norva.cfg\nend\n"},
  };
  // read is reused across cases; only the false result is checked, not what read holds afterwards.
  for (const auto& c : damaged) EXPECT_FALSE(decodeImportJournal(c.text, read)) << c.name;
}

// The next program finishes what IMPORT.JNL names (a file already renamed
// is done), deletes the journal and says so; a damaged journal changes
// nothing and is reported.
TEST(InterruptedWritesTest, FinishingRenamesWhatIsLeftAndKeepsADamagedJournal) {
  test::TempDir dir;
  const std::string d = dir.path();
  // The directory as a kill between the two renames leaves it: NORVA.AR already holds its new
  // text, while NORVA.CFG is still old and its new text waits aside.
  test::writeFile(d + "NORVA.CFG", "old config");
  test::writeFile(d + "NORVA.AR", "new areas");  // renamed before the kill
  test::writeFile(d + ".NORVA.CFG.12-3", "new config");
  test::writeFile(d + "IMPORT.JNL", encodeImportJournal({{".NORVA.CFG.12-3", "NORVA.CFG"},
                                                         {".NORVA.AR.12-4", "NORVA.AR"}}));
  // The aside file for NORVA.AR no longer exists, so settling treats that rename as done and
  // performs only the NORVA.CFG one.
  SettleReport report = settleSystemDirectory(d);
  EXPECT_THAT(report.failed, ::testing::IsEmpty());
  EXPECT_TRUE(report.configReplaced);
  EXPECT_THAT(report.done, ::testing::ElementsAre(::testing::HasSubstr(
                               "Completed the configuration import that an interrupted run left")));
  EXPECT_EQ(test::readFile(d + "NORVA.CFG"), "new config");
  EXPECT_EQ(test::readFile(d + "NORVA.AR"), "new areas");
  EXPECT_FALSE(std::filesystem::exists(d + "IMPORT.JNL"));
  EXPECT_FALSE(std::filesystem::exists(d + ".NORVA.CFG.12-3"));

  // This journal's target is a path, so settling reports it with the journal's full path and
  // leaves both the journal and the aside file in place.
  test::writeFile(d + ".NORVA.NOD.12-5", "aside");
  test::writeFile(d + "IMPORT.JNL", "Norva configuration import\n.NORVA.NOD.12-5 ../x\nend\n");
  report = settleSystemDirectory(d);
  EXPECT_THAT(report.failed,
              ::testing::ElementsAre(d + "IMPORT.JNL is damaged: it is left as it is"));
  EXPECT_TRUE(std::filesystem::exists(d + "IMPORT.JNL"));
  EXPECT_TRUE(std::filesystem::exists(d + ".NORVA.NOD.12-5"))
      << "nothing is removed while it is there";
}

}  // namespace
}  // namespace norva
