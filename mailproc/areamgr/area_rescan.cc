/*
 * Finds an area by exact tag in the session's area table, opens its store and asks it to send the
 * newest messages to a node. It then logs a result line and passes it, ended by CR, to the reply
 * callback. An area without a store gets a refusal line and counts zero.
 */
#include "mailproc/areamgr/area_rescan.h"

#include <memory>
#include <string>
#include <vector>

#include "common/address.h"
#include "common/config.h"
#include "common/console.h"
#include "common/le.h"
#include "common/log.h"
#include "common/run.h"
#include "common/seenby_path.h"
#include "common/text_lines.h"
#include "mailproc/stores/area_stores.h"
#include "mailproc/forward/forward_echomail.h"
#include "mailproc/session/mail_session.h"
#include "mailproc/tables/mail_tables.h"
#include "msgbase/hudson_base.h"
#include "msgbase/hudson_format.h"
#include "msgbase/hudson_read.h"

namespace norva {

int rescanArea(MailSession& session, std::string_view tag, uint32_t count,
               const NodeRecord& node, MessageRecord& message, JamRescanWriter& writer,
               const RescanReply& reply) {
  const std::vector<AreaEntry>& areas = session.tables.areas;
  int area = -1;
  // Linear search; the first area whose tag matches wins.
  for (size_t i = 0; i < areas.size(); ++i) {
    if (fieldText(areas[i].tag) == tag) {
      area = static_cast<int>(i);
      break;
    }
  }
  // Only an unknown tag gives -1; a pass-through area returns 0, so callers can tell the two
  // apart.
  if (area < 0) return -1;
  AreaStoreOf store(session, static_cast<size_t>(area));
  const std::string tagText(tag);
  if (!store) {
    const std::string line = format(kCantRescanPassThroughFormat, tagText.c_str());
    logAreaMgr(line);
    reply(line + "\r");
    return 0;
  }
  const int sent = store->sendNewest(count, node, message, writer);
  const std::string line = format(kRescannedFormat, static_cast<unsigned>(sent), tagText.c_str());
  logAreaMgr(line);
  reply(line + "\r");
  return sent;
}

}  // namespace norva
