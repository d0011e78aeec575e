/*
 * Checks PipelineLoop's timers and cross-thread calls against a FakeClock, whose time moves only
 * when a test advances it or sleeps on it. Three tests leave the loop's thread unstarted and fire
 * due timers by hand through RunDue. The last one starts the thread, so timers fire there and the
 * test has to poll in real time for a tick.
 */
#include "tavrinel/core/pipeline/PipelineLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/FakeClock.h"

namespace tavrinel {
namespace {

using testing::FakeClock;

TEST(PipelineLoop, Timers_fire_once_per_period_in_id_order) {
    FakeClock clock;
    PipelineLoop loop(clock);
    std::vector<std::string> fired;
    loop.SetTimer(7, 2500, [&] { fired.push_back("7"); });
    loop.SetTimer(6, 3000, [&] { fired.push_back("6"); });
    loop.RunDue();
    EXPECT_TRUE(fired.empty());
    clock.Advance(2499);
    loop.RunDue();
    EXPECT_TRUE(fired.empty());
    clock.Advance(1);
    loop.RunDue();
    EXPECT_EQ(fired, std::vector<std::string>{"7"});
    // Timer 6 has been due since 3000 and timer 7 is due again at 5000, so one RunDue appends 6
    // before 7, against the order in which they were set.
    clock.Advance(2500);  // 5000: both due
    loop.RunDue();
    EXPECT_EQ(fired, (std::vector<std::string>{"7", "6", "7"}));
}

TEST(PipelineLoop, An_overrun_gives_one_action_at_once_and_no_burst) {
    FakeClock clock;
    PipelineLoop loop(clock);
    int count = 0;
    loop.SetTimer(6, 3000, [&] {
        ++count;
        // The sleep moves the fake time from 3000 to 13000 within the action, past the due times
        // 6000, 9000 and 12000.
        if (count == 1) clock.SleepMs(10000);  // the action waits longer than three periods
    });
    clock.Advance(3000);
    loop.RunDue();
    EXPECT_EQ(count, 1);
    loop.RunDue();
    EXPECT_EQ(count, 2) << "one catch-up action at once";
    loop.RunDue();
    EXPECT_EQ(count, 2) << "not one per missed period";
    clock.Advance(3000);
    loop.RunDue();
    EXPECT_EQ(count, 3);
}

TEST(PipelineLoop, Setting_again_restarts_the_period_and_killing_stops_it_also_from_its_action) {
    FakeClock clock;
    PipelineLoop loop(clock);
    int seven = 0;
    loop.SetTimer(7, 2500, [&] { ++seven; });
    clock.Advance(2000);
    // Setting the timer again at 2000 moves its due time from 2500 to 4500, so the check at 4000
    // finds nothing.
    loop.SetTimer(7, 2500, [&] { ++seven; });
    clock.Advance(2000);
    loop.RunDue();
    EXPECT_EQ(seven, 0);
    clock.Advance(500);
    loop.RunDue();
    EXPECT_EQ(seven, 1);

    int five = 0;
    loop.SetTimer(5, 100, [&] {
        ++five;
        // The timer is removed while its own action is still running, and the loop must not arm it
        // again afterwards.
        loop.KillTimer(5);
    });
    clock.Advance(100);
    loop.RunDue();
    clock.Advance(100);
    loop.RunDue();
    EXPECT_EQ(five, 1);
    EXPECT_FALSE(loop.IsTimerSet(5));
    loop.KillTimer(7);
    EXPECT_FALSE(loop.IsTimerSet(7));
    EXPECT_EQ(loop.TimerPeriod(7), 0u);
}

TEST(PipelineLoop, Invoke_runs_on_the_loop_thread_once_started_and_inline_before) {
    FakeClock clock;
    PipelineLoop loop(clock);
    std::thread::id ranOn;
    loop.Invoke([&] { ranOn = std::this_thread::get_id(); });
    EXPECT_EQ(ranOn, std::this_thread::get_id());

    loop.Start();
    loop.Invoke([&] { ranOn = std::this_thread::get_id(); });
    EXPECT_NE(ranOn, std::this_thread::get_id());
    // Invoke from inside a task runs at once instead of waiting for itself.
    int nested = 0;
    loop.Invoke([&] { loop.Invoke([&] { ++nested; }); });
    EXPECT_EQ(nested, 1);

    std::atomic<int> ticks{0};
    loop.SetTimer(6, 3000, [&] { ++ticks; });
    clock.Advance(3000);
    // The limit uses real time because the loop thread needs real time to notice the advanced fake
    // clock.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (ticks.load() == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(ticks.load(), 1);
    loop.Stop();
    EXPECT_FALSE(loop.IsRunning());
    loop.Invoke([&] { ranOn = std::this_thread::get_id(); });
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

}  // namespace
}  // namespace tavrinel
