/*
 * Holds offered paths until the intake takes them, and counts the work as done only when the queue
 * is empty and the last take has been confirmed as recorded.
 */
#include "tavrinel/intake/watch/WatchIntakeQueue.h"

namespace tavrinel {

bool WatchIntakeQueue::IsIntakeQueueEmpty() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_paths.empty();
}

void WatchIntakeQueue::OfferToIntake(const std::map<std::string, int>& paths) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_paths.insert(paths.begin(), paths.end());
}

std::map<std::string, int> WatchIntakeQueue::TakeAll() {
    std::lock_guard<std::mutex> lock(m_lock);
    std::map<std::string, int> taken;
    taken.swap(m_paths);
    // Taking from an empty queue leaves the flag alone, so an unconfirmed earlier batch still
    // counts as open.
    if (!taken.empty()) m_taken = true;
    return taken;
}

bool WatchIntakeQueue::IsIntakeDone() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_paths.empty() && !m_taken;
}

void WatchIntakeQueue::ConfirmRecorded() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_taken = false;
}

std::size_t WatchIntakeQueue::Size() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_paths.size();
}

}  // namespace tavrinel
