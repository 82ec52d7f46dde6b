/*
 * Builds the end-of-toss notice netmail for the SysOp from a fixed sender, subject and text, with
 * the first AKA as both origin and destination.
 */
#include "mailproc/toss/new_mail_warning.h"

#include <memory>
#include <string_view>

#include "common/config.h"
#include "common/le.h"
#include "common/message_record.h"
#include "common/run.h"
#include "common/stored_message.h"

namespace norva {
namespace {

constexpr std::string_view kWarningFrom = "Norva";
constexpr std::string_view kWarningSubject = "New messages";
constexpr std::string_view kWarningText =
    "New personal netmail and/or echomail messages have arrived on your system!\r\r"
    "--- NorvaX 1.60\r";

}  // namespace

void sendNewMailWarning() {
  Run& r = run();
  // Both the option and at least one personal message in this run are required.
  if ((r.config.mailOptions & kMailNewMailWarning) == 0 || r.stats.personalMessages == 0) return;
  const std::unique_ptr<MessageRecord> message = std::make_unique<MessageRecord>();
  // Clearing first leaves every field that is not set below empty.
  clearMessage(*message);
  setFieldText(message->fromUserName, kWarningFrom);
  setFieldText(message->toUserName, fieldText(r.config.sysOpName));
  setFieldText(message->subject, kWarningSubject);
  // akaList[0] is the main address, used for both ends.
  message->origin = r.config.akaList[0].address;
  message->destination = r.config.akaList[0].address;
  message->attribute = kAttrPrivate;
  setFieldText(message->text, kWarningText);
  // A file that cannot be written is reported by the writer; the toss is
  // done either way.
  (void)writeSystemMessage(*message, StoredTarget::Netmail, kStoredFinal);
}

}  // namespace norva
