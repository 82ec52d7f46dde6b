// libFuzzer target: any bytes as the date text of a packed message. The
// parse never fails and always gives a date in range.
#include <cstdint>
#include <string_view>

#include "mailproc/packet/packet_date.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const norva::PacketDateResult r = norva::parsePacketDate(text);
  const norva::PacketDate& d = r.date;
  if (d.year < 1980 || d.month < 1 || d.month > 12 || d.day < 1 || d.day > 31 || d.hour > 23 ||
      d.minute > 59 || d.second > 59 || r.lengthAfterWeekday > size) {
    __builtin_trap();
  }
  return 0;
}
