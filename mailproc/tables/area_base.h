// Where an area keeps its messages, told by its entry in the area table:
// the one place that reads it from the entry's base path and board.
#pragma once

#include "mailproc/tables/mail_tables.h"

namespace norva {

enum class AreaBase {
  PassThrough,  // no base: messages are only forwarded
  Jam,          // a JAM base of its own (a base path; it wins over a board)
  Hudson,       // a board of the Hudson base
};

inline AreaBase areaBase(const AreaEntry& area) {
  if (area.jamPath[0] != '\0') return AreaBase::Jam;
  if (area.board != 0) return AreaBase::Hudson;
  return AreaBase::PassThrough;
}

}  // namespace norva
