/*
 * Builds the request sent to one configured uplink's area-management robot. start copies that
 * uplink's names, password subject and addresses into the object. addLine queues one CR-terminated
 * line per area, and finish writes the queued lines as one or more system netmails, each closed by
 * the end marker. Calls go start, any addLine, then finish; start resets all state first.
 */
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

// Resetting before the search means a failed start leaves started_ false and drops any lines of an
// earlier request. A zero zone is rejected before any record is compared, and the first record
// with a matching address wins.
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
  // A disconnect always gets '-', whatever addPlus_ says: tag ECHO gives "-ECHO\r", or "+ECHO\r"
  // with the add-plus option, otherwise "ECHO\r".
  std::string line = disconnect ? "-" : (addPlus_ ? "+" : "");
  line += tag;
  line += '\r';
  lines_.push_back(std::move(line));
}

int UplinkRequest::finish() {
  const bool any = started_ && !lines_.empty();
  // Clearing started_ before any store ends the request on every return path, the -1 ones
  // included.
  started_ = false;
  if (!any) return 0;

  int stored = 0;
  std::string text;
  // store closes the gathered text with kRequestEnd, writes it and empties text even when the
  // write fails; only written messages are counted.
  const auto store = [&]() {
    text += kRequestEnd;
    const int64_t number = writeSystemNetmail(
        {fromName_, toName_, subject_, origin_, destination_, kAttrPrivate | kAttrKillSent, text},
        kStoredFinal);
    text.clear();
    if (number < 0) return false;
    ++stored;
    return true;
  };
  for (const std::string& line : lines_) {
    // A line that would overflow the room first flushes the text gathered so far. The empty-text
    // test keeps an oversized first line from causing an empty message, so such a line goes alone
    // into its own message. A failed flush returns at once and leaves the messages already stored.
    if (!text.empty() && text.size() + line.size() > kUplinkRequestTextRoom && !store()) {
      lines_.clear();
      return -1;
    }
    text += line;
  }
  lines_.clear();
  // The last text is never empty here, since at least one line was queued.
  return store() ? stored : -1;
}

}  // namespace norva
