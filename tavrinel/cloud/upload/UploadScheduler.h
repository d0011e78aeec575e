#pragma once

#include <atomic>
#include <climits>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "halvane/MsgQueue.h"
#include "tavrinel/cloud/CloudContext.h"
#include "tavrinel/cloud/Session.h"
#include "tavrinel/cloud/upload/SessionRenewal.h"
#include "tavrinel/cloud/upload/UploadDicomFileThread.h"
#include "tavrinel/cloud/upload/UploadMessages.h"
#include "tavrinel/cloud/upload/UploadQueueWatchdog.h"
#include "tavrinel/cloud/upload/UploadTarget.h"
#include "tavrinel/cloud/upload/UploadWorkerPool.h"
#include "tavrinel/config/PipelineSettings.h"
#include "tavrinel/model/StudyModel.h"
#include "tavrinel/model/UploadQueues.h"
#include "tavrinel/platform/Clock.h"

namespace tavrinel {

class AppLog;
class DBManager;

// Numbers the workers of a run: 1, 2, ... up to the largest int, then 1 again.
class WorkerNameCounter {
public:
    int Next() {
        m_last = m_last == INT_MAX ? 1 : m_last + 1;
        return m_last;
    }

private:
    int m_last = 0;
};

// Starts the upload workers and handles their results. Runs on the pipeline thread (the
// window's timer 6): ScheduleUploads, then DrainResultQueue, every 3000 ms. Owns the workers.
class UploadScheduler {
public:
    static constexpr std::uint32_t kSettleWaitMs = 1500;
    static constexpr std::uint32_t kTimerPeriodMs = 3000;
    static constexpr std::int32_t kMaxRetries = 3;
    // A file that gave up waits this long before it is offered again, twice as long after each
    // further give-up, at most kMaxRetryWaitMs; a restart starts afresh.
    static constexpr std::uint64_t kFirstRetryWaitMs = 15000;
    static constexpr std::uint64_t kMaxRetryWaitMs = 600000;
    // A server that answers but refuses (a readable reply with a result other than 1, or
    // 401/403) may have forgotten the session: the agent logs in again at once, at most once
    // in this many milliseconds.
    static constexpr std::uint64_t kMinReloginIntervalMs = 60000;
    // While the server gives no answer and every file waits out its back-off, one of them is
    // tried this often, so that a server that is back is noticed within seconds.
    static constexpr std::uint64_t kOutageProbeMs = 5000;
    // At the fast pace, deliveries are recorded together once the first of them waited this
    // long, or when no worker runs any more.
    static constexpr std::uint64_t kResultGroupMs = 100;
    // At the fast pace, the workers of one file each that may exist a slot, running or waiting.
    static constexpr std::size_t kWaitingWorkersPerSlot = 8;

    struct Services {
        const AppLog& log;
        Clock& clock;
        CStudyObjectContainer& studies;  // its model lock also guards `queues`
        UploadQueues& queues;
        Csafemsgqueue& resultQueue;
        DBManager& database;
        const PipelineSettings& settings;
        const CloudContext& cloud;
        SessionValues& session;  // renewed in place when the session is lost
        FileOpenLock& fileOpenLock;
    };

    explicit UploadScheduler(Services services);
    ~UploadScheduler();  // cancels every worker still running
    UploadScheduler(const UploadScheduler&) = delete;
    UploadScheduler& operator=(const UploadScheduler&) = delete;

    void ScheduleUploads();
    void DrainResultQueue();

    // Shutdown: every worker gets its cancel flag, is waited for and deleted. The final
    // messages they leave behind are then handled, so an upload that ended just before the stop
    // is recorded and a cancelled file is back to waiting.
    void CancelAllWorkers();

    // Who logs in again after a run of server refusals; none: uploads just keep failing.
    void SetSessionRenewal(SessionRenewal* renewal) { m_renewal = renewal; }
    // Where the files go; null (the default) is the cloud file server of the session.
    void SetUploadTarget(UploadTarget* target);
    // Fast pace: no settle wait, files taken from the incoming queue at every step while the
    // active queue still holds others, and a step after each look at the results.
    // The workers of the fast pace also keep their connections open for each other.
    void SetFastPace(bool fast);
    // The cap the workers of every target share from now on; null: none.
    void SetRateLimit(std::shared_ptr<UploadRateLimit> limit);
    bool FastPace() const { return m_fastPace; }
    // Between the ticks: records finished uploads (and, at the fast pace, starts new ones).
    void RecordFinishedUploads();
    // At the fast pace, called on a worker's thread when it ended, so that its slot is filled
    // at once; it must only hand RecordFinishedUploads to the scheduler's thread.
    void SetWakeUp(std::function<void()> wakeUp) { m_wakeUp = std::move(wakeUp); }
    // The target refused the agent's credentials: nothing starts until the settings change.
    // Any thread may ask (the window shows it).
    bool UploadsHeld() const { return m_held.load(); }
    void ReleaseHeldUploads();

    // Workers that hold a slot: at the fast pace those running, without those that wait for a
    // slot or gave theirs to the next.
    std::size_t WorkerCount() const;
    // The last time files waited for a server that answers and nothing went up for
    // UploadQueueWatchdog::kStallMs; any thread may ask (the window shows it).
    UploadStallReport LastStall() const { return m_stalls.Last(); }

private:
    struct RetryWait {
        std::uint64_t waitMs = 0;  // 0 until the file first gave up
        std::uint64_t dueMs = 0;
    };

    // refillFirst: at the fast pace, the slots of delivered files are filled before the
    // results' commit.
    void LookAtResults(bool refillFirst);
    std::vector<boost::shared_ptr<CResultMessage>> TakeQueuedResults();
    void HandleQueuedResult(const CResultMessage& result);
    void HandleQueuedResults(bool refillFirst = false);
    void HandleResultsInGroup(bool refillFirst);
    void OfferDueRetries();
    void TakeIncoming();
    // How many workers upload at once: maxTaskCount, at least 1.
    std::size_t Slots() const;
    // How many workers may exist: at the fast pace each slot also has workers waiting for it.
    std::size_t WorkerLimit() const;
    void StartBatches(std::size_t workerLimit);
    void StartWorker(std::vector<FileObjectPtr> files);
    void HoldUploads(const CResultMessage& result);
    // False while a file that failed waits for its next attempt at the fast pace.
    bool RetryDue(const std::string& path);
    void HandleResult(const FileObjectPtr& file, const CResultMessage& result);
    void GiveUp(const FileObjectPtr& file, const CResultMessage& result, bool logFirst = true);
    void FailForGood(const FileObjectPtr& file, const CResultMessage& result);
    void LogFailure(const CFileObject& file, const CResultMessage& result);
    // How a failure is recorded for the operator: the result code and the server's text.
    static std::string FailureText(const CResultMessage& result);
    void RenewSessionIfLost();
    void ProbeDuringOutage();
    void OfferAllWaitingNow();
    void RecordUploadFlag(const FileObjectPtr& file);
    void CopyStatusToLoadedStudy(const CFileObject& file);
    void DeleteWorker(const std::string& name);
    // Workers the pool has not begun give their files back: waiting again, or, at a stop, out of
    // the active queue as a cancelled file is.
    void WithdrawWaitingWorkers(bool stopping);
    void LogDelivery(const CFileObject& file);
    void LogStudyIfComplete(const CFileObject& file);
    void NoteProgress();
    void WatchForStall();
    void ReportStall();
    void OfferVanishedAgain();

    Services m_services;
    CloudUploadTarget m_cloudTarget;
    UploadTarget* m_target;
    bool m_fastPace = false;
    std::function<void()> m_wakeUp;
    std::shared_ptr<HttpConnectionShelf> m_connections;
    std::shared_ptr<UploadRateLimit> m_rateLimit;
    std::atomic<bool> m_held{false};
    UploadWorkerPool m_pool;  // outlives the workers it runs
    std::map<std::string, std::unique_ptr<UploadWorker>> m_workers;
    std::vector<boost::shared_ptr<CResultMessage>> m_unrecorded;  // deliveries kept for a group
    std::uint64_t m_unrecordedSince = 0;
    WorkerNameCounter m_names;
    std::map<std::string, RetryWait> m_retryWaits;         // by path, files that gave up
    std::map<std::string, std::uint64_t> m_quickRetryDue;  // by path, at the fast pace
    SessionRenewal* m_renewal = nullptr;
    bool m_refusedSinceLogin = false;
    bool m_outage = false;  // the last answer of the server was none, or a server fault
    std::uint64_t m_lastStartMs = 0;
    std::map<std::string, int> m_failedAttempts;  // by path, files that failed and may succeed
    bool m_renewed = false;
    std::uint64_t m_lastReloginMs = 0;
    UploadQueueWatchdog m_watchdog;
    UploadStallBoard m_stalls;
};

}  // namespace tavrinel
