/*
 * Tests how an external archiving utility is prepared and run. buildUtilityArguments turns a
 * configured argument text into words and a display text by filling in the bundle, file spec and
 * directory. findUtility splits a command line into program and arguments and locates the program.
 * runUtility joins both steps, runs the program and reports each failure in the log. The later
 * tests use a BundleTest fixture with a tools directory on PATH and an inbound directory.
 */
#include "mailproc/bundles/utility_run.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/bundle_test.h"

namespace norva {
namespace {

using test::readFile;
using Strings = std::vector<std::string>;

// Each case shows that %a becomes the bundle, %f the file spec and %p the directory, inside a word
// as well as alone. A trailing slash of a value is dropped, so "/fido/pkts/" puts "-o/fido/pkts"
// in.
TEST(UtilityArguments, PlaceholdersAreReplacedInsideWords) {
  const std::string bundle = "/fido/out/00000063.mo0";
  const std::string packet = "0001abcd.pkt";
  struct Case {
    const char* label;
    std::string arguments;
    std::string fileSpec;
    // With no directory, %p is left as it is. An empty directory counts as a value that was put
    // in.
    std::optional<std::string> directory;
    Strings words;
    // The expected text keeps the blanks of the argument text. Each appended word gets one blank
    // before it, so the empty argument text starts with a blank and an empty file spec still ends
    // the text with one.
    std::string text;
  } cases[] = {
      {"nothing to replace: two words appended",
       "-jq",
       packet,
       std::nullopt,
       {"-jq", bundle, packet},
       "-jq " + bundle + " " + packet},
      {"empty argument text",
       "",
       packet,
       std::nullopt,
       {bundle, packet},
       " " + bundle + " " + packet},
      {"all three, in a word and alone",
       "a -o%p %a %f",
       packet,
       "/fido/pkts/",
       {"a", "-o/fido/pkts", bundle, packet},
       "a -o/fido/pkts " + bundle + " " + packet},
      {"unzip line with target directory",
       "-joqq %a -d %f",
       "/fido/in/",
       std::nullopt,
       {"-joqq", bundle, "-d", "/fido/in"},
       "-joqq " + bundle + " -d /fido/in"},
      {"every occurrence", "%a %a", packet, std::nullopt, {bundle, bundle}, bundle + " " + bundle},
      {"%p stays when no directory is given",
       "x %p %a",
       packet,
       std::nullopt,
       {"x", "%p", bundle},
       "x %p " + bundle},
      {"the value put in last was empty: appended",
       "-o %f %a",
       "",
       std::nullopt,
       {"-o", bundle, bundle},
       "-o  " + bundle + " " + bundle + " "},
      {"an empty %p after %a and %f: appended",
       "%a %f %p",
       packet,
       "",
       {bundle, packet, bundle, packet},
       bundle + " " + packet + "  " + bundle + " " + packet},
      {"UC2 target with '#'",
       "e %a #%f",
       "/fido/in/",
       std::nullopt,
       {"e", bundle, "#/fido/in"},
       "e " + bundle + " #/fido/in"},
      {"a value is not scanned again",
       "%a %f",
       "%p.pkt",
       "/x",
       {bundle, "%p.pkt"},
       bundle + " %p.pkt"},
      {"blanks between words",
       "  a   -y ",
       packet,
       std::nullopt,
       {"a", "-y", bundle, packet},
       "  a   -y  " + bundle + " " + packet},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The case owns its string, while buildUtilityArguments takes an optional view, so the value
    // is copied across here.
    std::optional<std::string_view> directory;
    if (c.directory) directory = *c.directory;
    UtilityArguments got = buildUtilityArguments(c.arguments, bundle, c.fileSpec, directory);
    // No case comes near the 128-character limit.
    EXPECT_FALSE(got.tooBig);
    EXPECT_EQ(got.words, c.words);
    EXPECT_EQ(got.text, c.text);
  }
}

// A value with blanks is never split again, whether a placeholder put it in or it was appended.
TEST(UtilityArguments, AFileNameWithBlanksStaysOneWord) {
  UtilityArguments got =
      buildUtilityArguments("a %a %f", "/my fido/out/bundle.mo0", "my packet.pkt", std::nullopt);
  EXPECT_EQ(got.words, (Strings{"a", "/my fido/out/bundle.mo0", "my packet.pkt"}));
  got = buildUtilityArguments("a", "/my fido/out/bundle.mo0", "my packet.pkt", std::nullopt);
  EXPECT_EQ(got.words, (Strings{"a", "/my fido/out/bundle.mo0", "my packet.pkt"}));
}

TEST(UtilityArguments, TheTextMayNotReach128CharactersAsValuesGoIn) {
  // "x %a": 4 characters; the value goes in when 4 + its length stays below 128.
  std::string fits(123, 'b');
  // 4 + 123 = 127, which stays below 128.
  EXPECT_FALSE(buildUtilityArguments("x %a", fits, "f", std::nullopt).tooBig);
  std::string reaches(124, 'b');
  // 4 + 124 = 128, which reaches the limit.
  EXPECT_TRUE(buildUtilityArguments("x %a", reaches, "f", std::nullopt).tooBig);
  // The second replacement counts the first value in: 5 + 60 - 2 = 63, then
  // 63 + 65 = 128.
  EXPECT_TRUE(
      buildUtilityArguments("%a %f", std::string(60, 'a'), std::string(65, 'f'), std::nullopt)
          .tooBig);
  // 63 + 64 = 127, so this one still fits.
  EXPECT_FALSE(
      buildUtilityArguments("%a %f", std::string(60, 'a'), std::string(64, 'f'), std::nullopt)
          .tooBig);
  // Appended words are not limited (the rules check replacements only).
  EXPECT_FALSE(buildUtilityArguments("-jq", std::string(200, 'a'), "f", std::nullopt).tooBig);
}

class UtilityRunTest : public test::BundleTest {};

// The first word is the program, found through PATH unless it is given with a directory. The rest
// comes back unchanged, doubled blanks included, and a result of 0 means found.
TEST_F(UtilityRunTest, FindUtilitySplitsTheCommandAndSearchesPath) {
  tool("packer", "exit 0\n");
  std::string program;
  std::string arguments;
  ASSERT_EQ(findUtility("packer a -y  %a", program, arguments), 0);
  EXPECT_EQ(program, tools() + "packer");
  EXPECT_EQ(arguments, "a -y  %a");
  ASSERT_EQ(findUtility("packer", program, arguments), 0);
  EXPECT_EQ(arguments, "");
  ASSERT_EQ(findUtility(tools() + "packer x", program, arguments), 0);
  EXPECT_EQ(program, tools() + "packer");

  // Empties the console output so far, so the next check sees only what the failed look-ups
  // showed.
  console.take();
  // Both an unknown name and an empty command give -1. The miss is logged and also shown on the
  // console.
  EXPECT_EQ(findUtility("Pak.Exe a /ST", program, arguments), -1);
  EXPECT_EQ(findUtility("", program, arguments), -1);
  EXPECT_TRUE(logHas("Pak.Exe a /ST not found")) << log();
  EXPECT_NE(console.take().find("Pak.Exe a /ST not found\n"), std::string::npos);
}

TEST_F(UtilityRunTest, AProgramInsideTheInboundDirectoryIsRefused) {
  // A bundle could leave a program in the inbound directory; with the
  // inbound directory on PATH it must still never run.
  for (const std::string& place : {inbound(), inbound() + "sub/"}) {
    std::filesystem::create_directories(place);
    test::writeFile(place + "evilzip", "#!/bin/sh\ntouch " + sys.file("ran") + "\n");
    ::chmod((place + "evilzip").c_str(), 0755);
    ::setenv("PATH", (place + ":" + std::getenv("PATH")).c_str(), 1);
    std::string program;
    std::string arguments;
    EXPECT_EQ(findUtility("evilzip -x", program, arguments), -1) << place;
    // A full path into the directory is refused as well.
    EXPECT_EQ(findUtility(place + "evilzip -x", program, arguments), -1) << place;
    // The comparison ignores case, as the configured name may differ.
    std::string upper = place;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The next round checks the subdirectory against this upper-case setting. That covers both the
    // case-blind comparison and the refusal of subdirectories.
    setFieldText(config().inPath, upper.substr(0, 47));
  }
  EXPECT_TRUE(logHas("evilzip -x not found"));
  // The script did not run in either round.
  EXPECT_FALSE(std::filesystem::exists(sys.file("ran")));
}

TEST_F(UtilityRunTest, RunUtilityPassesWordsAndReportsFailures) {
  // The recorder writes each argument in brackets on its own line, then its working directory.
  // This lets word splitting and the working directory be compared exactly.
  tool("recorder", "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > " + sys.file("args") +
                       "\npwd > " + sys.file("cwd") + "\nexit 0\n");
  tool("fails", "exit 3\n");
  test::writeFile(tools() + "notaprogram", "just text\n");
  ::chmod((tools() + "notaprogram").c_str(), 0755);

  console.take();
  EXPECT_EQ(runUtility("ZIP", tools() + "recorder", "-jq", "/o/b b.mo0", "p k.pkt", std::nullopt,
                       inbound()),
            0);
  EXPECT_EQ(readFile(sys.file("args")), "[-jq]\n[/o/b b.mo0]\n[p k.pkt]\n");
  // inbound() ends in a slash, and pwd prints the path without it.
  EXPECT_EQ(readFile(sys.file("cwd")), inbound().substr(0, inbound().size() - 1) + "\n");
  EXPECT_TRUE(logHas("Executing " + tools() + "recorder -jq /o/b b.mo0 p k.pkt")) << log();
  std::string shown = console.take();
  // Only the log gets the command line. The console shows just two rules, one before the program
  // and one after.
  EXPECT_EQ(shown.find("Executing"), std::string::npos) << "program execution is not shown";
  // A rule of 79 box characters before and after the program.
  std::string rule;
  for (int i = 0; i < 79; ++i) rule += "\u2500";
  EXPECT_EQ(shown, rule + "\n" + rule + "\n");

  // Any failure gives 1. A nonzero exit status is logged as the errorlevel, with the method named.
  EXPECT_EQ(runUtility("ARJ", tools() + "fails", "", "b", "f", std::nullopt), 1);
  EXPECT_TRUE(logHas("Archiving utility for ARJ method reported errorlevel 3"));

  // A missing program and a file that cannot be executed each log the reason under the method's
  // name.
  EXPECT_EQ(runUtility("LZH", tools() + "gone", "", "b", "f", std::nullopt), 1);
  EXPECT_TRUE(logHas("Cannot execute LZH utility: Path or file name not found"));
  EXPECT_EQ(runUtility("Pre-Pack", tools() + "notaprogram", "", "b", "f", std::nullopt), 1);
  EXPECT_TRUE(logHas("Cannot execute Pre-Pack utility: Exec format error"));

  EXPECT_EQ(
      runUtility("RAR", tools() + "recorder", "x %a", std::string(130, 'b'), "f", std::nullopt), 1);
  EXPECT_TRUE(logHas("Argument list of RAR utility is too big"));
}

}  // namespace
}  // namespace norva
