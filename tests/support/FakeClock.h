#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "tavrinel/platform/Clock.h"

namespace tavrinel::testing {

// The time both fakes keep: moved only by the test (or by a fake sleep), read under a lock so
// worker threads may use it.
class ManualClock : public Clock {
public:
    std::uint64_t NowMs() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_now;
    }

protected:
    explicit ManualClock(std::uint64_t startMs) : m_now(startMs) {}

    std::mutex m_mutex;
    std::uint64_t m_now;
};

// A clock that never blocks: SleepMs advances the time, records the wait and runs an optional
// hook, so a test can change the world "during" a wait. Safe to use from worker threads.
class FakeClock final : public ManualClock {
public:
    explicit FakeClock(std::uint64_t startMs = 1000000) : ManualClock(startMs) {}
    void SleepMs(std::uint32_t milliseconds) override {
        std::function<void(std::uint32_t)> hook;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_now += milliseconds;
            m_sleeps.push_back(milliseconds);
            hook = m_onSleep;
        }
        if (hook) hook(milliseconds);
    }
    void Advance(std::uint64_t milliseconds) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_now += milliseconds;
    }
    std::vector<std::uint32_t> sleeps() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_sleeps;
    }
    void onSleep(std::function<void(std::uint32_t)> hook) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_onSleep = std::move(hook);
    }

private:
    std::vector<std::uint32_t> m_sleeps;
    std::function<void(std::uint32_t)> m_onSleep;
};

// A fake clock for a worker thread that sleeps on it: SleepMs blocks until the test has moved
// the time past the end of the sleep, so the test decides exactly how much time each pause
// of the worker measures.
class SteppedClock final : public ManualClock {
public:
    explicit SteppedClock(std::uint64_t startMs = 1000) : ManualClock(startMs) {}

    void SleepMs(std::uint32_t milliseconds) override {
        std::unique_lock<std::mutex> hold(m_mutex);
        const std::uint64_t end = m_now + milliseconds;
        ++m_sleepers;
        ++m_sleepsBegun;
        m_changed.notify_all();
        m_changed.wait(hold, [&] { return m_now >= end || m_released; });
        --m_sleepers;
    }
    void Advance(std::uint64_t milliseconds) {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_now += milliseconds;
        m_changed.notify_all();
    }
    // Waits (real time, bounded) until the count-th sleep on this clock has begun and a
    // thread is asleep.
    bool WaitForSleep(int count,
                      std::chrono::milliseconds deadline = std::chrono::milliseconds(5000)) {
        std::unique_lock<std::mutex> hold(m_mutex);
        return m_changed.wait_for(hold, deadline,
                                  [&] { return m_sleepsBegun >= count && m_sleepers > 0; });
    }
    // From now on every sleep returns at once, so a worker can be stopped.
    void Release() {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }

private:
    std::condition_variable m_changed;
    int m_sleepers = 0;
    int m_sleepsBegun = 0;
    bool m_released = false;
};

// A fake clock whose calendar time (WallSeconds) the test sets as well; sleeping and advancing
// move both.
class CalendarClock final : public ManualClock {
public:
    explicit CalendarClock(std::int64_t wallSeconds = 0)
        : ManualClock(1000000), m_wall(wallSeconds) {}
    void SleepMs(std::uint32_t milliseconds) override { Advance(milliseconds); }
    void Advance(std::uint64_t milliseconds) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_now += milliseconds;
        m_wall += static_cast<std::int64_t>(milliseconds / 1000);
    }
    std::int64_t WallSeconds() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_wall;
    }
    void SetWall(std::int64_t seconds) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_wall = seconds;
    }

private:
    std::int64_t m_wall;
};

}  // namespace tavrinel::testing
