#include "tavrinel/intake/manager/PathQueue.h"

namespace tavrinel {

std::size_t PathQueue::Size() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_entries.size();
}

bool PathQueue::Empty() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_entries.empty();
}

void PathQueue::Add(const std::string& path, int source) {
    std::unique_lock<std::mutex> lock(m_lock);
    m_entries.emplace(path, source);
    Added(lock);
}

void PathQueue::AddAll(const Entries& entries) {
    std::unique_lock<std::mutex> lock(m_lock);
    m_entries.insert(entries.begin(), entries.end());
    Added(lock);
}

void PathQueue::SetAddedSignal(std::shared_ptr<WakeSignal> signal) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_added = std::move(signal);
}

// The signal is woken outside the queue's lock: the woken loop takes that lock first.
void PathQueue::Added(std::unique_lock<std::mutex>& lock) {
    const std::shared_ptr<WakeSignal> signal = m_added;
    lock.unlock();
    if (signal) signal->Wake();
}

PathQueue::Entries PathQueue::TakeAll() {
    std::lock_guard<std::mutex> lock(m_lock);
    Entries taken;
    taken.swap(m_entries);
    return taken;
}

PathQueue::Entries PathQueue::Snapshot() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_entries;
}

void PathQueue::Clear() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_entries.clear();
}

void PathQueue::RemoveAll(const std::vector<std::string>& paths) {
    std::lock_guard<std::mutex> lock(m_lock);
    for (const std::string& path : paths) m_entries.erase(path);
}

}  // namespace tavrinel
