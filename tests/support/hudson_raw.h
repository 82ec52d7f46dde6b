// Test helpers for the Hudson base: a run state reset per test with a
// "Message base" directory of its own, the date of its messages, and a
// reader and writer of the five files that work on the bytes at their
// offsets (nothing of msgbase/), so that tests check what is on disk.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/config.h"
#include "common/le.h"
#include "common/message_record.h"
#include "common/run.h"
#include "mailproc/session/mail_session.h"
#include "msgbase/hudson_base.h"
#include "platform/faults.h"
#include "tests/support/message_builder.h"
#include "tests/support/run_scope.h"
#include "tests/support/system_dir.h"

namespace norva::hudsontest {

namespace fs = std::filesystem;

// The date of the messages the Hudson tests write: 8 Sep 2001 07:06:05.
inline constexpr test::MessageDate kMessageDate{2001, 9, 8, 7, 6, 5};

// One stored header, read at its offsets.
struct RawHeader {
  // Fields are read at fixed offsets in parseHeader; header bytes 4..13 are not read into any
  // field.
  uint32_t number = 0;
  uint32_t firstText = 0;
  uint16_t textCount = 0;
  uint16_t destNet = 0, destNode = 0, origNet = 0, origNode = 0;
  uint8_t destZone = 0, origZone = 0;
  uint16_t cost = 0;
  uint16_t attribute = 0;
  uint16_t netAttribute = 0;
  uint16_t board = 0;
  std::string time, date, receiver, sender, subject;
  std::string tail;  // bytes 182..197
};

// Byte 0 of a field is the length and the characters follow it; the length is capped at size-1, so
// a bad length byte cannot read past the field (for example, 9 in the 6-byte time field gives 5
// characters).
inline std::string pascal(const uint8_t* field, size_t size) {
  return std::string(reinterpret_cast<const char*>(field) + 1,
                     std::min<size_t>(field[0], size - 1));
}

// p must point at a whole 198-byte header; multi-byte numbers are little-endian and the zones are
// single bytes.
inline RawHeader parseHeader(const uint8_t* p) {
  RawHeader h;
  h.number = loadLe32(p);
  h.firstText = loadLe32(p + 14);
  h.textCount = loadLe16(p + 18);
  h.destNet = loadLe16(p + 20);
  h.destNode = loadLe16(p + 22);
  h.origNet = loadLe16(p + 24);
  h.origNode = loadLe16(p + 26);
  h.destZone = p[28];
  h.origZone = p[29];
  h.cost = loadLe16(p + 30);
  h.attribute = loadLe16(p + 32);
  h.netAttribute = loadLe16(p + 34);
  h.board = loadLe16(p + 36);
  h.time = pascal(p + 38, 6);
  h.date = pascal(p + 44, 9);
  h.receiver = pascal(p + 53, 36);
  h.sender = pascal(p + 89, 36);
  h.subject = pascal(p + 125, 73);
  // These 16 bytes are the last ones of the 198-byte record and lie within the 73-byte subject
  // field that starts at 125.
  h.tail.assign(reinterpret_cast<const char*>(p) + 182, 16);
  return h;
}

// The MSGINFO layout is three 32-bit counters, then one 16-bit count per board; active[b] belongs
// to board b+1.
struct RawInfo {
  uint32_t lowest = 0, highest = 0, total = 0;
  std::vector<uint16_t> active = std::vector<uint16_t>(500);
};

// A whole base as the files hold it.
struct RawBase {
  // Each vector holds one whole file and is empty when the file is missing; records are 198 bytes
  // in hdr, 6 in idx, 36 in toidx and 256 in txt.
  std::vector<uint8_t> hdr, idx, toidx, txt, info;
  size_t headers() const { return hdr.size() / 198; }
  RawHeader header(size_t i) const { return parseHeader(hdr.data() + i * 198); }
  // An index record is the message number (4 bytes) followed by its board (2 bytes).
  uint32_t indexNumber(size_t i) const { return loadLe32(idx.data() + i * 6); }
  uint16_t indexBoard(size_t i) const { return loadLe16(idx.data() + i * 6 + 4); }
  std::string receiver(size_t i) const { return pascal(toidx.data() + i * 36, 36); }
  // The text of header i: its records' characters.
  std::string text(size_t i) const {
    const RawHeader h = header(i);
    std::string out;
    for (size_t r = 0; r < h.textCount; ++r) {
      // Records are numbered from firstText; for example, firstText 3 and textCount 2 read the
      // records at bytes 768 and 1024.
      const size_t at = (h.firstText + r) * 256;
      // A header claiming more records than MSGTXT holds returns what was read plus a marker
      // instead of reading past the end.
      if (at + 256 > txt.size()) return out + "<past the end>";
      out.append(reinterpret_cast<const char*>(txt.data()) + at + 1, txt[at]);
    }
    return out;
  }
  RawInfo parsedInfo() const {
    RawInfo r;
    // Anything shorter than 1012 bytes (12 + 500 × 2) reads as all zeros, as a missing file does.
    if (info.size() < 1012) return r;
    r.lowest = loadLe32(info.data());
    r.highest = loadLe32(info.data() + 4);
    r.total = loadLe32(info.data() + 8);
    for (size_t b = 0; b < 500; ++b) r.active[b] = loadLe16(info.data() + 12 + 2 * b);
    return r;
  }
  // Compares all five files byte for byte, so a test can check that a base was left exactly as it
  // was.
  friend bool operator==(const RawBase&, const RawBase&) = default;
};

inline std::vector<uint8_t> fileBytes(const std::string& path) {
  if (!fs::exists(path)) return {};
  return test::readBytes(path);
}

// dir must end with a separator, because file names are appended to it directly; the files are
// listed in RawBase's member order.
inline RawBase readBase(const std::string& dir, std::string_view ext = "DAT") {
  const std::string e(ext);
  return {fileBytes(dir + "MSGHDR." + e), fileBytes(dir + "MSGIDX." + e),
          fileBytes(dir + "MSGTOIDX." + e), fileBytes(dir + "MSGTXT." + e),
          fileBytes(dir + "MSGINFO." + e)};
}

// Appends a message to the ".DAT" files byte by byte, as the bulletin-board
// program would write it, and counts it in MSGINFO.DAT.
struct RawMessage {
  uint16_t board = 5;                // an echomail board
  uint16_t attribute = 0x40 | 0x20;  // local, echomail waiting
  uint16_t netAttribute = 0;
  uint8_t origZone = 0, destZone = 0;
  uint16_t origNet = 0, origNode = 0, destNet = 0, destNode = 0, cost = 0;
  // These match kMessageDate to the minute, with the month before the day.
  std::string time = "07:06";
  std::string date = "09-08-01";
  std::string from = "Anna Sender", to = "Bert Receiver", subject = "Hello";
  std::string text = "Body\r";
  int forceRecords = -1;  // a header claiming this many text records
};

// text must fit in the field after its length byte and be at most 255 bytes; for example, the
// 6-byte time field holds at most 5 characters.
inline void setPascal(uint8_t* field, std::string_view text) {
  field[0] = static_cast<uint8_t>(text.size());
  std::memcpy(field + 1, text.data(), text.size());
}

inline void appendRaw(const std::string& dir, const RawMessage& m) {
  RawBase base = readBase(dir);
  // Padding to 1012 bytes lets a missing or short MSGINFO start from zero counters and a full
  // board table.
  base.info.resize(1012);
  // The new number is the stored highest plus one, so an empty base gets message 1.
  const uint32_t number = loadLe32(base.info.data() + 4) + 1;
  // Text is appended after the existing records: for example, a 512-byte MSGTXT puts the first new
  // record at number 2.
  const uint32_t first = static_cast<uint32_t>(base.txt.size() / 256);
  uint16_t records = 0;
  // The text is split into 255-character chunks, one 256-byte record each: 300 characters give
  // records of 255 and 45, so records is 2. Empty text adds no records.
  for (size_t at = 0; at < m.text.size(); at += 255, ++records) {
    uint8_t record[256] = {};
    const std::string part = m.text.substr(at, 255);
    setPascal(record, part);
    base.txt.insert(base.txt.end(), record, record + 256);
  }
  uint8_t h[198] = {};
  storeLe32(h, number);
  storeLe32(h + 14, first);
  // forceRecords lets a test store a header whose record count disagrees with the text actually
  // written.
  storeLe16(h + 18, m.forceRecords >= 0 ? static_cast<uint16_t>(m.forceRecords) : records);
  storeLe16(h + 20, m.destNet);
  storeLe16(h + 22, m.destNode);
  storeLe16(h + 24, m.origNet);
  storeLe16(h + 26, m.origNode);
  h[28] = m.destZone;
  h[29] = m.origZone;
  storeLe16(h + 30, m.cost);
  storeLe16(h + 32, m.attribute);
  storeLe16(h + 34, m.netAttribute);
  storeLe16(h + 36, m.board);
  setPascal(h + 38, m.time);
  setPascal(h + 44, m.date);
  setPascal(h + 53, m.to);
  setPascal(h + 89, m.from);
  setPascal(h + 125, m.subject);
  base.hdr.insert(base.hdr.end(), h, h + 198);
  uint8_t idx[6];
  storeLe32(idx, number);
  storeLe16(idx + 4, m.board);
  base.idx.insert(base.idx.end(), idx, idx + 6);
  uint8_t to[36] = {};
  setPascal(to, m.to);
  base.toidx.insert(base.toidx.end(), to, to + 36);
  // lowest is set only while it is still zero, that is, for the first message of the base.
  if (loadLe32(base.info.data()) == 0) storeLe32(base.info.data(), number);
  storeLe32(base.info.data() + 4, number);
  storeLe32(base.info.data() + 8, loadLe32(base.info.data() + 8) + 1);
  // Each board's count is at 12 + 2 × (board − 1): board 5 is at offset 20. board must be between
  // 1 and 500.
  uint8_t* active = base.info.data() + 12 + 2 * (m.board - 1);
  storeLe16(active, static_cast<uint16_t>(loadLe16(active) + 1));
  // Each file is rewritten whole from the buffers read at the start.
  const auto put = [&](const char* name, const std::vector<uint8_t>& bytes) {
    test::writeFile(dir + name,
                    std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  };
  put("MSGHDR.DAT", base.hdr);
  put("MSGIDX.DAT", base.idx);
  put("MSGTOIDX.DAT", base.toidx);
  put("MSGTXT.DAT", base.txt);
  put("MSGINFO.DAT", base.info);
}

// Boards of the fixture configuration.
inline constexpr uint16_t kNetBoard = 1;   // netmail board of AKA 0 (2:250/1)
inline constexpr uint16_t kNetBoard2 = 2;  // netmail board of AKA 1 (2:250/2)
// This is the default board of RawMessage.
inline constexpr uint16_t kEchoBoard = 5;
inline constexpr uint16_t kBadBoard = 90;
inline constexpr uint16_t kDupBoard = 91;
// Used as the log start time; it equals the Unix time of kDefaultMessageDate.
inline constexpr uint32_t kRunStart = 1000000000;

// Each test gets its own temporary msgbase/ directory and log, the fixture's AKAs and boards, and
// a session whose Hudson base is closed when the test ends.
class HudsonTest : public ::testing::Test {
 protected:
  HudsonTest() {
    norva::Run& r = run();
    r.log.startTime = kRunStart;
    // Every category goes to the log, whose lines keep the message bytes.
    r.log.mask = 0x8000;
    // The directory is created before bbsPath points at it.
    fs::create_directories(dir());
    setFieldText(r.config.bbsPath, dir());
    setFieldText(r.config.logName, logPath());
    // The log starts empty, so the first takeLog returns only what the test writes.
    test::writeFile(logPath(), "");
    r.config.akaList[0].address = {2, 250, 1, 0};
    r.config.akaList[1].address = {2, 250, 2, 0};
    r.config.netmailBoard[0] = kNetBoard;
    r.config.netmailBoard[1] = kNetBoard2;
    r.config.badBoard = kBadBoard;
    r.config.dupBoard = kDupBoard;
    session().hudson.lockWaitMillis = 400;
  }
  // Injected faults are cleared so they cannot reach the next test; an open base is closed while
  // the temporary directory still exists, because member destructors run after this body.
  ~HudsonTest() override {
    platform::faults::clear();
    if (session().hudson.base) closeHudsonBase(session().hudson, session().hudson.base->direct);
  }

  void sharing(bool on) {
    uint16_t& options = run().config.mbOptions;
    // Only the kMbSharing bit is changed; the other option bits keep their values.
    options = static_cast<uint16_t>(on ? options | kMbSharing : options & ~kMbSharing);
  }
  const std::string& dir() const { return dir_; }
  std::string file(std::string_view name) const { return dir_ + std::string(name); }
  RawBase base(std::string_view ext = "DAT") const { return readBase(dir_, ext); }
  MailSession& session() { return runScope_.session(); }
  // The log lies outside msgbase/, so readBase never sees it.
  std::string logPath() const { return temp_.path() + "norva.log"; }
  // The log written so far; the next call returns only what follows.
  std::string takeLog() {
    const std::string all = test::readFile(logPath());
    // If the log has become shorter than before, min makes the result empty instead of throwing,
    // and the position restarts from the new size.
    const std::string fresh = all.substr(std::min(logSeen_, all.size()));
    logSeen_ = all.size();
    return fresh;
  }

 private:
  // runScope_ and temp_ are declared before dir_, so dir_'s initialiser can call temp_.path(), and
  // the constructor body runs with the run state already set up.
  test::RunScope runScope_;
  test::TempDir temp_;
  std::string dir_ = temp_.path() + "msgbase/";
  size_t logSeen_ = 0;
};

}  // namespace norva::hudsontest
