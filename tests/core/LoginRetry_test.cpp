// The stored login's retries while the servers cannot be reached: growing waits on a fake
// clock, one report line a minute at most, and what ends the retries.
#include "tavrinel/app/LoginRetry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/FakeClock.h"
#include "support/LogReader.h"
#include "support/TempDir.h"
#include "tavrinel/base/AppLog.h"
#include "tavrinel/platform/StopSignal.h"

namespace tavrinel::testing {
namespace {

// Each pause passes on the fake clock; a stop request comes during pause `stopAt` (0: never).
class ClockedStop final : public StopSignal {
public:
    ClockedStop(FakeClock& clock, int stopAt) : m_clock(clock), m_stopAt(stopAt) {}
    std::string Wait() override { return "SIGTERM"; }
    std::string WaitFor(std::uint32_t milliseconds) override {
        m_clock.SleepMs(milliseconds);
        return ++m_pauses == m_stopAt ? "SIGTERM" : "";
    }

private:
    FakeClock& m_clock;
    int m_stopAt;
    int m_pauses = 0;
};

LoginResult Failed(LoginFailure failure, int code = 0, LoginStep step = LoginStep::WebLogin) {
    LoginResult result;
    result.failure = failure;
    result.code = code;
    result.step = step;
    return result;
}

struct RetryRun {
    LoginResult last;
    std::string stopSignal;
    std::vector<std::uint32_t> pauses;
    std::vector<LoginFailure> reported;
    std::string log;
    std::vector<std::string> said;
    int attempts = 0;
};

// Runs the retry over the scripted results (every attempt that would follow the script
// succeeds); each attempt itself takes `attemptMs` of the clock.
RetryRun RetryOver(const std::vector<LoginResult>& script, int stopAt = 0,
                   std::uint32_t attemptMs = 0) {
    TempDir root;
    std::filesystem::create_directories(root.path() / "Logs");
    const AppLog log(root.dir());
    FakeClock clock;
    ClockedStop stop(clock, stopAt);
    RetryRun run;
    LoginRetry retry(clock, stop, log, [&](const std::string& text) { run.said.push_back(text); });
    run.last = retry.Run(
        [&] {
            clock.Advance(attemptMs);
            const std::size_t index = static_cast<std::size_t>(run.attempts++);
            return index < script.size() ? script[index] : LoginResult{};
        },
        [&](const LoginResult& failure) { run.reported.push_back(failure.failure); });
    run.stopSignal = retry.stopSignal();
    run.pauses = clock.sleeps();
    run.log = ReadLogMessages(log.logFilePath());
    return run;
}

TEST(LoginRetry, Waits_longer_each_time_up_to_five_minutes_and_reports_at_most_once_a_minute) {
    const std::vector<LoginResult> script(9, Failed(LoginFailure::Network, -4));
    const RetryRun run = RetryOver(script);
    EXPECT_EQ(run.last.failure, LoginFailure::None);
    EXPECT_EQ(run.attempts, 10);
    EXPECT_EQ(run.pauses, (std::vector<std::uint32_t>{5000, 10000, 20000, 40000, 80000, 160000,
                                                      300000, 300000, 300000}));
    // Attempts fail at 0, 5, 15, 35, 75, 155, 315, 615 and 915 s: the ones at 5, 15 and 35 s
    // fall within a minute of the report at 0 s.
    std::string expected;
    for (const auto& [attempt, wait] : std::vector<std::pair<int, int>>{
             {1, 5}, {5, 80}, {6, 160}, {7, 300}, {8, 300}, {9, 300}}) {
        expected += "[Warning]: Login attempt " + std::to_string(attempt) +
                    " failed (web login: no answer from the server); trying again in " +
                    std::to_string(wait) + " s until it succeeds or is stopped\n";
    }
    expected += "Login succeeded at attempt 10\n";
    EXPECT_EQ(run.log, expected);
    EXPECT_EQ(run.said.size(), 7u);
    // The box is shown for the first failure only, not at every attempt.
    EXPECT_EQ(run.reported, std::vector<LoginFailure>{LoginFailure::Network});
}

TEST(LoginRetry, Slow_attempts_count_towards_the_minute_between_reports) {
    // Each attempt runs into a 30 s time-out: the second one ends 35 s after the first has
    // been reported, the third 75 s after it.
    const RetryRun run =
        RetryOver({Failed(LoginFailure::Network, -4), Failed(LoginFailure::Network, -4),
                   Failed(LoginFailure::Network, -4)},
                  0, 30000);
    EXPECT_NE(run.log.find("Login attempt 1 failed"), std::string::npos) << run.log;
    EXPECT_EQ(run.log.find("Login attempt 2 failed"), std::string::npos) << run.log;
    EXPECT_NE(run.log.find("Login attempt 3 failed"), std::string::npos) << run.log;
}

TEST(LoginRetry, Only_no_answer_and_server_faults_are_tried_again) {
    struct Case {
        const char* name;
        LoginResult failure;
        bool retried;
    };
    const std::vector<Case> cases = {
        {"no answer", Failed(LoginFailure::Network, -4), true},
        {"URL cannot be parsed", Failed(LoginFailure::Network, -1), false},
        {"no reply status", Failed(LoginFailure::Network, -5), false},
        {"HTTP 500", Failed(LoginFailure::Server, 500), true},
        {"HTTP 503 at the token check", Failed(LoginFailure::Server, 503, LoginStep::CheckToken),
         true},
        {"HTTP 599", Failed(LoginFailure::Server, 599), true},
        {"HTTP 404", Failed(LoginFailure::Server, 404), false},
        {"HTTP 302", Failed(LoginFailure::Server, 302), false},
        {"HTTP 600", Failed(LoginFailure::Server, 600), false},
        {"refused", Failed(LoginFailure::Refused), false},
        {"unreadable reply", Failed(LoginFailure::Format), false},
        {"no file server address", Failed(LoginFailure::EmptyUrl), false},
        {"no token", Failed(LoginFailure::EmptyToken), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IsServerUnreachable(c.failure), c.retried);
        const RetryRun run = RetryOver({c.failure});
        EXPECT_EQ(run.attempts, c.retried ? 2 : 1);
        EXPECT_EQ(run.last.failure, c.retried ? LoginFailure::None : c.failure.failure);
        EXPECT_EQ(run.reported.size(), 1u);
    }
}

TEST(LoginRetry, A_refusal_after_an_outage_ends_the_retries_and_is_reported_too) {
    const RetryRun run =
        RetryOver({Failed(LoginFailure::Server, 502), Failed(LoginFailure::Network, -4),
                   Failed(LoginFailure::Refused)});
    EXPECT_EQ(run.attempts, 3);
    EXPECT_EQ(run.last.failure, LoginFailure::Refused);
    EXPECT_EQ(run.pauses, (std::vector<std::uint32_t>{5000, 10000}));
    EXPECT_EQ(run.reported,
              (std::vector<LoginFailure>{LoginFailure::Server, LoginFailure::Refused}));
    EXPECT_TRUE(run.stopSignal.empty());
}

TEST(LoginRetry, A_stop_request_during_a_wait_ends_the_retries_at_once) {
    const std::vector<LoginResult> script(5, Failed(LoginFailure::Network, -4));
    const RetryRun run = RetryOver(script, 2);
    EXPECT_EQ(run.stopSignal, "SIGTERM");
    EXPECT_EQ(run.attempts, 2);
    EXPECT_EQ(run.last.failure, LoginFailure::Network);
}

}  // namespace
}  // namespace tavrinel::testing
