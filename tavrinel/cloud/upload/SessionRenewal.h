#pragma once

#include "tavrinel/cloud/Session.h"

namespace tavrinel {

// Logs in again with the stored credentials when the file server seems to have forgotten the
// session (its restart, a session time-out), so that uploads go on without a restart by hand.
class SessionRenewal {
public:
    virtual ~SessionRenewal() = default;
    // True when the login succeeded: `session` then holds the new file server base and cookie,
    // and whatever else follows the session (the heartbeat) has them too. A failure leaves
    // `session` as it was.
    virtual bool RenewSession(SessionValues& session) = 0;
};

}  // namespace tavrinel
