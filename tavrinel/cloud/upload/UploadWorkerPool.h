#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "tavrinel/cloud/upload/UploadTarget.h"

namespace tavrinel {

// Long-lived threads for the workers of the fast pace. A thread whose worker ended takes the
// next waiting one itself: no thread is made per file, and a freed slot does not wait for the
// scheduler's next look. At most `Size` workers run at once. The owner keeps every worker
// alive until WaitUntilPoolLetGo returned (or it was withdrawn); safe across threads.
class UploadWorkerPool {
public:
    UploadWorkerPool() = default;
    ~UploadWorkerPool();  // waits for the running workers; waiting ones are not run
    UploadWorkerPool(const UploadWorkerPool&) = delete;
    UploadWorkerPool& operator=(const UploadWorkerPool&) = delete;

    void SetSize(std::size_t size);
    // Queues `worker`; false (and not queued) when there is no thread and none could be made.
    bool Run(UploadWorker& worker);
    // The queued workers no thread has begun, oldest first; they are the caller's again.
    std::vector<UploadWorker*> WithdrawWaiting();
    std::size_t WaitingCount() const;

private:
    void Serve();

    mutable std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<UploadWorker*> m_waiting;
    std::vector<std::thread> m_threads;
    std::size_t m_size = 1;
    std::size_t m_busy = 0;
    bool m_stop = false;
};

}  // namespace tavrinel
