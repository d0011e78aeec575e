/*
 * Repeats a login for as long as its failure is one that time may mend. Run blocks its caller and
 * loops: make an attempt, sort the failure with IsServerUnreachable, report it, then wait on the
 * StopSignal, which also lets a stop request cut the wait short. The caller tells a stop from a
 * lasting failure by stopSignal(), which is empty unless a request ended the wait.
 */
#include "tavrinel/app/LoginRetry.h"

#include <algorithm>

#include "tavrinel/base/AppLog.h"
#include "tavrinel/platform/Clock.h"
#include "tavrinel/platform/StopSignal.h"

namespace tavrinel {
namespace {

// Called only for failures that IsServerUnreachable accepted, so two wordings are enough: no
// answer, or an HTTP 5xx code.
std::string Describe(const LoginResult& result) {
    const std::string step = result.step == LoginStep::WebLogin ? "web login" : "token check";
    if (result.failure == LoginFailure::Network) return step + ": no answer from the server";
    return step + ": the server answered HTTP " + std::to_string(result.code);
}

}  // namespace

bool IsServerUnreachable(const LoginResult& result) {
    // -4 is a failed exchange; the other negative codes are addresses that cannot work.
    return (result.failure == LoginFailure::Network && result.code == -4) ||
           (result.failure == LoginFailure::Server && result.code >= 500 && result.code <= 599);
}

LoginRetry::LoginRetry(Clock& clock, StopSignal& stop, const AppLog& log,
                       std::function<void(const std::string&)> say)
    : m_clock(clock), m_stop(stop), m_log(log), m_say(std::move(say)) {}

LoginResult LoginRetry::Run(const Attempt& attempt, const Report& report) {
    // Clears what an earlier Run left behind, so an old stop name is not returned and the first
    // failure is logged again.
    m_stopSignal.clear();
    m_reported = false;
    std::uint32_t waitMs = kFirstWaitMs;
    for (int number = 1;; ++number) {
        const LoginResult result = attempt();
        if (result.failure == LoginFailure::None) {
            if (number > 1) {
                m_log.WriteLog("Login succeeded at attempt " + std::to_string(number));
                m_say("login succeeded at attempt " + std::to_string(number));
            }
            return result;
        }
        // The box of the first failure tells the operator at once; the one that ends the run
        // tells why it ended.
        const bool lasting = !IsServerUnreachable(result);
        // One condition for both cases, so a first failure that is also lasting is reported once,
        // not twice.
        if (number == 1 || lasting) report(result);
        if (lasting) return result;

        ReportAttempt(number, result, waitMs);
        // The status callback is optional, and calling an empty std::function would throw.
        if (m_status) {
            m_status("waiting for the login server, attempt " + std::to_string(number) +
                     " failed (" + Describe(result) + "); next try in " +
                     std::to_string(waitMs / 1000) + " s");
        }
        m_stopSignal = m_stop.WaitFor(waitMs);
        if (!m_stopSignal.empty()) return result;
        // The waits run 5, 10, 20, 40, 80 and 160 s, then stay at 300 s, because 320 is cut to the
        // limit.
        waitMs = std::min(waitMs * 2, kLongestWaitMs);
    }
}

void LoginRetry::ReportAttempt(int number, const LoginResult& result, std::uint32_t waitMs) {
    const std::uint64_t now = m_clock.NowMs();
    // m_reported lets the first failure through whatever the clock reads. If attempts take no
    // time, failures fall at 0, 5, 15, 35 and 75 s, and only those at 0 and 75 s are written.
    if (m_reported && now - m_lastReportMs < kReportPeriodMs) return;
    m_reported = true;
    m_lastReportMs = now;
    const std::string text = "Login attempt " + std::to_string(number) + " failed (" +
                             Describe(result) + "); trying again in " +
                             std::to_string(waitMs / 1000) + " s until it succeeds or is stopped";
    m_log.WriteLog("[Warning]: " + text);
    m_say(text);
}

}  // namespace tavrinel
