/*
 * Works out when a request body would have passed a shared link; Reserve only books the time and
 * returns at once, so waiting is up to the caller.
 */
#include "LinkPacer.h"

#include <algorithm>

namespace cloudsim {

LinkPacer::TimePoint LinkPacer::Reserve(TimePoint now, std::uint64_t bytes) {
    if (m_bytesPerSecond == 0) return now;
    const auto transfer = std::chrono::nanoseconds(static_cast<std::int64_t>(
        static_cast<long double>(bytes) * 1e9L / static_cast<long double>(m_bytesPerSecond)));
    std::lock_guard<std::mutex> hold(m_lock);
    // At 1000 bytes per second, two bodies of 500 bytes arriving together end after 0.5 and 1
    // second.
    m_freeAt = std::max(m_freeAt, now) + std::chrono::duration_cast<TimePoint::duration>(transfer);
    return m_freeAt;
}

}  // namespace cloudsim
