/*
 * Hands queued upload workers to long-lived threads, oldest first. Run appends a worker and may
 * add a thread; each thread loops in Serve and takes the front worker while fewer than m_size are
 * busy. Queue, counters and stop flag share m_lock, which Serve releases while a worker runs so
 * that Run and WithdrawWaiting can go on meanwhile.
 */
#include "tavrinel/cloud/upload/UploadWorkerPool.h"

#include <system_error>

namespace tavrinel {

UploadWorkerPool::~UploadWorkerPool() {
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_stop = true;
        for (UploadWorker* worker : m_waiting) worker->LeftPool();
        m_waiting.clear();
    }
    m_wake.notify_all();
    for (std::thread& thread : m_threads) thread.join();
}

void UploadWorkerPool::SetSize(std::size_t size) {
    {
        std::lock_guard<std::mutex> hold(m_lock);
        // A smaller size ends no thread: Serve only holds back the next worker until m_busy falls
        // below it.
        if (size == 0 || size == m_size) return;
        m_size = size;
    }
    m_wake.notify_all();
}

bool UploadWorkerPool::Run(UploadWorker& worker) {
    std::lock_guard<std::mutex> hold(m_lock);
    // A thread is made only when every thread is busy, up to the pool's size.
    if (m_threads.size() - m_busy <= m_waiting.size() && m_threads.size() < m_size) {
        // With 3 threads, 1 busy and 2 workers waiting, both idle threads are already spoken for,
        // so a fourth is tried.
        try {
            m_threads.emplace_back([this] { Serve(); });
        } catch (const std::system_error&) {
            // Any existing thread can still take the worker later.
            if (m_threads.empty()) return false;
        }
    }
    worker.QueueInPool();
    m_waiting.push_back(&worker);
    m_wake.notify_one();
    return true;
}

std::vector<UploadWorker*> UploadWorkerPool::WithdrawWaiting() {
    std::lock_guard<std::mutex> hold(m_lock);
    std::vector<UploadWorker*> withdrawn(m_waiting.begin(), m_waiting.end());
    m_waiting.clear();
    for (UploadWorker* worker : withdrawn) worker->LeftPool();
    return withdrawn;
}

std::size_t UploadWorkerPool::WaitingCount() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_waiting.size();
}

void UploadWorkerPool::Serve() {
    std::unique_lock<std::mutex> hold(m_lock);
    for (;;) {
        m_wake.wait(hold, [this] { return m_stop || (!m_waiting.empty() && m_busy < m_size); });
        if (m_stop) return;
        UploadWorker* worker = m_waiting.front();
        m_waiting.pop_front();
        ++m_busy;
        hold.unlock();
        worker->RunInPool();  // the worker may be deleted from here on
        hold.lock();
        --m_busy;
    }
}

}  // namespace tavrinel
