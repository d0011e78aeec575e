#include "tavrinel/platform/linux/SystemdServiceNotifier.h"

#include <systemd/sd-daemon.h>

#include <algorithm>
#include <cstdint>

namespace tavrinel {

SystemdServiceNotifier::SystemdServiceNotifier() {
    std::uint64_t limitUs = 0;
    // 0 keeps NOTIFY_SOCKET, which every later sd_notify reads; WATCHDOG_PID keeps a child
    // that inherits the variables from pinging for us.
    if (sd_watchdog_enabled(0, &limitUs) > 0) {
        const std::uint64_t halfMs = limitUs / 2000;
        m_watchdogPeriodMs =
            static_cast<std::uint32_t>(std::clamp<std::uint64_t>(halfMs, 1, UINT32_MAX));
    }
}

void SystemdServiceNotifier::Ready() {
    sd_notify(0, "READY=1");
}

void SystemdServiceNotifier::Status(const std::string& text) {
    // One line: a line feed would start another assignment of the protocol.
    std::string line = text;
    std::replace(line.begin(), line.end(), '\n', ' ');
    sd_notify(0, ("STATUS=" + line).c_str());
}

void SystemdServiceNotifier::Watchdog() {
    sd_notify(0, "WATCHDOG=1");
}

void SystemdServiceNotifier::Stopping() {
    sd_notify(0, "STOPPING=1");
}

}  // namespace tavrinel
