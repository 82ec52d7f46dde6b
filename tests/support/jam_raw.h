// Test helpers for JAM bases: a run state reset for each test, and a reader
// of the three files that parses the bytes on its own (with nothing of
// msgbase/), so that tests check what is on disk rather than what the codec
// believes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/le.h"
#include "common/message_record.h"
#include "common/run.h"
#include "mailproc/session/mail_session.h"
#include "msgbase/jam_base.h"
#include "tests/support/message_builder.h"
#include "tests/support/run_scope.h"
#include "tests/support/system_dir.h"

namespace norva::jamtest {

inline uint32_t le32(const std::string& bytes, size_t offset) {
  return loadLe32(reinterpret_cast<const uint8_t*>(bytes.data()) + offset);
}
inline uint16_t le16(const std::string& bytes, size_t offset) {
  return loadLe16(reinterpret_cast<const uint8_t*>(bytes.data()) + offset);
}

struct RawSubfield {
  uint16_t id = 0;
  std::string data;
  friend bool operator==(const RawSubfield&, const RawSubfield&) = default;
};

inline std::ostream& operator<<(std::ostream& out, const RawSubfield& s) {
  return out << s.id << ":\"" << s.data << "\"";
}

struct RawMessage {
  uint32_t number = 0;        // from the header
  uint32_t headerOffset = 0;  // from the index
  uint32_t receiverCrc = 0;   // from the index
  uint32_t attribute = 0;
  uint32_t msgIdCrc = 0;
  uint32_t replyCrc = 0;
  uint32_t dateWritten = 0;
  uint32_t textLength = 0;
  std::vector<RawSubfield> subfields;
  std::string text;
};

struct RawBase {
  std::string jhr, jdt, jdx;
  uint32_t modCounter() const { return le32(jhr, 8); }
  uint32_t activeMsgs() const { return le32(jhr, 12); }
  uint32_t baseMsgNum() const { return le32(jhr, 20); }
};

inline RawBase readRawBase(const std::string& basePath) {
  return {test::readFile(basePath + ".jhr"), test::readFile(basePath + ".jdt"),
          test::readFile(basePath + ".jdx")};
}

// The header at offset and its subfields and text; fails the test when it
// does not lie inside the files.
inline RawMessage parseRawMessage(const RawBase& base, uint32_t offset) {
  RawMessage m;
  m.headerOffset = offset;
  if (offset + 76 > base.jhr.size()) {
    ADD_FAILURE() << "header at " << offset << " beyond .jhr (" << base.jhr.size() << ")";
    return m;
  }
  EXPECT_EQ(base.jhr.substr(offset, 4), std::string("JAM\0", 4)) << "at " << offset;
  const uint32_t subfieldLength = le32(base.jhr, offset + 8);
  m.msgIdCrc = le32(base.jhr, offset + 16);
  m.replyCrc = le32(base.jhr, offset + 20);
  m.dateWritten = le32(base.jhr, offset + 36);
  m.number = le32(base.jhr, offset + 48);
  m.attribute = le32(base.jhr, offset + 52);
  const uint32_t textOffset = le32(base.jhr, offset + 60);
  m.textLength = le32(base.jhr, offset + 64);
  size_t p = offset + 76;
  const size_t end = p + subfieldLength;
  EXPECT_LE(end, base.jhr.size());
  while (p + 8 <= end && end <= base.jhr.size()) {
    RawSubfield s;
    s.id = le16(base.jhr, p);
    EXPECT_EQ(le16(base.jhr, p + 2), 0);
    const uint32_t n = le32(base.jhr, p + 4);
    EXPECT_LE(p + 8 + n, end);
    s.data = base.jhr.substr(p + 8, n);
    m.subfields.push_back(std::move(s));
    p += 8 + n;
  }
  EXPECT_EQ(p, end) << "subfields of the header at " << offset;
  EXPECT_LE(uint64_t{textOffset} + m.textLength, base.jdt.size());
  if (uint64_t{textOffset} + m.textLength <= base.jdt.size()) {
    m.text = base.jdt.substr(textOffset, m.textLength);
  }
  return m;
}

// Every message that the index lists (deleted numbers left out).
inline std::vector<RawMessage> readRawMessages(const std::string& basePath) {
  const RawBase base = readRawBase(basePath);
  std::vector<RawMessage> messages;
  EXPECT_EQ(base.jdx.size() % 8, 0u);
  EXPECT_GE(base.jhr.size(), 1024u);
  for (size_t i = 0; i + 8 <= base.jdx.size(); i += 8) {
    const uint32_t offset = le32(base.jdx, i + 4);
    if (offset == 0xFFFFFFFF) continue;
    RawMessage m = parseRawMessage(base, offset);
    m.receiverCrc = le32(base.jdx, i);
    messages.push_back(std::move(m));
  }
  return messages;
}

// A fresh run state (the run's base closed after each test), and
// each test its own directory with a "Message base" directory.
class JamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    norva::Run& r = run();
    setFieldText(r.config.bbsPath, dir_.path() + "msgbase/");
    std::filesystem::create_directories(dir_.path() + "msgbase");
  }
  void TearDown() override { closeJamBase(session().jam); }

  MailSession& session() { return runScope_.session(); }
  std::string basePath(std::string_view name = "echo") const {
    return dir_.path() + std::string(name);
  }
  std::string echomailJam() const { return test::readFile(dir_.path() + "msgbase/ECHOMAIL.JAM"); }

  test::RunScope runScope_;
  test::TempDir dir_;
};

}  // namespace norva::jamtest
