#include "msgbase/echomail_jam.h"

#include <cerrno>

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
  mode.access = platform::Access::ReadWrite;
  mode.share = platform::Share::DenyNone;
  mode.create = platform::Create::OpenOrCreate;
  mode.append = true;
  platform::File file = platform::File::open(echomailJamPath(), mode);
  if (!file.isOpen()) return false;
  const std::string line = echomailJamLine(basePath, number);
  const int64_t before = file.size();
  // One write, so that lines of programs appending at the same time never
  // mix.
  if (file.writeAll(line)) return file.close();
  const int error = errno;
  // A line cut short (a full disk) would run into the next line appended:
  // what was written of it is taken off again when nothing followed it.
  const int64_t after = file.size();
  if (before >= 0 && after > before && static_cast<uint64_t>(after - before) < line.size()) {
    std::string written(static_cast<size_t>(after - before), '\0');
    if (file.readExactAt(static_cast<uint64_t>(before), written.data(), written.size()) &&
        line.starts_with(written)) {
      (void)file.truncate(static_cast<uint64_t>(before));
    }
  }
  errno = error;
  return false;
}

}  // namespace norva
