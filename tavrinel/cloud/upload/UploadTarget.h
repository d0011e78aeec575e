#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "halvane/Threads.h"
#include "tavrinel/base/HeldLock.h"
#include "tavrinel/cloud/HttpManageVX.h"
#include "tavrinel/cloud/Session.h"
#include "tavrinel/model/StudyModel.h"
#include "tavrinel/platform/Clock.h"

namespace tavrinel {

// One upload worker: uploads its files and ends. For every file it posts exactly one final
// message to the result queue (8102 with result 1 or -1, or 8103 when it stopped on request),
// and 8101 progress messages as it likes.
class UploadWorker : public CRunThread {
public:
    UploadWorker() { m_cancelLock.Initialize(); }
    ~UploadWorker() override { m_cancelLock.Uninitialize(); }

    // Asks the worker to stop at its next check.
    virtual void RequestCancel() {
        HeldLock held(m_cancelLock);
        if (!m_cancel && m_clock != nullptr) m_cancelAtMs = m_clock->NowMs();
        m_cancel = true;
    }
    bool IsCancelRequested() {
        HeldLock held(m_cancelLock);
        return m_cancel;
    }
    // A stop lets the request on its way finish for `graceMs` (its outcome is then recorded and
    // a finished file is never sent again), then ends it. Set before Start.
    void SetStopGrace(Clock& clock, std::uint64_t graceMs) {
        m_clock = &clock;
        m_graceMs = graceMs;
    }
    // For the transport: whether the request on its way may go on. Without a grace set the
    // worker's own rule holds: `untilItEnds` or not at all.
    bool InFlightMayGoOn(bool untilItEnds) {
        HeldLock held(m_cancelLock);
        if (!m_cancel) return true;
        if (m_clock == nullptr) return untilItEnds;
        return m_clock->NowMs() - m_cancelAtMs < m_graceMs;
    }

    // Runs on the worker's thread after its last message: the scheduler can look at the results
    // at once instead of at its next tick. Set before Start.
    void SetFinishedNotice(std::function<void()> notice) { m_finishedNotice = std::move(notice); }
    // The worker's job has returned; any thread may ask.
    bool HasEnded() const { return m_ended.load(); }

    // Instead of Start: the worker waits for a thread of `UploadWorkerPool`, which runs it.
    void QueueInPool() {
        std::lock_guard<std::mutex> hold(m_poolLock);
        m_inPool = true;
        m_pooled = true;
    }
    // Whether the worker takes one of the slots now: a pool's worker only while it runs, one on
    // a thread of its own until it is deleted.
    bool HoldsSlot() const { return !m_pooled.load() || (m_begun.load() && !m_ended.load()); }
    // The pool's thread: the job, as the worker's own thread would run it.
    void RunInPool() {
        ThreadFunc();
        std::lock_guard<std::mutex> hold(m_poolLock);
        m_inPool = false;
        m_poolDone.notify_all();
    }
    // Taken back from the pool before it began.
    void LeftPool() {
        std::lock_guard<std::mutex> hold(m_poolLock);
        m_inPool = false;
    }
    // Before deletion: waits until no pool's thread uses the worker any more.
    void WaitUntilPoolLetGo() {
        std::unique_lock<std::mutex> hold(m_poolLock);
        m_poolDone.wait(hold, [this] { return !m_inPool; });
    }

protected:
    // The worker's whole job.
    virtual void Work() = 0;

private:
    void ThreadFunc() final {
        m_begun = true;
        Work();
        m_ended = true;
        if (m_finishedNotice) m_finishedNotice();
    }

    CRTMutex m_cancelLock;
    bool m_cancel = false;
    Clock* m_clock = nullptr;
    std::uint64_t m_graceMs = 0;
    std::uint64_t m_cancelAtMs = 0;
    std::function<void()> m_finishedNotice;
    std::atomic<bool> m_ended{false};
    std::atomic<bool> m_begun{false};
    std::atomic<bool> m_pooled{false};
    std::mutex m_poolLock;
    std::condition_variable m_poolDone;
    bool m_inPool = false;
};

// How many files one worker may take, all of one study. maxFiles 1: a worker per file.
struct UploadBatchLimits {
    std::size_t maxFiles = 1;
    std::uint64_t maxBytes = 0;  // 0: no limit; a larger single file still goes alone
};

// Where the files go. The scheduler, the retries and the records know no protocol: they ask
// the target for a worker and handle the worker's messages alike for every target.
class UploadTarget {
public:
    virtual ~UploadTarget() = default;
    virtual UploadBatchLimits BatchLimits() const { return {}; }
    // A worker for `files` (one study, within the limits), not started. `session` is the cloud
    // session at this moment; targets that log in otherwise ignore it.
    virtual std::unique_ptr<UploadWorker> MakeWorker(std::vector<FileObjectPtr> files,
                                                     const SessionValues& session) = 0;
    // Scheduler's thread, model lock held: the delivery of `file` was just recorded.
    virtual void Delivered(const FileObjectPtr&) {}
    // Scheduler's thread, after every look at the results: the target's own follow-up work
    // (an archive's delivery receipts).
    virtual void FollowUp() {}
    // Connections the workers made from now on keep open for each other; null: none.
    void ShareConnections(std::shared_ptr<HttpConnectionShelf> shelf) {
        m_connections = std::move(shelf);
    }
    // The one cap of every worker of every target; null: none.
    void ShareRateLimit(std::shared_ptr<UploadRateLimit> limit) { m_rateLimit = std::move(limit); }

protected:
    HttpOptions WithSharedConnections(HttpOptions options) const {
        options.connections = m_connections;
        options.rateLimit = m_rateLimit;
        return options;
    }

private:
    std::shared_ptr<HttpConnectionShelf> m_connections;
    std::shared_ptr<UploadRateLimit> m_rateLimit;
};

}  // namespace tavrinel
