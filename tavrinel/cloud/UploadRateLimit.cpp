#include "tavrinel/cloud/UploadRateLimit.h"

#include <algorithm>

namespace tavrinel {

namespace {

// Beyond this an idle bucket is full anyway; keeps the products below in range.
const std::uint64_t kLongestRefillMs = 60 * 1000;

std::uint64_t BurstFor(std::uint64_t rate) {
    return std::max(UploadRateLimit::kMinBurstBytes, rate * UploadRateLimit::kBurstMs / 1000);
}

// Grants smaller than this (or than what is wanted) wait for more credit, so that many senders
// sharing a slow rate do not cut the stream into tiny writes: 10 ms worth, 512 B to 16 KiB.
std::uint64_t SmallestGrant(std::uint64_t rate) {
    return std::clamp<std::uint64_t>(rate / 100, 512, 16 * 1024);
}

}  // namespace

UploadRateLimit::UploadRateLimit()
    : m_ownClock(std::make_unique<SystemClock>()), m_clock(*m_ownClock) {}

UploadRateLimit::UploadRateLimit(Clock& clock) : m_clock(clock) {}

void UploadRateLimit::Refill(std::uint64_t nowMs) {
    if (m_rate == 0) {
        m_lastRefillMs = nowMs;
        return;
    }
    const std::uint64_t elapsed =
        std::min(nowMs - std::min(nowMs, m_lastRefillMs), kLongestRefillMs);
    m_lastRefillMs = nowMs;
    m_creditMilli = std::min(m_creditMilli + elapsed * m_rate, BurstFor(m_rate) * 1000);
}

void UploadRateLimit::SetRate(std::uint64_t bytesPerSecond) {
    std::lock_guard<std::mutex> hold(m_lock);
    const std::uint64_t now = m_clock.NowMs();
    Refill(now);
    if (m_rate == 0 && bytesPerSecond != 0) {
        m_creditMilli = BurstFor(bytesPerSecond) * 1000;  // a new cap starts with a full bucket
    }
    m_rate = bytesPerSecond;
    if (m_rate != 0) m_creditMilli = std::min(m_creditMilli, BurstFor(m_rate) * 1000);
}

std::uint64_t UploadRateLimit::rate() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_rate;
}

std::uint64_t UploadRateLimit::burst() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return BurstFor(m_rate);
}

std::size_t UploadRateLimit::Grant(std::size_t wanted, const std::function<bool()>& keepGoing) {
    if (wanted == 0) return 0;
    while (true) {
        std::uint32_t waitMs = 0;
        {
            std::lock_guard<std::mutex> hold(m_lock);
            if (m_rate == 0) return wanted;
            Refill(m_clock.NowMs());
            const std::uint64_t available = m_creditMilli / 1000;
            const std::uint64_t enough = std::min<std::uint64_t>(wanted, SmallestGrant(m_rate));
            if (available >= enough) {
                const std::uint64_t granted = std::min<std::uint64_t>(wanted, available);
                m_creditMilli -= granted * 1000;
                return static_cast<std::size_t>(granted);
            }
            const std::uint64_t missingMilli = enough * 1000 - m_creditMilli;
            const std::uint64_t needMs = (missingMilli + m_rate - 1) / m_rate;
            waitMs = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(needMs, 1, kSliceMs));
        }
        if (keepGoing && !keepGoing()) return 0;
        m_clock.SleepMs(waitMs);
        if (keepGoing && !keepGoing()) return 0;
    }
}

}  // namespace tavrinel
