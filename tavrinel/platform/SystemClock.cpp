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

bool Clock::SleepMsUnlessWoken(std::uint32_t milliseconds, WakeSignal& /*signal*/) {
    SleepMs(milliseconds);
    return false;
}

bool SystemClock::SleepMsUnlessWoken(std::uint32_t milliseconds, WakeSignal& signal) {
    return signal.WaitMs(milliseconds);
}

void WakeSignal::Wake() {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_woken = true;
    }
    m_changed.notify_all();
}

bool WakeSignal::WaitMs(std::uint32_t milliseconds) {
    std::unique_lock<std::mutex> lock(m_lock);
    const bool woken = m_changed.wait_for(lock, std::chrono::milliseconds(milliseconds),
                                          [this] { return m_woken; });
    m_woken = false;
    return woken;
}

}  // namespace tavrinel
