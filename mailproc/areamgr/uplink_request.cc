#include "mailproc/areamgr/uplink_request.h"

#include <memory>

#include "common/le.h"
#include "common/message_record.h"
#include "common/run.h"
#include "common/stored_message.h"
#include "mailproc/areamgr/uplink_forwarding.h"

namespace norva {
namespace {

constexpr std::string_view kRequestEnd = "---\r";

}  // namespace

bool UplinkRequest::start(const Config& config, const NodeAddress& uplink) {
  *this = UplinkRequest{};
  if (uplink.zone == 0) return false;
  for (const UplinkRecord& record : config.uplinks) {
    if (!(record.address == uplink)) continue;
    started_ = true;
    addPlus_ = (record.options & kUplinkAddPlus) != 0;
    fromName_ = std::string(fieldText(config.sysOpName));
    toName_ = std::string(fieldText(record.areaFixProg));
    subject_ = std::string(fieldText(record.areaFixPwd));
    origin_ = uplinkOriginAddress(config, record);
    destination_ = record.address;
    return true;
  }
  return false;
}

void UplinkRequest::addLine(std::string_view tag, bool disconnect) {
  if (!started_) return;
  std::string line = disconnect ? "-" : (addPlus_ ? "+" : "");
  line += tag;
  line += '\r';
  lines_.push_back(std::move(line));
}

int UplinkRequest::finish() {
  const bool any = started_ && !lines_.empty();
  started_ = false;
  if (!any) return 0;

  std::unique_ptr<MessageRecord> local;
  MessageRecord* message = run().message.get();
  if (message == nullptr) {
    local = std::make_unique<MessageRecord>();
    message = local.get();
  }
  int stored = 0;
  std::string text;
  const auto store = [&]() {
    text += kRequestEnd;
    clearMessage(*message);
    setFieldText(message->fromUserName, fromName_);
    setFieldText(message->toUserName, toName_);
    setFieldText(message->subject, subject_);
    message->origin = origin_;
    message->destination = destination_;
    message->attribute = kAttrPrivate | kAttrKillSent;
    setFieldText(message->text, text);
    text.clear();
    if (writeSystemMessage(*message, StoredTarget::Netmail, kStoredFinal) < 0) return false;
    ++stored;
    return true;
  };
  for (const std::string& line : lines_) {
    if (!text.empty() && text.size() + line.size() > kUplinkRequestTextRoom && !store()) {
      lines_.clear();
      return -1;
    }
    text += line;
  }
  lines_.clear();
  return store() ? stored : -1;
}

}  // namespace norva
