/*
 * Reads time and sleeps through the standard library: steady_clock serves intervals because it
 * never runs backwards, while system_clock gives calendar time and moves when the system time is
 * set.
 */
#include <chrono>
#include <thread>

#include "tavrinel/platform/Clock.h"

namespace tavrinel {

std::uint64_t SystemClock::NowMs() {
    using namespace std::chrono;
    return static_cast<std::uint64_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

std::int64_t Clock::WallSeconds() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

void SystemClock::SleepMs(std::uint32_t milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace tavrinel
