/*
 * Allocates the session's message record; if allocation fails, it logs this through logWriteAndEnd
 * with the value 2.
 */
#include "mailproc/session/mail_session.h"

#include <new>

#include "common/log.h"

namespace norva {

MailSession::MailSession() {
  try {
    message = std::make_unique<MessageRecord>();
  } catch (const std::bad_alloc&) {
    logWriteAndEnd("Not enough memory to initialize Norva", kLogAlways, 2);
  }
}

MailSession::~MailSession() = default;

}  // namespace norva
