// The store of an area's messages as the mail processor uses it: its JAM
// base or its Hudson board (told once, by areaBase), or none for a
// pass-through area. Held by value: finding the store of an area costs no
// allocation, so the toss finds it for every message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <variant>

#include "msgbase/area_store.h"
#include "msgbase/hudson_area_store.h"
#include "msgbase/jam_area_store.h"

namespace norva {

struct MailSession;
struct MailTables;

// The Hudson store of the session's base: a board's rescan gives each
// message the SEEN-BY and PATH lines for the node (hudsonRescanArea).
class BoardStore final : public HudsonAreaStore {
 public:
  // The board of area (an index of the area table), or with area -1 the
  // base as a whole, which the scan reads (it sends no rescan).
  BoardStore(MailSession& session, int area);

  int sendNewest(uint32_t count, const NodeRecord& node, MessageRecord& message,
                 JamRescanWriter& writer) override;

 private:
  const MailTables& tables_;
  int area_;
};

class AreaStoreOf {
 public:
  // The store of area, an index of the session's area table.
  AreaStoreOf(MailSession& session, size_t area);
  AreaStoreOf(const AreaStoreOf&) = delete;
  AreaStoreOf& operator=(const AreaStoreOf&) = delete;

  // Null for a pass-through area.
  AreaStore* get();
  explicit operator bool() const { return !std::holds_alternative<std::monostate>(store_); }
  AreaStore* operator->() { return get(); }
  // The store when it is a JAM base, whose scan goes area by area through
  // ECHOMAIL.JAM; else null.
  JamAreaStore* jam() { return std::get_if<JamAreaStore>(&store_); }

 private:
  std::variant<std::monostate, JamAreaStore, BoardStore> store_;
};

}  // namespace norva
