#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "tavrinel/platform/Clock.h"

namespace tavrinel::testing {

// A clock that never blocks: SleepMs advances the time, records the wait and runs an optional
// hook, so a test can change the world "during" a wait. Safe to use from worker threads.
class FakeClock final : public Clock {
public:
    explicit FakeClock(std::uint64_t startMs = 1000000) : m_now(startMs) {}
    std::uint64_t NowMs() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_now;
    }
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
    std::mutex m_mutex;
    std::uint64_t m_now;
    std::vector<std::uint32_t> m_sleeps;
    std::function<void(std::uint32_t)> m_onSleep;
};

}  // namespace tavrinel::testing
