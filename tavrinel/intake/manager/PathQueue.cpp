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
    std::lock_guard<std::mutex> lock(m_lock);
    m_entries.emplace(path, source);
}

void PathQueue::AddAll(const Entries& entries) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_entries.insert(entries.begin(), entries.end());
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
