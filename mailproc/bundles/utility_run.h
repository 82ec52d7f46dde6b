// Running the configured archivers and pre- and post-commands. A command is
// "<program> <switches>"; the program is found on PATH, never inside the
// inbound directory, and started directly (no shell) with the switches split
// into words at blanks. "%a" (archive), "%f" (the files) and "%p"
// (directory) are replaced inside the words, so a file name stays one word.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norva {

inline constexpr char kNotFoundText[] = "%s not found";
inline constexpr char kArgumentsTooBigText[] = "Argument list of %s utility is too big";
inline constexpr char kExecutingText[] = "Executing %s %s";
inline constexpr char kCannotExecuteText[] = "Cannot execute %s utility: ";
inline constexpr char kErrorlevelText[] = "Archiving utility for %s method reported errorlevel %u";

// The argument text may not reach this many characters as values go in.
inline constexpr size_t kArgumentTextLimit = 128;

// Splits command at its first blank: the program (found on PATH, see
// platform::findProgram) and the rest, the argument text (possibly empty).
// A program that is missing, or that lies inside the inbound directory
// (inPath, compared ignoring case), is refused: "%s not found" with the
// whole command is logged and -1 returned. 0 on success.
[[nodiscard]] int findUtility(std::string_view command, std::string& program,
                              std::string& arguments);

// The argument words of a utility run, and the argument text they stand for
// (for the log and the length limit).
struct UtilityArguments {
  bool tooBig = false;  // the text reached kArgumentTextLimit characters
  std::vector<std::string> words;
  std::string text;
};

// The argument text is split into words at blanks; every "%a" becomes
// archive, every "%f" fileSpec and, when directory is given, every "%p" the
// directory (fileSpec and directory without a trailing '/'). A word left
// empty is dropped. When nothing was replaced, or the value put in last (in
// the order %a, %f, %p) was empty, archive and fileSpec follow as two more
// words. Before each replacement the text length plus the value length
// must stay below kArgumentTextLimit.
UtilityArguments buildUtilityArguments(std::string_view arguments, std::string_view archive,
                                       std::string_view fileSpec,
                                       std::optional<std::string_view> directory);

// A watch over a running utility, and what became of it.
struct UtilityWatch {
  // Called every interval while the program runs and once after it ended;
  // false stops it (SIGKILL to its process group: a watched program runs in
  // a group of its own, so the helpers it started go with it) and counts as
  // stopped when it had ended already.
  std::function<bool()> keepGoing;
  std::chrono::milliseconds interval{10};
  bool started = false;  // the program was started (false: a start failure or too long arguments)
  bool stopped = false;  // keepGoing stopped it; nothing more is logged about it
};

// Runs one utility and waits for it: logs "Executing %s %s" (program
// execution, not shown), shows a line of 79 box characters before and after
// the program, and reports a start failure or a non-zero exit code. The
// program runs in workingDirectory when one is given; with a watch it is
// watched while it runs. 0 on success, 1 on any failure (logged, except a
// stop by the watch, which the caller reports).
[[nodiscard]] int runUtility(std::string_view methodName, std::string_view program,
                             std::string_view arguments, std::string_view archive,
                             std::string_view fileSpec, std::optional<std::string_view> directory,
                             std::string_view workingDirectory = {}, UtilityWatch* watch = nullptr);

}  // namespace norva
