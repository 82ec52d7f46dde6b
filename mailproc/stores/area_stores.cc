/*
 * Builds the message store of one area from its area-table entry. AreaStoreOf chooses JAM, a
 * Hudson board or nothing by areaBase and holds that store in a variant. get() returns it through
 * the shared AreaStore base. BoardStore turns its area into a board number and sends rescans to
 * hudsonRescanArea.
 */
#include "mailproc/stores/area_stores.h"

#include "common/config.h"
#include "common/run.h"
#include "mailproc/stores/board_rescan.h"
#include "mailproc/session/mail_session.h"
#include "mailproc/tables/area_base.h"
#include "mailproc/tables/mail_tables.h"

namespace norva {
namespace {

uint16_t boardOf(const MailTables& tables, int area) {
  // An area of -1 gives board 0, the Hudson base as a whole.
  return area < 0 ? 0 : tables.areas[static_cast<size_t>(area)].board;
}

}  // namespace

BoardStore::BoardStore(MailSession& session, int area)
    : HudsonAreaStore(session.hudson, boardOf(session.tables, area)),
      tables_(session.tables),
      area_(area) {}

int BoardStore::sendNewest(uint32_t count, const NodeRecord& node, MessageRecord& message,
                           JamRescanWriter& writer) {
  // With no area there is no board to rescan, so nothing is sent.
  if (area_ < 0) return 0;
  return hudsonRescanArea(tables_, hudson(), area_, count, node, message, writer);
}

AreaStoreOf::AreaStoreOf(MailSession& session, size_t area) {
  const AreaEntry& entry = session.tables.areas[area];
  switch (areaBase(entry)) {
    case AreaBase::Jam: {
      const Config& config = run().config;
      const JamArea jam{fieldText(entry.jamPath), fieldText(entry.tag),
                        config.akaList[entry.originAka < 32 ? entry.originAka : 0].address};
      store_.emplace<JamAreaStore>(session.jam, jam);
      break;
    }
    case AreaBase::Hudson:
      store_.emplace<BoardStore>(session, static_cast<int>(area));
      break;
    case AreaBase::PassThrough:
      break;
  }
}

AreaStore* AreaStoreOf::get() {
  return std::visit(
      [](auto& store) -> AreaStore* {
        // A pass-through area holds the empty alternative, which has no AreaStore base to point
        // to.
        if constexpr (std::is_same_v<std::decay_t<decltype(store)>, std::monostate>) {
          return nullptr;
        } else {
          return &store;
        }
      },
      store_);
}

}  // namespace norva
