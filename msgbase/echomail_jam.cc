#include "msgbase/echomail_jam.h"

#include "common/le.h"
#include "common/run.h"
#include "common/stored_message.h"
#include "platform/file.h"

namespace norva {

std::string echomailJamPath() {
  return messageDirectory(fieldText(run().config.bbsPath)) + kEchomailJamName;
}

std::string echomailJamLine(std::string_view basePath, uint32_t number) {
  std::string line(basePath);
  line += ' ';
  line += std::to_string(number);
  line += "\r\n";
  return line;
}

bool appendEchomailJam(std::string_view basePath, uint32_t number) {
  platform::OpenMode mode;
  mode.access = platform::Access::Write;
  mode.share = platform::Share::DenyNone;
  mode.create = platform::Create::OpenOrCreate;
  mode.append = true;
  platform::File file = platform::File::open(echomailJamPath(), mode);
  if (!file.isOpen()) return false;
  // One write, so that lines of programs appending at the same time never
  // mix.
  if (!file.writeAll(echomailJamLine(basePath, number))) return false;
  return file.close();
}

}  // namespace norva
