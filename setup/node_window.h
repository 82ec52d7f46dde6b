// The node window: every field of one node record as a menu, for browsing,
// editing and the global change, with the "Use AKA", compression, attach
// status and group pickers.
#pragma once

#include <memory>

#include "common/config.h"
#include "common/node_record.h"
#include "setup/menu.h"
#include "setup/toolkit.h"

namespace norva::setup {

enum class NodeWindowMode { kBrowse, kEdit, kGlobal };

inline constexpr int kNodeWindowLeft = 2;
inline constexpr int kNodeWindowTop = 5;

// The window's menu over record (which must outlive it).
std::unique_ptr<Menu> buildNodeWindow(Toolkit& tk, NodeRecord& record, NodeWindowMode mode,
                                      const Config& config);

// The group letters of a mask ("ACZ"), the mask of a text of letters.
std::string groupLettersText(uint32_t groups);
uint32_t groupLettersMask(std::string_view letters);
// The groups typed as letters in a small window; true when they changed.
bool pickGroupLetters(Toolkit& tk, uint32_t& groups);

}  // namespace norva::setup
