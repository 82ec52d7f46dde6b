/*
 * Decides whether a message is personal and, if so, writes a temporary stored copy to the personal
 * target. Netmail and bad messages get an area line inserted at the start of the text, which is
 * removed after the write. The two public tests differ only in which name they check.
 */
#include "mailproc/personal/personal_copy.h"

#include <span>
#include <string>
#include <string_view>

#include "common/config.h"
#include "common/le.h"
#include "common/run.h"
#include "common/stored_message.h"
#include "common/text_lines.h"
#include "mailproc/tables/area_lookup.h"
#include "platform/ascii_case.h"

namespace norva {

namespace {

bool isPersonalFor(const MessageRecord& message, std::string_view name) {
  const Config& config = run().config;
  if (platform::equalsIgnoringAsciiCase(name, fieldText(config.sysOpName))) return true;
  const std::string subject = platform::toAsciiUpper(fieldText(message.subject));
  // The topics are matched as stored against the upper-cased subject; an empty topic is skipped
  // because find would match it at position 0.
  for (const std::string_view topic : {fieldText(config.topic1), fieldText(config.topic2)}) {
    if (!topic.empty() && subject.find(topic) != std::string::npos) return true;
  }
  return isListedUser(name);
}

}  // namespace

bool isPersonalMessage(const MessageRecord& message) {
  return isPersonalFor(message, fieldText(message.toUserName));
}

bool isPersonalSentMessage(const MessageRecord& message) {
  return isPersonalFor(message, fieldText(message.fromUserName));
}

void writePersonalCopy(MessageRecord& message, PersonalKind kind, bool ownNetmail) {
  const Config& config = run().config;
  // An empty "Pers. mail path" turns personal copies off.
  if (fieldText(config.pmailPath).empty()) return;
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
  if (inserted > 0) deleteLine(text, 0);
}

}  // namespace norva
