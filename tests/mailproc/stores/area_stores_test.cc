/*
 * Checks, for each mix of JAM base path and Hudson board number, which base areaBase reports for
 * an area and which store AreaStoreOf opens for area 0 of the session's table. The table is
 * cleared and refilled with one entry per case, so each store sees only that case's area.
 */
#include "mailproc/stores/area_stores.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mailproc/session/mail_session.h"
#include "mailproc/tables/area_base.h"
#include "tests/support/run_scope.h"

namespace norva {
namespace {

TEST(AreaStoresTest, AnAreaHasTheStoreOfItsBaseAndABasePathWinsOverABoard) {
  struct Case {
    const char* jamPath;
    uint16_t board;
    AreaBase base;
  };
  // A path alone gives Jam, a board alone Hudson, and neither PassThrough; the last case, with
  // both set, shows that the path is checked first.
  const std::vector<Case> cases = {
      {"", 0, AreaBase::PassThrough},
      {"/bases/echo", 0, AreaBase::Jam},
      {"", 7, AreaBase::Hudson},
      {"/bases/echo", 7, AreaBase::Jam},
  };
  test::RunScope scope;
  MailSession& session = scope.session();
  for (const Case& c : cases) {
    session.tables.areas.clear();
    AreaEntry& area = session.tables.areas.emplace_back();
    setFieldText(area.tag, "ECHO");
    setFieldText(area.jamPath, c.jamPath);
    area.board = c.board;
    const std::string label =
        std::string("path '") + c.jamPath + "' board " + std::to_string(c.board);
    EXPECT_EQ(areaBase(area), c.base) << label;
    // Index 0 is the only entry the loop leaves in the table, so this store belongs to the case's
    // area.
    AreaStoreOf store(session, 0);
    EXPECT_EQ(static_cast<bool>(store), c.base != AreaBase::PassThrough) << label;
    EXPECT_EQ(store.get() != nullptr, c.base != AreaBase::PassThrough) << label;
    EXPECT_EQ(store.jam() != nullptr, c.base == AreaBase::Jam) << label;
    EXPECT_EQ(dynamic_cast<BoardStore*>(store.get()) != nullptr, c.base == AreaBase::Hudson)
        << label;
    if (c.base == AreaBase::Jam) {
      // A mark that replaced no text changed only the header file.
      EXPECT_EQ(store->markedFiles(), (std::vector<std::string>{"/bases/echo.jhr"}));
    }
  }
}

}  // namespace
}  // namespace norva
