// The pool of open writers of a JAM session: the bases the writer keeps
// open, found by path, the least recently used one closed to make room.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "common/log.h"
#include "msgbase/echomail_jam.h"
#include "msgbase/jam_base.h"

namespace norva {

bool openJamBase(JamSession& session, std::string_view basePath, JamHeaderInfo* info) {
  JamBase& base = session.base;
  if (!base.open(basePath)) return false;
  if (info != nullptr) *info = base.headerInfo();
  return true;
}

void closeJamBase(JamSession& session) {
  session.base.close();
  session.gathering.clear();
  session.writerIndex.clear();
  session.writers.clear();
  session.settledBases.clear();
  session.names.clear();
}

namespace {

// Makes room for one more writer: the least recently used one is closed.
// One that gathers is written first (through the session's flush) and
// leaves the gathering list; false when it cannot be written.
bool closeLeastRecentWriter(JamSession& session) {
  JamBase& victim = *session.writers.back();
  if (victim.gathering()) {
    // Flushed even when it holds nothing: the toss settles its journal
    // entries for the bases it holds before one lets its lock go.
    if (!session.flushGathering || !session.flushGathering()) return false;
    victim.endGathering();
    (void)jamUnlock(victim);
    std::erase(session.gathering, &victim);
  }
  session.writerIndex.erase(victim.path());
  session.writers.pop_back();
  return true;
}

}  // namespace

JamBase* jamWriter(JamSession& session, std::string_view basePath) {
  if (const auto found = session.writerIndex.find(basePath); found != session.writerIndex.end()) {
    session.writers.splice(session.writers.begin(), session.writers, found->second);
    return session.writers.front().get();
  }
  auto base = std::make_unique<JamBase>(session);
  if (!base->open(basePath)) return nullptr;
  while (session.writers.size() >= std::max<size_t>(session.writersOpen, 1)) {
    if (!closeLeastRecentWriter(session)) return nullptr;
  }
  session.writers.push_front(std::move(base));
  session.writerIndex.emplace(std::string(basePath), session.writers.begin());
  return session.writers.front().get();
}

namespace {

// Closes the writer of basePath (its lock goes with its handles).
void dropWriter(JamSession& session, std::string_view basePath) {
  const auto found = session.writerIndex.find(basePath);
  if (found == session.writerIndex.end()) return;
  std::erase(session.gathering, found->second->get());
  session.writers.erase(found->second);
  session.writerIndex.erase(found);
}

}  // namespace

JamBase* jamOpenWriter(JamSession& session, std::string_view basePath) {
  const auto found = session.writerIndex.find(basePath);
  return found != session.writerIndex.end() ? found->second->get() : nullptr;
}

namespace {

// The writer of basePath with its lock taken. Another program may have
// packed the base since it was opened here (new files renamed over the old
// ones): writing to the old files would lose the messages, so the base is
// then opened again. nullptr (the writer closed) when that failed.
JamBase* lockedWriter(JamSession& session, std::string_view basePath) {
  JamBase* writer = jamWriter(session, basePath);
  if (writer == nullptr) return nullptr;
  if (!jamLock(*writer)) {
    dropWriter(session, basePath);
    return nullptr;
  }
  if (writer->headerFile().stillAtPath()) return writer;
  dropWriter(session, basePath);
  writer = jamWriter(session, basePath);
  if (writer == nullptr) return nullptr;
  if (!jamLock(*writer)) {
    dropWriter(session, basePath);
    return nullptr;
  }
  return writer;
}

}  // namespace

JamBase* jamGatheringWriter(JamSession& session, std::string_view basePath) {
  JamBase* writer = jamWriter(session, basePath);
  if (writer == nullptr || writer->gathering()) return writer;
  writer = lockedWriter(session, basePath);
  if (writer == nullptr) return nullptr;
  if (!writer->beginGathering()) {
    (void)jamUnlock(*writer);
    return nullptr;
  }
  session.gathering.push_back(writer);
  return writer;
}

namespace {

// ECHOMAIL.JAM names a local message for the scan. A line that cannot be
// written is logged with the file and the reason.
bool listLocalMessage(std::string_view basePath, uint32_t number) {
  errno = 0;
  if (appendEchomailJam(basePath, number)) return true;
  logWrite(format("Can't add \"%s %u\" to %s: %s", std::string(basePath).c_str(), number,
                  echomailJamPath().c_str(), errno != 0 ? std::strerror(errno) : "unknown error"),
           kLogAlways);
  return false;
}

}  // namespace

bool writeJamMessage(JamSession& session, std::string_view basePath, MessageRecord& message,
                     bool local) {
  JamBase* writer = jamWriter(session, basePath);
  if (writer == nullptr) return false;
  // A gathering base holds its lock already; the message joins the others.
  // Only the toss gathers, and it never writes local messages.
  if (writer->gathering()) {
    const uint32_t number = writer->append(message, local);
    if (number != 0 && local) (void)listLocalMessage(basePath, number);
    return number != 0;
  }
  writer = lockedWriter(session, basePath);
  if (writer == nullptr) return false;
  JamBase& base = *writer;
  // The line first: the message it names follows under the same lock.
  uint32_t listed = 0;
  if (local && (!base.nextNumber(listed) || !listLocalMessage(basePath, listed))) {
    (void)jamUnlock(base);
    return false;
  }
  const uint32_t number = base.append(message, local);
  (void)jamUnlock(base);
  return number != 0;
}

}  // namespace norva
