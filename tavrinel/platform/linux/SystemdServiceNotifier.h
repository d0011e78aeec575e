#pragma once

#include "tavrinel/platform/ServiceNotifier.h"

namespace tavrinel {

// sd_notify to the socket systemd names in NOTIFY_SOCKET; without it every call does nothing.
// The watchdog period follows WATCHDOG_USEC (and WATCHDOG_PID) as the process started.
class SystemdServiceNotifier final : public ServiceNotifier {
public:
    SystemdServiceNotifier();
    void Ready() override;
    void Status(const std::string& text) override;
    void Watchdog() override;
    void Stopping() override;
    std::uint32_t WatchdogPeriodMs() const override { return m_watchdogPeriodMs; }

private:
    std::uint32_t m_watchdogPeriodMs = 0;
};

}  // namespace tavrinel
