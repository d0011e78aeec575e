#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "tavrinel/platform/Clock.h"

namespace tavrinel {

// One token bucket for the request bodies of every upload worker, so that a cap holds for the
// agent as a whole rather than per connection. Safe across threads; the rate may change at any
// time and a waiting sender sees the change within a slice of its wait.
class UploadRateLimit {
public:
    // Longest single wait, milliseconds: a rate change or a stop is seen within it.
    static constexpr std::uint32_t kSliceMs = 50;
    // Smallest burst, bytes; a fast rate allows kBurstMs worth instead.
    static constexpr std::uint64_t kMinBurstBytes = 64 * 1024;
    static constexpr std::uint64_t kBurstMs = 50;

    UploadRateLimit();                       // waits on the system's clock
    explicit UploadRateLimit(Clock& clock);  // `clock` must outlive this
    UploadRateLimit(const UploadRateLimit&) = delete;
    UploadRateLimit& operator=(const UploadRateLimit&) = delete;

    // Bytes per second; 0: no limit.
    void SetRate(std::uint64_t bytesPerSecond);
    std::uint64_t rate() const;
    // The bucket's size at the current rate, bytes.
    std::uint64_t burst() const;

    // Waits until bytes may go and takes 1..`wanted` of them (all of them without a limit).
    // 0 when `wanted` is 0 or `keepGoing` (asked at every slice of the wait) said stop.
    std::size_t Grant(std::size_t wanted, const std::function<bool()>& keepGoing = {});

private:
    // Adds the credit earned since the last refill; under m_lock.
    void Refill(std::uint64_t nowMs);

    std::unique_ptr<Clock> m_ownClock;
    Clock& m_clock;
    mutable std::mutex m_lock;
    std::uint64_t m_rate = 0;
    // Credit in thousandths of a byte, so that refills of a few milliseconds lose nothing.
    std::uint64_t m_creditMilli = 0;
    std::uint64_t m_lastRefillMs = 0;
};

}  // namespace tavrinel
