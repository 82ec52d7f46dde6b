/*
 * Joins the parts of an Error that are not empty into one message, with ": " between them.
 */
#include "platform/status.h"

namespace norva::platform {

std::string Error::text() const {
  std::string text;
  const auto add = [&text](const std::string& part) {
    if (part.empty()) return;
    if (!text.empty()) text += ": ";
    text += part;
  };
  add(file);
  // An empty operation adds nothing, so a bare "cannot" never appears.
  add(operation.empty() ? std::string() : "cannot " + operation);
  add(reason);
  return text;
}

}  // namespace norva::platform
