#include "mailproc/session/mail_session.h"

namespace norva {

MailSession::MailSession() = default;

MailSession::~MailSession() = default;

}  // namespace norva
