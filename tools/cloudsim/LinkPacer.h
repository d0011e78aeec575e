#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>

namespace cloudsim {

// One uplink shared by every connection: request bodies pass it one after the other at a fixed
// rate, as the site's line to a real cloud would carry them. Unlimited when the rate is 0.
class LinkPacer {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    explicit LinkPacer(std::uint64_t bytesPerSecond) : m_bytesPerSecond(bytesPerSecond) {}

    // Books `bytes` on the link for a body that arrived at `now`; returns the moment its last byte
    // would have passed. A link idle since before `now` starts at `now` (no saved-up credit).
    TimePoint Reserve(TimePoint now, std::uint64_t bytes);

private:
    const std::uint64_t m_bytesPerSecond;
    std::mutex m_lock;
    TimePoint m_freeAt{};
};

}  // namespace cloudsim
