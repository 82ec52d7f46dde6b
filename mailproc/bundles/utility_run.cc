/*
 * Resolves a command's program, builds its argument words and runs it directly, with or without a
 * watch. findUtility splits the command into program and argument text and refuses a program
 * inside the inbound directory. runUtility passes the argument text to buildUtilityArguments,
 * which substitutes %a, %f and %p into the words, then starts a child process. It waits for the
 * child plainly or under the watch's keepGoing callback, then logs a start error or a non-zero
 * exit code.
 */
#include "mailproc/bundles/utility_run.h"

#include <cerrno>

#include "common/config.h"
#include "common/console.h"
#include "common/le.h"
#include "common/log.h"
#include "common/run.h"
#include "common/startup.h"
#include "platform/ascii_case.h"
#include "platform/names.h"
#include "platform/spawn.h"

namespace norva {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view withoutTrailingSlash(std::string_view path) {
  if (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.remove_suffix(1);
  return path;
}

// True when program lies in the inbound directory or below it.
bool insideInbound(const std::string& program) {
  // The inbound directory is made canonical, lower-cased and ended with '/', then compared as a
  // prefix: "/var/In" refuses "/var/in/tools/x". An empty or unresolvable inbound refuses nothing.
  std::string inbound = directorySetting(fieldText(run().config.inPath));
  if (inbound.empty()) return false;
  std::optional<std::string> dir = platform::canonicalPath(inbound);
  if (!dir) return false;
  std::string prefix = platform::toAsciiLower(*dir);
  if (prefix.empty() || prefix.back() != '/') prefix.push_back('/');
  return platform::toAsciiLower(program).starts_with(prefix);
}

// A piece of the argument text: text from the command, or a value put in.
struct Piece {
  // Only literal pieces are searched for later keys, so a "%f" inside an inserted archive name is
  // never replaced.
  bool literal;
  std::string text;
};

const char* startErrorReason(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return "Path or file name not found";
    case ENOMEM:
      return "Not enough memory";
    case EINVAL:
      return "Invalid argument";
    case E2BIG:
      return "Arg list too big";
    case ENOEXEC:
      return "Exec format error";
    default:
      // Other errors add no reason, and the log line ends after the colon.
      return "";
  }
}

void showRule() {
  writeText(std::string(79, '\xC4'));
  newLine();
}

}  // namespace

int findUtility(std::string_view command, std::string& program, std::string& arguments) {
  std::string_view rest = command;
  while (!rest.empty() && isBlank(rest.front())) rest.remove_prefix(1);
  // The first blank-delimited word is the program; "  unzip -o  x" gives "unzip" and arguments "-o
  // x".
  size_t end = 0;
  while (end < rest.size() && !isBlank(rest[end])) ++end;
  std::string_view name = rest.substr(0, end);
  rest.remove_prefix(end);
  while (!rest.empty() && isBlank(rest.front())) rest.remove_prefix(1);

  std::optional<std::string> found;
  // A blank command leaves the name empty and is reported as not found.
  if (!name.empty()) found = platform::findProgram(platform::hostPath(name));
  // The canonical form is what insideInbound compares against the canonical inbound path.
  if (found) found = platform::canonicalPath(*found);
  if (!found || insideInbound(*found)) {
    std::string whole(command);
    logWrite(format(kNotFoundText, whole.c_str()), kLogAlways);
    return -1;
  }
  program = std::move(*found);
  arguments.assign(rest);
  return 0;
}

UtilityArguments buildUtilityArguments(std::string_view arguments, std::string_view archive,
                                       std::string_view fileSpec,
                                       std::optional<std::string_view> directory) {
  UtilityArguments result;
  struct Value {
    std::string_view key;
    std::string_view value;
  };
  // The %p slot is filled only when a directory is given; otherwise valueCount stays 2 and "%p"
  // remains literal text.
  Value values[3] = {{"%a", archive}, {"%f", withoutTrailingSlash(fileSpec)}, {"%p", {}}};
  size_t valueCount = 2;
  if (directory) values[valueCount++] = {"%p", withoutTrailingSlash(*directory)};

  std::vector<Piece> pieces{{true, std::string(arguments)}};
  size_t length = arguments.size();
  bool replacedAny = false;
  bool lastEmpty = false;
  for (size_t v = 0; v < valueCount; ++v) {
    const Value& value = values[v];
    std::vector<Piece> next;
    bool replaced = false;
    for (Piece& piece : pieces) {
      if (!piece.literal) {
        next.push_back(std::move(piece));
        continue;
      }
      std::string_view text = piece.text;
      size_t at;
      while ((at = text.find(value.key)) != std::string_view::npos) {
        // The check runs before the key's length is subtracted: with length 120 and a 10-character
        // value, 130 reaches 128, so the result is tooBig with no words.
        if (length + value.value.size() >= kArgumentTextLimit) {
          result.tooBig = true;
          return result;
        }
        // The key's two characters give way to the value, so length follows the text as it grows.
        length = length + value.value.size() - value.key.size();
        next.push_back({true, std::string(text.substr(0, at))});
        next.push_back({false, std::string(value.value)});
        text.remove_prefix(at + value.key.size());
        replaced = true;
      }
      next.push_back({true, std::string(text)});
    }
    pieces = std::move(next);
    // lastEmpty follows the last key actually found, in the order %a, %f, %p.
    if (replaced) {
      replacedAny = true;
      lastEmpty = value.value.empty();
    }
  }

  std::string word;
  for (const Piece& piece : pieces) {
    result.text += piece.text;
    // An inserted value is never split at blanks and joins the literal characters beside it:
    // "-d%p" with "/a b" gives the single word "-d/a b".
    if (!piece.literal) {
      word += piece.text;
      continue;
    }
    for (char c : piece.text) {
      if (!isBlank(c)) {
        word.push_back(c);
      } else if (!word.empty()) {
        result.words.push_back(std::move(word));
        word.clear();
      }
    }
  }
  if (!word.empty()) result.words.push_back(std::move(word));

  // With arguments "-x" and no key in them, the words become "-x", the archive and the fileSpec;
  // empty values are not added as words, though the text still gets the blanks.
  if (!replacedAny || lastEmpty) {
    std::string_view spec = values[1].value;
    result.text += ' ';
    result.text += archive;
    result.text += ' ';
    result.text += spec;
    if (!archive.empty()) result.words.emplace_back(archive);
    if (!spec.empty()) result.words.emplace_back(spec);
  }
  return result;
}

int runUtility(std::string_view methodName, std::string_view program, std::string_view arguments,
               std::string_view archive, std::string_view fileSpec,
               std::optional<std::string_view> directory, std::string_view workingDirectory,
               UtilityWatch* watch) {
  std::string method(methodName);
  UtilityArguments built = buildUtilityArguments(arguments, archive, fileSpec, directory);
  if (built.tooBig) {
    logWrite(format(kArgumentsTooBigText, method.c_str()), kLogAlways);
    return 1;
  }
  std::string programPath(program);
  logWrite(format(kExecutingText, programPath.c_str(), built.text.c_str()),
           kLogProgramExec | kLogNoConsole);
  showRule();
  int error = 0;
  // A watched program runs in a process group of its own: when the watch
  // stops it, the helpers it started go with it.
  const bool watched = watch != nullptr && watch->keepGoing;
  platform::ChildProcess child = platform::ChildProcess::start(
      programPath, built.words, workingDirectory, &error,
      watched ? platform::ProcessGroup::Own : platform::ProcessGroup::Shared);
  // Stays -1 when the child never ran.
  int code = -1;
  if (child.running() && watched) {
    watch->started = true;
    code = child.waitWatched(watch->keepGoing, watch->interval, &watch->stopped);
  } else if (child.running()) {
    if (watch != nullptr) watch->started = true;
    code = child.wait();
  }
  showRule();
  // Checked first: a stopped program returns 1 with nothing logged, and the caller reports it.
  if (watch != nullptr && watch->stopped) return 1;
  if (error != 0) {
    logWrite(format(kCannotExecuteText, method.c_str()) + startErrorReason(error), kLogAlways);
    return 1;
  }
  if (code != 0) {
    // A negative code, such as -1 when no child ran, is logged as 255.
    logWrite(format(kErrorlevelText, method.c_str(), static_cast<unsigned>(code < 0 ? 255 : code)),
             kLogAlways);
    return 1;
  }
  return 0;
}

}  // namespace norva
