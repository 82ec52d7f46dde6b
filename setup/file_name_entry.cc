/*
 * Asks for the name of a file in a window and refuses names that cannot be used. askFileName runs
 * editLine until a name passes. Esc or an empty name gives nullopt. A name that refusedFileName
 * objects to is reported and edited again. An existing output file needs Y to the overwrite
 * question. The window closes on every way out of the loop.
 */
#include "setup/file_name_entry.h"

#include "platform/ascii_case.h"
#include "platform/names.h"
#include "setup/dialogs.h"
#include "setup/field_editor.h"
#include "setup/item_kinds.h"
#include "setup/keys.h"

namespace norva::setup {
namespace {

constexpr int kNameWidth = 64;

}  // namespace

// Only the base name counts, split at its first dot, so "con.txt" is refused as the console. The
// system-file check needs both a stem that begins with NORVA and one of the six extensions.
std::string refusedFileName(std::string_view name, FileUse use) {
  std::string_view base = platform::baseNameOf(name);
  size_t dot = base.find('.');
  std::string_view stem = base.substr(0, dot);
  std::string_view extension = dot == std::string_view::npos ? "" : base.substr(dot + 1);
  if (platform::equalsIgnoringAsciiCase(stem, "CON")) return kConsoleDeviceText;
  if (platform::equalsIgnoringAsciiCase(stem, "CLOCK$")) return kClockDeviceText;
  if (use == FileUse::kOutput && platform::startsWithIgnoringAsciiCase(stem, "NORVA")) {
    for (std::string_view own : {"AR", "NOD", "PCK", "CFG", "DUP", "LOG"}) {
      if (platform::equalsIgnoringAsciiCase(extension, own)) return kSystemFileText;
    }
  }
  return "";
}

std::optional<std::string> askFileName(Toolkit& tk, std::string_view title, FileUse use) {
  const int left = 6, top = 10;
  if (!tk.openWindow(title, left, top, left + kNameWidth + 3, top + 2)) return std::nullopt;
  std::string name;
  std::optional<std::string> result;
  for (;;) {
    int k = editLine(tk, name, kNameWidth, left + 2, top + 1, kind::kFileName | kind::kLongNames);
    if (k == key::kEsc || name.empty()) break;
    if (std::string why = refusedFileName(name, use); !why.empty()) {
      messageBox(tk, why);
      continue;
    }
    if (use == FileUse::kOutput && platform::findExisting(name) &&
        askYesNo(tk, kOverwriteText, 'N') != 'Y') {
      continue;
    }
    result = name;
    break;
  }
  tk.closeWindow();
  return result;
}

}  // namespace norva::setup
