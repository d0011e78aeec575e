/*
 * Raises SIGTERM and SIGINT in the test process and reads them back through Wait, Poll and
 * WaitFor, which return the signal's name or an empty text. The LinuxStopSignal object must exist
 * before the raise, because the default action of both signals ends the process.
 */
#include <gtest/gtest.h>

#include <csignal>

#include "tavrinel/platform/linux/LinuxStopSignal.h"

namespace tavrinel {
namespace {

TEST(LinuxStopSignal,
     A_stop_signal_sent_before_the_wait_is_kept_for_it_instead_of_ending_the_process) {
    sigset_t before;
    // With a null set this just reads the current mask. It is put back after the inner block, once
    // `stop` is destroyed, so the next test starts with the mask this one found.
    pthread_sigmask(SIG_SETMASK, nullptr, &before);
    {
        LinuxStopSignal stop;
        for (const auto& [signal, name] :
             {std::pair{SIGTERM, "SIGTERM"}, std::pair{SIGINT, "SIGINT"}}) {
            SCOPED_TRACE(name);
            ASSERT_EQ(raise(signal), 0);  // would end the test program if it were not blocked
            EXPECT_EQ(stop.Wait(), name);
        }
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

TEST(LinuxStopSignal, Poll_returns_at_once_and_takes_a_pending_request) {
    sigset_t before;
    pthread_sigmask(SIG_SETMASK, nullptr, &before);
    {
        LinuxStopSignal stop;
        EXPECT_EQ(stop.Poll(), "");
        ASSERT_EQ(raise(SIGTERM), 0);
        EXPECT_EQ(stop.Poll(), "SIGTERM");
        EXPECT_EQ(stop.Poll(), "") << "taken once";
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

TEST(LinuxStopSignal, A_timed_wait_ends_empty_without_a_request_and_names_a_pending_one) {
    sigset_t before;
    pthread_sigmask(SIG_SETMASK, nullptr, &before);
    {
        LinuxStopSignal stop;
        EXPECT_EQ(stop.WaitFor(1), "");
        ASSERT_EQ(raise(SIGINT), 0);
        EXPECT_EQ(stop.WaitFor(60000), "SIGINT");  // returns at once: the request is there
        EXPECT_EQ(stop.WaitFor(0), "");            // and it was taken
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

}  // namespace
}  // namespace tavrinel
