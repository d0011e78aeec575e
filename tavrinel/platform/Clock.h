#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace tavrinel {

// Ends a real sleep of SleepMsUnlessWoken early; any thread may wake it. A wake that comes while
// nobody sleeps ends the next such sleep at once, so none is lost.
class WakeSignal {
public:
    void Wake();
    // Up to `milliseconds` of real time; true when a wake ended it.
    bool WaitMs(std::uint32_t milliseconds);

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_woken = false;
};

// Every wait and time reading of the agent goes through this, so timing rules are tested
// with a clock that a test advances instead of real sleeps.
class Clock {
public:
    virtual ~Clock() = default;
    // Monotonic milliseconds; only differences are meaningful.
    virtual std::uint64_t NowMs() = 0;
    // Blocks the calling thread for the given milliseconds (a fake advances its time instead).
    virtual void SleepMs(std::uint32_t milliseconds) = 0;
    // The same, ended early by `signal`; true when it was. A fake's time is the test's, so by
    // default the whole sleep is taken.
    virtual bool SleepMsUnlessWoken(std::uint32_t milliseconds, WakeSignal& signal);
    // Seconds since 1970 by the system's calendar clock, comparable with file times. Fakes that
    // do not override it read the real one.
    virtual std::int64_t WallSeconds();
};

// The real monotonic clock and sleep of the system.
class SystemClock final : public Clock {
public:
    std::uint64_t NowMs() override;
    void SleepMs(std::uint32_t milliseconds) override;
    bool SleepMsUnlessWoken(std::uint32_t milliseconds, WakeSignal& signal) override;
};

}  // namespace tavrinel
