// Test helper: *.MSG files laid out byte by byte at their offsets (nothing
// of common/stored_message), so that a fault of the reader cannot hide in
// the writer of the fixture too.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "common/le.h"
#include "tests/support/system_dir.h"

namespace norva::test {

struct MsgSpec {
  std::string from = "Anna Sender";
  std::string to = "Sysop Name";
  std::string subject = "Hello";
  std::string date = "07 Mar 24  09:05:03";
  uint16_t origNet = 250, origNode = 10, destNet = 250, destNode = 1;
  uint16_t attribute = 0;
  std::string text = "\x01INTL 2:250/1 2:250/10\rHello there\r";
  bool terminated = true;  // the zero byte after the text
};

inline std::string msgBytes(const MsgSpec& m) {
  std::string bytes(190, '\0');
  auto put = [&](size_t at, std::string_view text, size_t width) {
    std::memcpy(bytes.data() + at, text.data(), std::min(text.size(), width));
  };
  put(0, m.from, 35);
  put(36, m.to, 35);
  put(72, m.subject, 71);
  put(144, m.date, 19);
  auto* p = reinterpret_cast<uint8_t*>(bytes.data());
  storeLe16(p + 166, m.destNode);
  storeLe16(p + 168, m.origNode);
  storeLe16(p + 172, m.origNet);
  storeLe16(p + 174, m.destNet);
  storeLe16(p + 186, m.attribute);
  bytes += m.text;
  if (m.terminated) bytes += '\0';
  return bytes;
}

// Writes dir + "<number>.MSG"; returns its path.
inline std::string writeMsg(const std::string& dir, uint32_t number, const MsgSpec& m) {
  const std::string path = dir + std::to_string(number) + ".MSG";
  writeFile(path, msgBytes(m));
  return path;
}

}  // namespace norva::test
