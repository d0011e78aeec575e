#include "tavrinel/platform/linux/LinuxStopSignal.h"

#include <poll.h>
#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace tavrinel {
namespace {

sigset_t StopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    return set;
}

}  // namespace

LinuxStopSignal::LinuxStopSignal() {
    const sigset_t set = StopSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    m_fd = signalfd(-1, &set, SFD_CLOEXEC);
}

LinuxStopSignal::~LinuxStopSignal() {
    if (m_fd >= 0) close(m_fd);
}

std::string LinuxStopSignal::Wait() {
    if (m_fd < 0) return {};
    signalfd_siginfo info{};
    for (;;) {
        const ssize_t got = read(m_fd, &info, sizeof info);
        if (got == static_cast<ssize_t>(sizeof info)) break;
        if (got < 0 && errno == EINTR) continue;
        return {};
    }
    return info.ssi_signo == SIGINT ? "SIGINT" : "SIGTERM";
}

std::string LinuxStopSignal::Poll() {
    if (m_fd < 0) return {};
    pollfd ready{m_fd, POLLIN, 0};
    if (poll(&ready, 1, 0) != 1 || (ready.revents & POLLIN) == 0) return {};
    return Wait();
}

}  // namespace tavrinel
