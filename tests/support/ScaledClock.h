#pragma once

#include <chrono>
#include <cstdint>
#include <thread>

#include "tavrinel/platform/Clock.h"

namespace tavrinel::testing {

// Real time, with every sleep shortened by a factor: the order of waits and their ratios stay
// as the program has them, a test just runs faster.
class ScaledClock final : public Clock {
public:
    explicit ScaledClock(std::uint32_t divisor) : m_divisor(divisor == 0 ? 1 : divisor) {}
    std::uint64_t NowMs() override {
        return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              std::chrono::steady_clock::now().time_since_epoch())
                                              .count());
    }
    void SleepMs(std::uint32_t milliseconds) override {
        std::this_thread::sleep_for(std::chrono::microseconds(
            static_cast<std::uint64_t>(milliseconds) * 1000 / m_divisor));
    }

private:
    std::uint32_t m_divisor;
};

}  // namespace tavrinel::testing
