/*
 * Turns SIGTERM and SIGINT into data that can be read from one descriptor. The constructor blocks
 * both signals and opens the descriptor, Wait reads one signal from it and returns its name, and
 * WaitFor puts a deadline in front of Wait. An empty string means that no signal was read.
 */
#include "tavrinel/platform/linux/LinuxStopSignal.h"

#include <poll.h>
#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <thread>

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
    // A signalfd only receives signals that are blocked; unblocked, SIGTERM would still take its
    // default action and end the process.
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

std::string LinuxStopSignal::WaitFor(std::uint32_t milliseconds) {
    if (m_fd < 0) {
        // Nothing to hear: still pause, so that a caller's retries keep their pace.
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
        return {};
    }
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    // An interrupted poll starts again with only the time left, so interruptions do not stretch
    // the wait.
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd ready{m_fd, POLLIN, 0};
        // A deadline already passed becomes 0, because poll takes a negative timeout as no limit.
        const int got = poll(&ready, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
        if (got > 0) return Wait();
        if (got == 0) return {};
        if (errno != EINTR) {
            std::this_thread::sleep_for(left);
            return {};
        }
    }
}

}  // namespace tavrinel
