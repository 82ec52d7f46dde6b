#include "mailproc/session/mail_session.h"

namespace norva {
namespace {

MailSession* active = nullptr;

}  // namespace

MailSession::MailSession() = default;

MailSession::~MailSession() = default;

MailSessionScope::MailSessionScope(MailSession& session) : previous_(active) { active = &session; }

MailSessionScope::~MailSessionScope() { active = previous_; }

MailSession& currentMailSession() {
  if (active == nullptr) {
    static MailSession fallback;
    return fallback;
  }
  return *active;
}

}  // namespace norva
