#include "common/message_record.h"

#include <cstddef>
#include <cstring>
#include <span>
#include <type_traits>

namespace norva {

static_assert(std::is_trivially_copyable_v<MessageRecord>);
static_assert(std::is_standard_layout_v<MessageRecord>);

void clearMessage(MessageRecord& message) {
  // Every member is a byte array or an integer: all bits zero is the empty
  // message. The four text areas (60 KB together) are NUL-terminated and
  // every reader stops at the NUL: only the part in use is cleared, which
  // keeps a toss from writing 60 KB per message.
  static_assert(offsetof(MessageRecord, tinySeenByLines) + kTinySeenByLinesSize ==
                offsetof(MessageRecord, seenByLines));
  std::memset(static_cast<void*>(&message), 0, offsetof(MessageRecord, tinySeenByLines));
  const auto clearUsed = [](std::span<char> area) {
    std::memset(area.data(), 0, strnlen(area.data(), area.size()));
  };
  clearUsed(message.tinySeenByLines);
  clearUsed(message.seenByLines);
  clearUsed(message.pathLines);
  clearUsed(message.text);
}

}  // namespace norva
