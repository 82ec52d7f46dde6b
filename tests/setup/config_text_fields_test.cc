// The settings of the text form against the records' codecs: the codec of
// a record (common/config.cc, area_record.cc, node_record.cc) is the one
// description of its fields, and a field the codec codes must have a
// setting of its own, so that a new field cannot be left out of the text.
#include "setup/config_text_fields.h"

#include <gtest/gtest.h>

#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "common/area_record.h"
#include "common/config.h"
#include "common/node_record.h"
#include "common/record_layout.h"

namespace norva::setup {
namespace {

std::string place(size_t offset, size_t size) {
  return "offset " + std::to_string(offset) + ", " + std::to_string(size) + " bytes";
}

// Where the settings and the codec of one record disagree:
// - a codec field whose first or last byte is not the first or last byte of
//   a setting (it shares a setting with other bytes: no setting of its own);
// - a codec integer of 2 or 4 bytes that is not a number setting of the
//   same place and size (one byte is a byte either way);
// - a number setting of 2 or 4 bytes that the codec does not code as such
//   an integer.
// An address setting stands for the four words the codec codes one by one.
std::vector<std::string> disagreements(const std::vector<FieldSpec>& settings,
                                       const RecordLayout& codec) {
  std::map<size_t, const FieldSpec*> byStart;
  std::map<size_t, const FieldSpec*> byEnd;
  for (const FieldSpec& s : settings) {
    byStart[s.offset] = &s;
    byEnd[s.offset + s.size] = &s;
  }
  // The setting that holds a byte.
  auto holding = [&](size_t at) -> const FieldSpec* {
    auto it = byStart.upper_bound(at);
    if (it == byStart.begin()) return nullptr;
    const FieldSpec* s = std::prev(it)->second;
    return at < s->offset + s->size ? s : nullptr;
  };
  std::map<size_t, CodedField> codedAt;
  std::vector<std::string> found;
  for (const CodedField& c : codec) {
    codedAt[c.offset] = c;
    const FieldSpec* s = holding(c.offset);
    const std::string what = "the codec's field at " + place(c.offset, c.size);
    if (s == nullptr) {
      found.push_back(what + " has no setting");
      continue;
    }
    bool addressWord = s->kind == FieldKind::kAddress && c.number && c.size == 2 &&
                       (c.offset - s->offset) % 2 == 0 && c.offset + 2 <= s->offset + s->size;
    if (addressWord) continue;
    if (!byStart.contains(c.offset) || !byEnd.contains(c.offset + c.size)) {
      found.push_back(what + " has no setting of its own: it shares " + s->name);
    } else if (c.number && c.size > 1 &&
               (s->offset != c.offset || s->size != c.size || s->kind != FieldKind::kNumber)) {
      found.push_back(what + " is a number, its setting " + s->name + " is not");
    }
  }
  auto codedNumber = [&](size_t at, size_t size) {
    auto it = codedAt.find(at);
    return it != codedAt.end() && it->second.number && it->second.size == size;
  };
  for (const FieldSpec& s : settings) {
    if (s.kind == FieldKind::kNumber && s.size > 1 && !codedNumber(s.offset, s.size)) {
      found.push_back("setting " + s.name + " (" + place(s.offset, s.size) +
                      ") is a number the codec does not code");
    }
    if (s.kind == FieldKind::kAddress) {
      for (size_t word = 0; word < s.size; word += 2) {
        if (!codedNumber(s.offset + word, 2)) {
          found.push_back("setting " + s.name + " is an address the codec does not code");
          break;
        }
      }
    }
  }
  return found;
}

// The codec itself codes each byte of the record once, so that the check
// above sees every field of the record.
void expectCodecCoversEveryByte(const RecordLayout& codec, size_t size, const std::string& what) {
  std::vector<int> uses(size, 0);
  for (const CodedField& c : codec) {
    ASSERT_LE(c.offset + c.size, size) << what << ": " << place(c.offset, c.size);
    for (size_t i = c.offset; i < c.offset + c.size; ++i) ++uses[i];
  }
  for (size_t i = 0; i < size; ++i) EXPECT_EQ(uses[i], 1) << what << ": byte " << i;
}

TEST(ConfigTextFields, EveryFieldOfARecordCodecHasItsOwnSetting) {
  struct Record {
    std::string what;
    std::vector<FieldSpec> settings;
    RecordLayout codec;
    size_t size;
  };
  std::vector<Record> records = {
      {"NORVA.CFG", configFields(), configLayout(), kConfigSize},
      {"node", nodeFields(), nodeRecordLayout(), kNodeRecordSize},
  };
  for (int slots : {kMinExports, 100, kMaxExports}) {
    records.push_back({"area with " + std::to_string(slots) + " links",
                       areaFields(areaRecordSize(slots)), areaRecordLayout(slots),
                       areaRecordSize(slots)});
  }
  for (const Record& r : records) {
    expectCodecCoversEveryByte(r.codec, r.size, r.what);
    for (const std::string& d : disagreements(r.settings, r.codec))
      ADD_FAILURE() << r.what << ": " << d;
  }
}

// The check itself: a field carved out of reserved bytes in the codec, a
// number setting over bytes, a setting left out, each is found.
TEST(ConfigTextFields, TheCheckFindsWhatTheTextLacks) {
  // A level word, an address as four words, reserved bytes.
  const RecordLayout words = {{0, 2, true}, {2, 2, true}, {4, 2, true},
                              {6, 2, true}, {8, 2, true}, {10, 6, false}};
  const std::vector<FieldSpec> good = {{"level", 0, 2, FieldKind::kNumber},
                                       {"node", 2, 8, FieldKind::kAddress},
                                       {"reserved", 10, 6, FieldKind::kBytes, true}};
  EXPECT_TRUE(disagreements(good, words).empty());

  RecordLayout carved = words;  // a new word at 10, the reserved bytes after it
  carved.back() = {12, 4, false};
  carved.push_back({10, 2, true});
  EXPECT_EQ(disagreements(good, carved),
            (std::vector<std::string>{
                "the codec's field at offset 12, 4 bytes has no setting of its own: it shares "
                "reserved",
                "the codec's field at offset 10, 2 bytes has no setting of its own: it shares "
                "reserved"}));

  std::vector<FieldSpec> levelAsBytes = good;
  levelAsBytes[0].kind = FieldKind::kBytes;
  EXPECT_EQ(disagreements(levelAsBytes, words),
            (std::vector<std::string>{
                "the codec's field at offset 0, 2 bytes is a number, its setting level is not"}));

  std::vector<FieldSpec> without = {good[1], good[2]};
  EXPECT_EQ(disagreements(without, words),
            (std::vector<std::string>{"the codec's field at offset 0, 2 bytes has no setting"}));
}

}  // namespace
}  // namespace norva::setup
