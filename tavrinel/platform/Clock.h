#pragma once

#include <cstdint>

namespace tavrinel {

// Every wait and time reading of the agent goes through this, so timing rules are tested
// with a clock that a test advances instead of real sleeps.
class Clock {
public:
    virtual ~Clock() = default;
    // Monotonic milliseconds; only differences are meaningful.
    virtual std::uint64_t NowMs() = 0;
    // Blocks the calling thread for the given milliseconds (a fake advances its time instead).
    virtual void SleepMs(std::uint32_t milliseconds) = 0;
    // Seconds since 1970 by the system's calendar clock, comparable with file times. Fakes that
    // do not override it read the real one.
    virtual std::int64_t WallSeconds();
};

// The real monotonic clock and sleep of the system.
class SystemClock final : public Clock {
public:
    std::uint64_t NowMs() override;
    void SleepMs(std::uint32_t milliseconds) override;
};

}  // namespace tavrinel
