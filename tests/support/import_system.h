// Test fixture of the end-to-end Import tests: a system 2:250/1 whose
// netmail board is 1, with numbered netmail from 2:250/10 in its netmail
// directory, and the Hudson netmail board read back by subject.
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "common/config.h"
#include "common/le.h"
#include "tests/support/stored_msg.h"
#include "tests/support/hudson_raw.h"
#include "tests/support/records.h"
#include "tests/support/system_dir.h"

namespace norva::test {

class ImportSystem {
 public:
  static constexpr uint16_t kBoard = 1;

  explicit ImportSystem(bool sharing = true) {
    sys.config.netmailBoard[0] = kBoard;
    sys.config.logInfo |= kLogNetImport;
    if (!sharing) sys.config.mbOptions = 0;
    sys.save();
  }

  std::string netDir() const { return sys.path() + "netmail/"; }
  std::string baseDir() const { return sys.path() + "msgbase/"; }

  // Netmail n: "Netmail <n>" from 2:250/10 to "Bert Receiver" at 2:250/1,
  // with a few lines of text.
  static MsgSpec netmail(int n, int lines = 3) {
    MsgSpec m;
    m.to = "Bert Receiver";
    m.subject = "Netmail " + std::to_string(n);
    m.text = "\x01INTL 2:250/1 2:250/10\r\x01MSGID: 2:250/10 " + std::to_string(10000 + n) + "\r";
    for (int i = 0; i < lines; ++i) {
      m.text += "Line " + std::to_string(i) + " of netmail " + std::to_string(n) +
                ", which says nothing in particular.\r";
    }
    return m;
  }
  void drop(int first, int count) const {
    for (int n = first; n < first + count; ++n)
      writeMsg(netDir(), static_cast<uint32_t>(n), netmail(n));
  }

  // How often each subject is in the Hudson base (".DAT"), with the board
  // and text checked against what was dropped.
  std::map<std::string, int> imported() const {
    std::map<std::string, int> subjects;
    const hudsontest::RawBase base = hudsontest::readBase(baseDir());
    for (size_t i = 0; i < base.headers(); ++i) {
      const hudsontest::RawHeader h = base.header(i);
      if ((h.attribute & 0x01) != 0) continue;  // deleted
      ++subjects[h.subject];
      const int n = std::stoi(h.subject.substr(h.subject.find(' ') + 1));
      if (h.board != kBoard || base.text(i) != netmail(n).text) subjects["damaged " + h.subject]++;
    }
    return subjects;
  }
  size_t msgFilesLeft() const {
    size_t count = 0;
    for (const auto& e : std::filesystem::directory_iterator(netDir())) {
      if (e.path().extension() == ".MSG") ++count;
    }
    return count;
  }

  SystemDir sys;
};

}  // namespace norva::test
