/*
 * Connects the generic bad-board re-toss to this engine. EngineTosser implements BadBoardTosser by
 * passing each step on to the session: area lookup, write check, duplicate check, echomail
 * forwarding and storing, packet commit and closing the JAM base. retossBadMessages runs the
 * re-toss with one such tosser and a heap-allocated message record. Tags that findMessageArea
 * cannot place are collected in newAreas.
 */
#include "mailproc/toss/bad_board_toss.h"

#include <memory>

#include "common/run.h"
#include "mailproc/dupes/dupes.h"
#include "mailproc/journal/work_commit.h"
#include "mailproc/outbound/outbound_packets.h"
#include "mailproc/session/mail_session.h"
#include "mailproc/tables/mail_tables.h"
#include "mailproc/toss/echomail_links.h"
#include "mailproc/toss/echomail_toss.h"
#include "mailproc/toss/find_area.h"
#include "mailproc/toss/hudson_retoss.h"
#include "msgbase/jam_base.h"

namespace norva {
namespace {

class EngineTosser final : public BadBoardTosser {
 public:
  EngineTosser(MailSession& session, std::vector<BadEchoRecord>& newAreas)
      : session_(session), newAreas_(newAreas) {}

  int findMessageArea(MessageRecord& record, const NodeAddress& origin, int aka) override {
    // A negative AKA is passed on as AKA 0.
    return norva::findMessageArea(session_, record, origin, aka < 0 ? 0 : aka, newAreas_);
  }
  bool mayWrite(int area, const NodeAddress& origin) override {
    // Only kAllowed permits writing; both a missing connection and a too-low write level refuse.
    return checkSender(session_, area, origin).kind == SenderCheck::kAllowed;
  }
  bool isDuplicate(const MessageRecord& record, int area) override {
    return norva::isDuplicate(session_.dupes, record,
                              session_.tables.areas[static_cast<size_t>(area)].tagCrc);
  }
  bool forwardAndStore(MessageRecord& record, int area, const NodeAddress& origin) override {
    return forwardAndStoreEchomail(session_, record, area, origin);
  }
  // Toss writes are flushed first. If that fails, the packets stay open and false is returned.
  // Otherwise all packets are closed and committed, and success requires commitPackets to return
  // 0.
  bool closePackets() override {
    if (!session_.commit.flushTossWrites()) return false;
    closeAllPackets(session_.outbound);
    return commitPackets(session_.outbound, session_.tables, session_.bundles) == 0;
  }
  void closeJamBase() override { norva::closeJamBase(session_.jam); }

 private:
  MailSession& session_;
  std::vector<BadEchoRecord>& newAreas_;
};

}  // namespace

void retossBadMessages(MailSession& session, std::vector<BadEchoRecord>& newAreas) {
  EngineTosser tosser(session, newAreas);
  auto record = std::make_unique<MessageRecord>();
  retossBadBoard(session, *record, tosser);
}

}  // namespace norva
