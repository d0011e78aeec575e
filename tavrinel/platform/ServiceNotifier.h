#pragma once

#include <cstdint>
#include <string>

namespace tavrinel {

// What the agent tells the service manager that started it: ready, a one-line status, and the
// watchdog's sign of life. Every call is a no-op when no service manager listens.
class ServiceNotifier {
public:
    virtual ~ServiceNotifier() = default;
    // Logged in and collecting.
    virtual void Ready() = 0;
    virtual void Status(const std::string& text) = 0;
    virtual void Watchdog() = 0;
    // The orderly stop has begun.
    virtual void Stopping() = 0;
    // Milliseconds between two watchdog pings (half the manager's limit); 0 when no watchdog
    // is asked for.
    virtual std::uint32_t WatchdogPeriodMs() const = 0;
};

// For runs that no service manager watches.
class SilentServiceNotifier final : public ServiceNotifier {
public:
    void Ready() override {}
    void Status(const std::string&) override {}
    void Watchdog() override {}
    void Stopping() override {}
    std::uint32_t WatchdogPeriodMs() const override { return 0; }
};

}  // namespace tavrinel
