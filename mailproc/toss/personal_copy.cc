/*
 * Decides whether a tossed message is personal and, if so, stores a copy in the personal mail
 * area. isPersonalMessage checks the to-name against the SysOp name, the subject against two
 * topics, and finally the listed-users table. writePersonalCopy filters by kind, temporarily puts
 * an AREA line at the start of netmail and bad messages, stores the copy, and removes that line
 * again so the message tossed next is unchanged.
 */
#include "mailproc/toss/personal_copy.h"

#include <span>
#include <string>
#include <string_view>

#include "common/config.h"
#include "common/le.h"
#include "common/run.h"
#include "common/stored_message.h"
#include "common/text_lines.h"
#include "mailproc/tables/area_lookup.h"

namespace norva {

namespace {

// Folds ASCII letters only; other bytes compare as they are.
char upperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (upperAscii(a[i]) != upperAscii(b[i])) return false;
  }
  return true;
}

}  // namespace

bool isPersonalMessage(const MessageRecord& message) {
  const Config& config = run().config;
  const std::string_view toName = fieldText(message.toUserName);
  if (equalsNoCase(toName, fieldText(config.sysOpName))) return true;
  // Topics are searched in the uppercased subject, so a topic must be stored in capitals:
  // "NODELIST" matches the subject "new nodelist out".
  std::string subject(fieldText(message.subject));
  for (char& c : subject) c = upperAscii(c);
  for (const std::string_view topic : {fieldText(config.topic1), fieldText(config.topic2)}) {
    if (!topic.empty() && subject.find(topic) != std::string::npos) return true;
  }
  return isListedUser(toName);
}

void writePersonalCopy(MessageRecord& message, PersonalKind kind, bool ownNetmail) {
  const Config& config = run().config;
  // Without a personal mail path no copies are written.
  if (fieldText(config.pmailPath).empty()) return;
  // Netmail is copied only when it is for an own AKA and the include-netmail option is on.
  if (kind == PersonalKind::kNetmail &&
      (!ownNetmail || (config.mailOptions & kMailIncludeNetmail) == 0)) {
    return;
  }
  if (!isPersonalMessage(message)) return;
  std::span<char> text(message.text);
  size_t inserted = 0;
  if (kind == PersonalKind::kNetmail) {
    inserted =
        insertAtStart(text, "AREA: Netmail  SOURCE: " + formatAddress(message.origin) + "\r");
  } else if (kind == PersonalKind::kBad) {
    inserted = insertAtStart(text, "AREA: Bad Messages\r");
  }
  (void)writeStoredMessage(message, StoredTarget::Personal, kStoredTemporary,
                           MessageSource::Packet);
  // Echomail gets no inserted line, so its text is left as it is.
  if (inserted > 0) deleteLine(text, 0);
}

}  // namespace norva
