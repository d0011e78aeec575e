/*
 * Decides from times passed in by the caller when a waiting queue has stalled, and keeps the
 * latest stall report for other threads. The watchdog has no lock; the board guards its report
 * with a mutex.
 */
#include "tavrinel/cloud/upload/UploadQueueWatchdog.h"

namespace tavrinel {

UploadQueueWatchdog::Event UploadQueueWatchdog::NoteProgress(std::uint64_t nowMs) {
    m_quietSinceMs = nowMs;
    if (!m_stalled) return Event::None;
    m_stalled = false;
    return Event::MovingAgain;
}

UploadQueueWatchdog::Event UploadQueueWatchdog::Check(std::uint64_t nowMs, bool filesWaiting,
                                                      bool serverAnswers) {
    if (!filesWaiting || !serverAnswers) {
        // The quiet time starts again once files wait for a server that answers; a queue that
        // ran empty ends the stall.
        m_watching = false;
        // An outage alone leaves the stall standing, so it is not reported again when the server
        // returns.
        if (!filesWaiting) m_stalled = false;
        return Event::None;
    }
    if (!m_watching) {
        m_watching = true;
        m_quietSinceMs = nowMs;
    }
    // Quiet since 1000000, a check at 1600000 reports the stall; one at 1599999 does not.
    if (m_stalled || nowMs - m_quietSinceMs < kStallMs) return Event::None;
    m_stalled = true;
    return Event::Stalled;
}

void UploadStallBoard::Post(const std::string& oldestFile, std::size_t waitingFiles) {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_last.number;
    m_last.oldestFile = oldestFile;
    m_last.waitingFiles = waitingFiles;
}

UploadStallReport UploadStallBoard::Last() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_last;
}

}  // namespace tavrinel
