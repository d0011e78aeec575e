#pragma once

#include "tavrinel/cloud/CloudProtocol.h"
#include "tavrinel/cloud/HttpManageVX.h"

namespace tavrinel {

class AppLog;

// What every cloud exchange needs from the process: the application log, the one request
// sequence and the transport settings. Owned by the process's context object; shared by the
// login, the heartbeat thread and the upload workers.
class CloudContext {
public:
    // The transports of one context share a failure memo (given or made here), so that an
    // outage is logged once, not at every exchange of every worker.
    CloudContext(const AppLog& log, RequestSequence& sequence, HttpOptions http = {})
        : m_log(log), m_sequence(sequence), m_http(std::move(http)) {
        if (!m_http.failureMemo) m_http.failureMemo = std::make_shared<TransportFailureMemo>();
    }

    const AppLog& log() const { return m_log; }
    RequestSequence& sequence() const { return m_sequence; }
    const HttpOptions& http() const { return m_http; }

private:
    const AppLog& m_log;
    RequestSequence& m_sequence;
    HttpOptions m_http;
};

}  // namespace tavrinel
