// Gathering: the appends of a base laid out in memory under its lock and
// written with one write per file.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <vector>

#include "msgbase/jam_base.h"

namespace norva {

bool JamBase::beginGathering() {
  if (gathering_) return true;
  JamCommittedState now;
  if (!stateForAppend(now)) return false;
  known_ = now;
  knownValid_ = true;
  written_ = now;
  gathering_ = true;
  return true;
}

bool JamBase::flushGathered() {
  if (!gathering_ || gatheredBytes() == 0) return true;
  std::array<uint8_t, 8> counters;
  std::memcpy(counters.data(), known_.headerInfo.head() + offsetof(JamHeaderInfo, modCounter),
              counters.size());
  // Text and headers first, then the index that points to them, and last
  // the counters of the header info block.
  const bool ok =
      writeAt(text_, written_.textFileLength, gatheredText_.data(), gatheredText_.size()) &&
      writeAt(header_, written_.headerFileLength, gatheredHeaders_.data(),
              gatheredHeaders_.size()) &&
      writeAt(index_, written_.indexFileLength, gatheredIndex_.data(), gatheredIndex_.size()) &&
      writeAt(header_, offsetof(JamHeaderInfo, modCounter), counters.data(), counters.size());
  if (!ok) {
    // What reached the files is cut off; the base is again as it was
    // written before.
    rollBack(written_);
    dropGathered();
    return false;
  }
  written_ = known_;
  dropGathered();
  return true;
}

void JamBase::dropGathered() {
  size_t& total = session_.gatheredBytes;
  total -= std::min(total, gatheredBytes());
  // The room goes back too: a run with thousands of bases must not keep a
  // buffer for each.
  std::vector<uint8_t>().swap(gatheredText_);
  std::vector<uint8_t>().swap(gatheredHeaders_);
  std::vector<uint8_t>().swap(gatheredIndex_);
  if (!gathering_) return;
  known_ = written_;
  knownValid_ = true;
  info_ = decodeJamHeaderInfo(known_.headerInfo.bytes());
}

bool JamBase::dropGatheredTo(const JamCommittedState& state) {
  if (!gathering_ || state.textFileLength < written_.textFileLength ||
      state.headerFileLength < written_.headerFileLength ||
      state.indexFileLength < written_.indexFileLength ||
      state.textFileLength > known_.textFileLength ||
      state.headerFileLength > known_.headerFileLength ||
      state.indexFileLength > known_.indexFileLength) {
    return false;
  }
  const size_t before = gatheredBytes();
  gatheredText_.resize(state.textFileLength - written_.textFileLength);
  gatheredHeaders_.resize(state.headerFileLength - written_.headerFileLength);
  gatheredIndex_.resize(state.indexFileLength - written_.indexFileLength);
  size_t& total = session_.gatheredBytes;
  total -= std::min(total, before - gatheredBytes());
  known_ = state;
  knownValid_ = true;
  info_ = decodeJamHeaderInfo(known_.headerInfo.bytes());
  return true;
}

void JamBase::endGathering() {
  dropGathered();
  gathering_ = false;
}

size_t jamGatheredBytes(const JamSession& session) { return session.gatheredBytes; }

bool flushJamGathering(JamSession& session) {
  bool ok = true;
  for (JamBase* base : session.gathering) {
    if (!base->flushGathered()) ok = false;
  }
  return ok;
}

void dropJamGathering(JamSession& session) {
  for (JamBase* base : session.gathering) base->dropGathered();
}

bool endJamGathering(JamSession& session) {
  bool ok = true;
  for (JamBase* base : session.gathering) {
    base->endGathering();
    if (!jamUnlock(*base)) ok = false;
  }
  session.gathering.clear();
  return ok;
}

}  // namespace norva
