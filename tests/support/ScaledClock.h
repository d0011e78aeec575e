#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "tavrinel/platform/Clock.h"

namespace tavrinel::testing {

// Real time running faster by a factor: every sleep is shortened and the time read grows by
// the same factor, so waits and measured quiet times keep their proportions.
class ScaledClock final : public Clock {
public:
    explicit ScaledClock(std::uint32_t divisor)
        : m_divisor(divisor == 0 ? 1 : divisor), m_start(std::chrono::steady_clock::now()) {}
    std::uint64_t NowMs() override {
        const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::steady_clock::now() - m_start);
        return 1000000 + static_cast<std::uint64_t>(elapsed.count()) * m_divisor / 1000;
    }
    void SleepMs(std::uint32_t milliseconds) override {
        std::this_thread::sleep_for(
            std::chrono::microseconds(static_cast<std::uint64_t>(milliseconds) * 1000 / m_divisor));
    }

private:
    std::uint32_t m_divisor;
    std::chrono::steady_clock::time_point m_start;
};

// Real time and real sleeps, and a jump forward when the test says so: a window that runs on
// real timers sees minutes pass at once.
class JumpingClock final : public Clock {
public:
    std::uint64_t NowMs() override {
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - m_start);
        return 1000000 + static_cast<std::uint64_t>(elapsed.count()) + m_skippedMs.load();
    }
    void SleepMs(std::uint32_t milliseconds) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    }
    void Skip(std::uint64_t milliseconds) { m_skippedMs += milliseconds; }

private:
    std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
    std::atomic<std::uint64_t> m_skippedMs{0};
};

}  // namespace tavrinel::testing
