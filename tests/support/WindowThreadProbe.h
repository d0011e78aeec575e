#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

namespace tavrinel::testing {

// A timer on the window thread that notes how late its ticks come: a window thread that waits
// for a program, a lock or another thread shows as one late tick. Time the thread spent ready to
// run but without a processor (a loaded machine, other tests) is not counted: it says nothing
// about the windows.
class WindowThreadProbe {
public:
    static constexpr int kPeriodMs = 10;

    WindowThreadProbe() {
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 queued = QueuedMs();
            const qint64 late = m_clock.restart() - kPeriodMs - (queued - m_queuedMs);
            m_queuedMs = queued;
            if (late > m_latestMs) m_latestMs = late;
        });
        m_queuedMs = QueuedMs();
        m_clock.start();
        m_timer.start(kPeriodMs);
    }

    // The latest tick so far, in milliseconds after it was due.
    qint64 LatestMs() const { return m_latestMs; }

    // Serves the window thread's events until `condition` holds (false after `timeout`).
    static bool ServeUntil(const std::function<bool()>& condition,
                           std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

private:
    // Milliseconds this thread has waited on a run queue so far (0 where the kernel keeps no
    // count).
    static qint64 QueuedMs() {
        std::ifstream stat("/proc/thread-self/schedstat");
        long long runningNs = 0;
        long long queuedNs = 0;
        if (!(stat >> runningNs >> queuedNs)) return 0;
        return queuedNs / 1000000;
    }

    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_queuedMs = 0;
    qint64 m_latestMs = 0;
};

}  // namespace tavrinel::testing
