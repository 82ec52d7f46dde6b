/*
 * Carries out Post: one message, taken from a text file or left without file text when the file
 * argument is "-", goes to the netmail directory, a Hudson board or a JAM base. postCommand fills
 * a single MessageRecord in order: defaults (To "All", From the SysOp), the area from the tag, the
 * options after the tag, the attachment and text checks, and then origin and destination. It then
 * writes by area kind. Single-letter switches read through has() add attributes and kludges, and
 * each failure logs and ends the program.
 */
#include "tools/post_command.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/config.h"
#include "common/console.h"
#include "common/log.h"
#include "common/message_record.h"
#include "common/node_record.h"
#include "common/run.h"
#include "common/stored_message.h"
#include "common/switches.h"
#include "common/text_lines.h"
#include "mailproc/session/console_reporter.h"
#include "msgbase/hudson_base.h"
#include "msgbase/jam_base.h"
#include "platform/ascii_case.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/names.h"
#include "tools/hudson_post.h"
#include "tools/post_area.h"
#include "tools/tools_netmail.h"

namespace norva {
namespace {

bool has(char letter) { return (run().switches & switchBit(letter)) != 0; }

// The whole field is zeroed first and at most min(maxLength, size - 1) characters go in, so the
// field always ends with a NUL.
void setText(char* field, size_t size, std::string_view value, size_t maxLength) {
  std::memset(field, 0, size);
  value = value.substr(0, std::min(maxLength, size - 1));
  // An empty value may have no data at all.
  std::copy(value.begin(), value.end(), field);
}

// The file's bytes with their line ends made the CR of message texts (CR
// LF and a lone LF become CR).
std::string messageText(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) {
    // The CR of a CR LF pair is dropped and the LF then becomes CR, so "a\r\nb\n" gives "a\rb\r";
    // a lone CR stays.
    if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
    text.push_back(bytes[i] == '\n' ? '\r' : bytes[i]);
  }
  return text;
}

std::string readTextFile(const std::string& name) {
  platform::File file = platform::File::open(name, {});
  // A file that cannot be opened or read ends the program with errorlevel 1.
  if (!file.isOpen()) logWriteAndEnd(kCantLocateTextFileText, kLogAlways, 1);
  // One byte over the limit is read, so a longer file shows up as a count above kPostTextLimit and
  // is cut with a log line.
  std::string bytes(kPostTextLimit + 1, '\0');
  const platform::File::ReadResult read = file.readUpTo(bytes.data(), bytes.size());
  if (read.failed) logWriteAndEnd(kCantLocateTextFileText, kLogAlways, 1);
  bytes.resize(read.count);
  if (bytes.size() > kPostTextLimit) {
    bytes.resize(kPostTextLimit);
    logWrite(format(kTextTooLongFormat, name.c_str(), kPostTextLimit, kPostTextLimit), kLogAlways);
  }
  // The text ends at the first NUL byte, which is logged with its offset.
  if (const size_t nul = bytes.find('\0'); nul != std::string::npos) {
    bytes.resize(nul);
    logWrite(format(kTextHasNulFormat, name.c_str(), unsigned(nul)), kLogAlways);
  }
  return messageText(bytes);
}

struct PostOptions {
  NodeAddress destination{};
  int aka = -1;  // -1: not given
};

// Options start at argv[4]. value() takes the next word unless it begins with '-', and otherwise
// gives an empty value, so "-to -subj x" leaves To empty. -dest and -aka count only for netmail;
// otherwise they are logged as illegal and skipped, like any unknown word.
PostOptions readOptions(int argc, char** argv, bool netmail, MessageRecord& record) {
  PostOptions options;
  for (int i = 4; i < argc; ++i) {
    const std::string_view word = argv[i];
    auto value = [&]() -> std::string_view {
      if (i + 1 < argc && argv[i + 1][0] != '-') return argv[++i];
      return {};
    };
    if (platform::equalsIgnoringAsciiCase(word, "-from")) {
      setText(record.fromUserName, sizeof record.fromUserName, value(), 35);
    } else if (platform::equalsIgnoringAsciiCase(word, "-to")) {
      setText(record.toUserName, sizeof record.toUserName, value(), 35);
    } else if (platform::equalsIgnoringAsciiCase(word, "-subj")) {
      setText(record.subject, sizeof record.subject, value(), 71);
    } else if (netmail && platform::equalsIgnoringAsciiCase(word, "-dest")) {
      const std::string_view text = value();
      // A -dest with no value leaves the destination zero, which postCommand later rejects for
      // netmail.
      options.destination = {};
      // Only digits and the separators: the shorthand reader passes over
      // anything after the numbers it needs.
      const bool plain = text.find_first_not_of("0123456789:/.") == std::string_view::npos;
      if (!text.empty() && (!plain || parseAddressRelative(text, 0, options.destination) !=
                                          RelativeAddressResult::kOk)) {
        logWriteAndEnd(kBadNodeNumberText, kLogAlways, 4);
      }
    } else if (netmail && platform::equalsIgnoringAsciiCase(word, "-aka")) {
      const std::string_view text = value();
      unsigned number = 0;
      const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
      // An -aka value that is not a whole number below kAkaCount is silently ignored, so the
      // area's AKA stays in use.
      if (ec == std::errc() && end == text.data() + text.size() && number < kAkaCount) {
        options.aka = static_cast<int>(number);
      }
    } else {
      logWrite(format(kIllegalOptionFormat, std::string(word).c_str()), kLogAlways);
    }
  }
  return options;
}

void postToNetmailDirectory(MessageRecord& record, const PostOptions& options, int aka) {
  // The attribute word is set anew here, and /H counts only without /C.
  uint16_t attribute = kAttrLocal | kAttrKillSent;
  if (has('C')) attribute |= kAttrCrash;
  if (has('H') && !has('C')) attribute |= kAttrHold;
  if (has('F')) attribute |= kAttrFileAttached;
  if (has('R')) attribute |= kAttrFileRequest;
  if (has('P')) attribute |= kAttrPrivate;
  record.attribute = attribute;
  // /D adds DIR, and /E adds KFS or else /T adds TFS, all in one FLAGS kludge at the start of the
  // text; /D with /T gives "\x01FLAGS DIR TFS\r".
  if (has('D') || has('E') || has('T')) {
    const std::string flags = std::string(
                                  "\x01"
                                  "FLAGS") +
                              (has('D') ? " DIR" : "") +
                              (has('E')   ? " KFS"
                               : has('T') ? " TFS"
                                          : "") +
                              "\r";
    insertAtStart(std::span<char>(record.text), flags);
  }
  // A negative result from the writer ends the program with errorlevel 1.
  if (writeToolsNetmail(record, aka, options.destination, kCapabilityType2Plus, kNoAttachStatus) <
      0) {
    logWriteAndEnd(kCantWriteNetmailText, kLogAlways, 1);
  }
  logWrite(format("Sending netmail message to node %s", formatAddress(options.destination).c_str()),
           kLogAlways);
}

}  // namespace

void postCommand(int argc, char** argv, const ToolsSystem&) {
  // Fewer than four arguments, or a file argument that starts with '?' or has it second (as in
  // "/?"), shows the usage and ends with errorlevel 0.
  if (argc < 4 || argv[2][0] == '?' || (argv[2][0] != '\0' && argv[2][1] == '?')) {
    writeText(kPostUsage);
    endProgram(0);
  }
  Run& r = run();
  std::unique_ptr<MessageRecord> message;
  try {
    message = std::make_unique<MessageRecord>();
  } catch (const std::bad_alloc&) {
    logWriteAndEnd("Not enough memory available", kLogAlways, 2);
  }
  MessageRecord& record = *message;
  setText(record.toUserName, sizeof record.toUserName, "All", 35);
  setText(record.fromUserName, sizeof record.fromUserName, fieldText(r.config.sysOpName), 35);

  const std::string fileArg = argv[2];
  const std::string_view tag = argv[3];
  // "#netdir" is never looked up, so the area keeps its default kind NetmailDirectory and AKA 0.
  const bool toDirectory = platform::equalsIgnoringAsciiCase(tag, "#netdir");
  PostArea area;
  if (!toDirectory) area = resolvePostArea(tag);
  if (toDirectory) area.tag = std::string(tag);
  // Netmail boards ("#netm", "#net<n>") count as netmail too, so they accept -dest and -aka and
  // need a destination.
  const bool netmail = toDirectory || isNetmailTag(tag);

  const PostOptions options = readOptions(argc, argv, netmail, record);
  // The AKA comes from -aka, else from the area's origin AKA when it is in range, else 0; it
  // indexes akaList below.
  const int aka = options.aka >= 0 ? options.aka : area.aka < kAkaCount ? area.aka : 0;

  if ((has('F') || has('R')) && fieldText(record.subject).empty()) {
    logWriteAndEnd(kSubjectRequiredText, kLogAlways, 1);
  }
  // /F needs the subject to name an existing file. The subject is replaced by that file's absolute
  // host path, which must fit in 71 characters.
  if (has('F')) {
    const std::string named = platform::hostPath(fieldText(record.subject));
    const std::string full = platform::absolutePath(named);
    if (!platform::fileExists(full) || full.size() > 71) {
      logWriteAndEnd(kCantLocateAttachText, kLogAlways, 1);
    }
    setText(record.subject, sizeof record.subject, full, 71);
  }
  // With "-", no file text is posted and record.text is left untouched.
  if (fileArg != "-") {
    const std::string text = readTextFile(fileArg);
    std::memcpy(record.text, text.data(), text.size());
    record.text[text.size()] = '\0';
  }
  // Without a subject, the file argument itself, "-" included, becomes the subject.
  if (fieldText(record.subject).empty()) {
    setText(record.subject, sizeof record.subject, fileArg, 71);
  }
  // Netmail needs a destination with a nonzero zone. This is checked only after the text is read,
  // so a bad text file is reported first.
  if (netmail && options.destination.zone == 0) {
    logWriteAndEnd(kNoDestinationText, kLogAlways, 4);
  }
  record.origin = r.config.akaList[aka].address;
  record.destination = options.destination;

  switch (area.kind) {
    case PostAreaKind::NetmailDirectory:
      postToNetmailDirectory(record, options, aka);
      return;
    case PostAreaKind::Hudson: {
      // Crash and private are added to the attribute the record already has. The kludges follow
      // the netmail flag, so a netmail board gets netmail kludges.
      if (has('C')) record.attribute |= kAttrCrash;
      if (has('P')) record.attribute |= kAttrPrivate;
      addPostKludges(record, netmail);
      ConsoleReporter console;
      HudsonState hudson(console);
      (void)writeHudsonPost(hudson, record, area.board, netmail);
      logWrite(format("Posting message in area %s (QuickBBS Gold board %u)", area.tag.c_str(),
                      unsigned(area.board)),
               kLogAlways);
      return;
    }
    case PostAreaKind::Jam: {
      // JAM posts get the current date and an attribute set anew from Local. The base is closed
      // before the result is checked, so it is closed on failure too.
      setDateNow(record);
      record.attribute = kAttrLocal;
      if (has('C')) record.attribute |= kAttrCrash;
      if (has('P')) record.attribute |= kAttrPrivate;
      addPostKludges(record, false);
      ConsoleReporter console;
      JamSession jam(console);
      const bool written = writeJamMessage(jam, area.jamPath, record, true);
      closeJamBase(jam);
      if (!written) {
        logWriteAndEnd(format(kCantWriteJamFormat, area.jamPath.c_str()), kLogAlways, 1);
      }
      logWrite(format("Posting message in area %s (JAM base %s)", area.tag.c_str(),
                      area.jamPath.c_str()),
               kLogAlways);
      return;
    }
  }
}

}  // namespace norva
