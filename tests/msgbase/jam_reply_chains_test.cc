#include "msgbase/jam_reply_chains.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "msgbase/jam_format.h"

namespace norva {

void PrintTo(const JamReplyLinks& links, std::ostream* out) {
  *out << "{replyTo " << links.replyTo << ", firstReply " << links.firstReply << ", nextReply "
       << links.nextReply << "}";
}

namespace {

constexpr uint32_t kNone = kJamNoCrc;

// The links by their definition, message against message.
std::vector<JamReplyLinks> linksByDefinition(const std::vector<uint32_t>& msgIds,
                                             const std::vector<uint32_t>& replies) {
  const size_t n = msgIds.size();
  std::vector<JamReplyLinks> links(n);
  for (size_t i = 0; i < n; ++i) {
    if (msgIds[i] != kNone) {
      for (size_t j = 0; j < n; ++j) {
        if (replies[j] == msgIds[i]) {
          links[i].firstReply = static_cast<uint32_t>(j + 1);
          break;
        }
      }
    }
    if (replies[i] == kNone) continue;
    for (size_t j = 0; j < n; ++j) {
      if (msgIds[j] == replies[i]) {
        links[i].replyTo = static_cast<uint32_t>(j + 1);
        break;
      }
    }
    if (links[i].replyTo == 0) continue;
    for (size_t j = i + 1; j < n; ++j) {
      if (replies[j] == replies[i] && msgIds[j] != msgIds[i]) {
        links[i].nextReply = static_cast<uint32_t>(j + 1);
        break;
      }
    }
  }
  return links;
}

TEST(JamReplyChainsTest, ThreadOfReplies) {
  // 1 starts the thread; 2, 3, 5 and 6 answer it (5 carries the MSGID of
  // 3 again); 4 answers 2; 7 answers a message that is not in the base; 8
  // has neither line.
  const std::vector<uint32_t> msgIds = {0xA, 0xB, 0xC, 0xD, 0xC, 0xF, 0x10, kNone};
  const std::vector<uint32_t> replies = {kNone, 0xA, 0xA, 0xB, 0xA, 0xA, 0x99, kNone};
  JamReplyChains chains;
  std::vector<JamReplyLinks> links;
  chains.compute(msgIds, replies, links);
  const std::vector<JamReplyLinks> expected = {
      {0, 2, 0},  // first reply 2
      {1, 4, 3},  // answers 1, answered by 4, next answer to 1 is 3
      {1, 0, 6},  // 5 has the same MSGID: the next is 6
      {2, 0, 0},  //
      {1, 0, 6},  //
      {1, 0, 0},  // the last answer to 1
      {0, 0, 0},  // its original is missing: no next reply either
      {0, 0, 0},
  };
  EXPECT_EQ(links, expected);
}

TEST(JamReplyChainsTest, AgreesWithTheDefinitionOnCrowdedCrcs) {
  // Few distinct CRCs, so that many messages share them: duplicated
  // MSGIDs, messages that answer themselves, long runs of equal REPLY CRCs.
  std::mt19937 random(7);
  JamReplyChains chains;  // reused: tables kept between bases must not leak
  for (int round = 0; round < 50; ++round) {
    const size_t n = 1 + random() % 200;
    std::vector<uint32_t> msgIds(n), replies(n);
    for (size_t i = 0; i < n; ++i) {
      msgIds[i] = random() % 4 == 0 ? kNone : random() % 12;
      replies[i] = random() % 3 == 0 ? kNone : random() % 12;
    }
    std::vector<JamReplyLinks> links;
    chains.compute(msgIds, replies, links);
    ASSERT_EQ(links, linksByDefinition(msgIds, replies)) << "round " << round;
  }
}

TEST(JamReplyChainsTest, EmptyBase) {
  JamReplyChains chains;
  std::vector<JamReplyLinks> links(3);
  chains.compute({}, {}, links);
  EXPECT_TRUE(links.empty());
}

}  // namespace
}  // namespace norva
