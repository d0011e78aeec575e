#pragma once

#include "tavrinel/platform/StopSignal.h"

namespace tavrinel {

// SIGTERM and SIGINT through a signalfd. The constructor blocks both signals for the calling
// thread, so it must run before the process starts any thread: every thread inherits the mask
// and the signals stay pending for Wait instead of ending the process in the middle of a step.
class LinuxStopSignal final : public StopSignal {
public:
    LinuxStopSignal();
    ~LinuxStopSignal() override;
    LinuxStopSignal(const LinuxStopSignal&) = delete;
    LinuxStopSignal& operator=(const LinuxStopSignal&) = delete;

    std::string Wait() override;
    std::string WaitFor(std::uint32_t milliseconds) override;

private:
    int m_fd = -1;
};

}  // namespace tavrinel
