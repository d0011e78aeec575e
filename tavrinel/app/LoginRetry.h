#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "tavrinel/cloud/Session.h"

namespace tavrinel {

class AppLog;
class Clock;
class StopSignal;

// True for a login that failed because the servers gave no answer or had a fault of their own
// (HTTP 5xx): the same login may succeed later. A refusal, a 4xx, a garbled reply or an address
// that cannot be used (empty, not http or https) may not.
bool IsServerUnreachable(const LoginResult& result);

// A stored login that keeps trying while the servers cannot be reached, so that a service
// started before the network (after a power cut) comes up by itself. The wait between attempts
// starts at kFirstWaitMs and doubles up to kLongestWaitMs; a stop request ends a wait at once.
// One line per failed attempt goes to the application log and to `say`, at most one per
// kReportPeriodMs of the clock.
class LoginRetry {
public:
    static constexpr std::uint32_t kFirstWaitMs = 5000;
    static constexpr std::uint32_t kLongestWaitMs = 300000;
    static constexpr std::uint64_t kReportPeriodMs = 60000;

    using Attempt = std::function<LoginResult()>;
    using Report = std::function<void(const LoginResult&)>;

    LoginRetry(Clock& clock, StopSignal& stop, const AppLog& log,
               std::function<void(const std::string&)> say);

    // Calls `attempt` until it succeeds, fails in a way that waiting does not mend, or a stop
    // request arrives during a wait. `report` gets the first failure and the one that ends the
    // run (so the login window's box is not repeated at every attempt).
    // Returns the last result; after a stop request stopSignal() names it.
    LoginResult Run(const Attempt& attempt, const Report& report);

    const std::string& stopSignal() const { return m_stopSignal; }

    // Gets a one-line state at every failed attempt that is waited out ("waiting for the login
    // server, attempt 6 failed (...); next try in 80 s"), unthrottled, for the service status.
    void OnWaiting(std::function<void(const std::string&)> status) { m_status = std::move(status); }

private:
    void ReportAttempt(int number, const LoginResult& result, std::uint32_t waitMs);

    Clock& m_clock;
    StopSignal& m_stop;
    const AppLog& m_log;
    std::function<void(const std::string&)> m_say;
    std::function<void(const std::string&)> m_status;
    std::string m_stopSignal;
    bool m_reported = false;
    std::uint64_t m_lastReportMs = 0;
};

}  // namespace tavrinel
