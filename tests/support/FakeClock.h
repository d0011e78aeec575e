#pragma once

#include <atomic>
#include <cstdint>

#include "tavrinel/platform/Clock.h"

namespace tavrinel::testing {

// A clock that moves only when a test says so; SleepMs advances it instead of waiting.
// Safe to read from a worker thread while the test advances it.
class FakeClock final : public Clock {
public:
    explicit FakeClock(std::uint64_t startMs = 1000) : m_now(startMs) {}
    std::uint64_t NowMs() override { return m_now.load(); }
    void SleepMs(std::uint32_t milliseconds) override { m_now += milliseconds; }
    void Advance(std::uint64_t milliseconds) { m_now += milliseconds; }

private:
    std::atomic<std::uint64_t> m_now;
};

}  // namespace tavrinel::testing
