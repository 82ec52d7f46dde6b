#include "common/message_record.h"

#include <cstring>
#include <type_traits>

namespace norva {

static_assert(std::is_trivially_copyable_v<MessageRecord>);
static_assert(std::is_standard_layout_v<MessageRecord>);

void clearMessage(MessageRecord& message) {
  // Every member is a byte array or an integer: all bits zero is the empty
  // message.
  std::memset(static_cast<void*>(&message), 0, sizeof message);
}

}  // namespace norva
