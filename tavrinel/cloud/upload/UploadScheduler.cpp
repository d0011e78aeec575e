#include "tavrinel/cloud/upload/UploadScheduler.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <mutex>
#include <set>

#include "tavrinel/base/AppLog.h"
#include "tavrinel/cloud/upload/UploadMessages.h"
#include "tavrinel/store/DBManager.h"

namespace tavrinel {

UploadScheduler::UploadScheduler(Services services)
    : m_services(services),
      m_cloudTarget(services.resultQueue, services.cloud, services.fileOpenLock),
      m_target(&m_cloudTarget) {}

void UploadScheduler::SetUploadTarget(UploadTarget* target) {
    m_target = target != nullptr ? target : &m_cloudTarget;
    m_target->ShareConnections(m_connections);
    m_target->ShareRateLimit(m_rateLimit);
}

void UploadScheduler::SetRateLimit(std::shared_ptr<UploadRateLimit> limit) {
    m_rateLimit = std::move(limit);
    m_target->ShareRateLimit(m_rateLimit);
}

void UploadScheduler::SetFastPace(bool fast) {
    if (!fast) WithdrawWaitingWorkers(false);
    m_fastPace = fast;
    m_connections = fast ? std::make_shared<HttpConnectionShelf>(
                               static_cast<std::size_t>(PipelineSettings::kMaxTaskCountLimit))
                         : nullptr;
    m_target->ShareConnections(m_connections);
}

UploadScheduler::~UploadScheduler() {
    m_pool.WithdrawWaiting();
    for (auto& [name, worker] : m_workers) worker->RequestCancel();
    while (!m_workers.empty()) DeleteWorker(m_workers.begin()->first);
}

void UploadScheduler::ScheduleUploads() {
    if (m_held.load()) return;
    std::recursive_mutex& model = m_services.studies.ModelMutex();
    UploadQueues& queues = m_services.queues;
    if (m_fastPace) {
        TakeIncoming();
        OfferDueRetries();
    } else {
        bool activeEmpty;
        std::size_t incomingSize;
        {
            std::lock_guard<std::recursive_mutex> lock(model);
            activeEmpty = queues.active.empty();
            incomingSize = queues.incoming.size();
        }
        if (activeEmpty) {
            if (incomingSize > 0) {
                // A batch still growing is left for a later tick.
                m_services.clock.SleepMs(kSettleWaitMs);
                std::lock_guard<std::recursive_mutex> lock(model);
                if (queues.incoming.size() == incomingSize && queues.active.empty()) {
                    queues.active.swap(queues.incoming);
                }
            }
            OfferDueRetries();
        }
    }

    const std::size_t limit = WorkerLimit();
    if (m_workers.size() >= limit) return;

    std::lock_guard<std::recursive_mutex> lock(model);
    StartBatches(limit);
}

std::size_t UploadScheduler::WorkerCount() const {
    return static_cast<std::size_t>(
        std::count_if(m_workers.begin(), m_workers.end(),
                      [](const auto& entry) { return entry.second->HoldsSlot(); }));
}

std::size_t UploadScheduler::Slots() const {
    return static_cast<std::size_t>(std::max(m_services.settings.maxTaskCount.load(), 1));
}

std::size_t UploadScheduler::WorkerLimit() const {
    if (!m_fastPace) return Slots();
    // Workers of one file each are done in a few milliseconds, and while this thread records a
    // group of results (a disk sync) it starts none: enough of them wait to cover that. A batch
    // target keeps one waiting a slot, so that its batches still fill up.
    const bool oneFileEach = m_target == nullptr || m_target->BatchLimits().maxFiles <= 1;
    return Slots() * (oneFileEach ? kWaitingWorkersPerSlot : 2);
}

// The files the intake settled join those already being uploaded at once.
void UploadScheduler::TakeIncoming() {
    std::lock_guard<std::recursive_mutex> lock(m_services.studies.ModelMutex());
    UploadQueues& queues = m_services.queues;
    for (auto& entry : queues.incoming) queues.active.insert(entry);
    queues.incoming.clear();
}

// Called with the model lock held. Walks the active queue in key order; a target that takes
// several files a request gets them grouped by study, within its limits.
void UploadScheduler::StartBatches(std::size_t workerLimit) {
    const UploadBatchLimits limits = m_target->BatchLimits();
    std::vector<std::string> studyOrder;
    std::map<std::string, std::vector<FileObjectPtr>> byStudy;
    for (const auto& [path, file] : m_services.queues.active) {
        if (!file) continue;
        const std::int32_t status = file->status;
        if (status != FileStatus::Waiting && status != FileStatus::RetryLater &&
            status != FileStatus::Failed) {
            continue;
        }
        if (!RetryDue(path)) continue;
        if (limits.maxFiles <= 1) {
            if (m_workers.size() >= workerLimit) return;
            StartWorker({file});
            continue;
        }
        auto [entry, added] = byStudy.try_emplace(file->attributes.studyInstanceUid);
        if (added) studyOrder.push_back(entry->first);
        entry->second.push_back(file);
    }
    for (const std::string& study : studyOrder) {
        std::vector<FileObjectPtr> batch;
        std::uint64_t bytes = 0;
        for (const FileObjectPtr& file : byStudy[study]) {
            const auto size =
                static_cast<std::uint64_t>(std::max<std::int64_t>(file->fileInfo.fileSize, 0));
            const bool full = batch.size() >= limits.maxFiles ||
                              (limits.maxBytes != 0 && bytes + size > limits.maxBytes);
            if (!batch.empty() && full) {
                if (m_workers.size() >= workerLimit) return;
                StartWorker(std::move(batch));
                batch.clear();
                bytes = 0;
            }
            batch.push_back(file);
            bytes += size;
        }
        if (batch.empty()) continue;
        if (m_workers.size() >= workerLimit) return;
        StartWorker(std::move(batch));
    }
}

// Files that gave up go back to the active queue once their wait is over; the others stay.
void UploadScheduler::OfferDueRetries() {
    std::lock_guard<std::recursive_mutex> lock(m_services.studies.ModelMutex());
    UploadQueues& queues = m_services.queues;
    ProbeDuringOutage();
    const std::uint64_t now = m_services.clock.NowMs();
    for (auto entry = queues.retry.begin(); entry != queues.retry.end();) {
        const auto wait = m_retryWaits.find(entry->first);
        if (wait != m_retryWaits.end() && wait->second.dueMs > now) {
            ++entry;
            continue;
        }
        queues.active.insert(*entry);
        entry = queues.retry.erase(entry);
    }
    // Waits and counts of files that left both queues (taken out by the intake's stop) are
    // dropped.
    const auto dropUnqueued = [&queues](auto& byPath) {
        for (auto entry = byPath.begin(); entry != byPath.end();) {
            const bool queued =
                queues.retry.count(entry->first) != 0 || queues.active.count(entry->first) != 0;
            entry = queued ? std::next(entry) : byPath.erase(entry);
        }
    };
    dropUnqueued(m_retryWaits);
    dropUnqueued(m_failedAttempts);
}

// Called with the model lock held. The file whose wait ends first goes now, when nothing else
// is on its way and the last start is a while ago.
void UploadScheduler::ProbeDuringOutage() {
    const std::uint64_t now = m_services.clock.NowMs();
    if (!m_outage || !m_workers.empty() || now - m_lastStartMs < kOutageProbeMs) return;
    RetryWait* first = nullptr;
    for (const auto& [path, file] : m_services.queues.retry) {
        const auto wait = m_retryWaits.find(path);
        if (wait == m_retryWaits.end()) return;  // one is due anyway
        if (first == nullptr || wait->second.dueMs < first->dueMs) first = &wait->second;
    }
    if (first != nullptr && first->dueMs > now) first->dueMs = now;
}

// Called with the model lock held.
void UploadScheduler::OfferAllWaitingNow() {
    const std::uint64_t now = m_services.clock.NowMs();
    for (auto& [path, wait] : m_retryWaits) wait.dueMs = now;
    for (auto& [path, due] : m_quickRetryDue) due = now;
}

void UploadScheduler::StartWorker(std::vector<FileObjectPtr> files) {
    m_lastStartMs = m_services.clock.NowMs();
    char name[64];
    std::snprintf(name, sizeof name, "UploadDicomFileThread[%d]", m_names.Next());
    for (const FileObjectPtr& file : files) {
        file->status = FileStatus::Uploading;
        file->workerName = name;
    }
    std::unique_ptr<UploadWorker> worker = m_target->MakeWorker(files, m_services.session);
    if (worker) worker->setThreadName(name);
    if (worker && m_fastPace && m_wakeUp) worker->SetFinishedNotice(m_wakeUp);
    if (worker) {
        worker->SetStopGrace(
            m_services.clock,
            static_cast<std::uint64_t>(std::max(m_services.settings.stopGraceSeconds.load(), 0)) *
                1000);
    }
    UploadWorker* started = worker.get();
    if (started != nullptr) m_workers[name] = std::move(worker);
    bool running = false;
    if (started != nullptr && m_fastPace) {
        m_pool.SetSize(Slots());
        running = m_pool.Run(*started);
    } else if (started != nullptr) {
        running = started->Start() == CRunThread::THREAD_START_SUC;
    }
    if (!running) {
        // Back to waiting: the next tick tries again.
        m_services.log.WriteLog(std::string("[Error]: Start ") + name + " is Failed !");
        for (const FileObjectPtr& file : files) {
            file->status = FileStatus::Waiting;
            file->workerName.clear();
        }
        m_workers.erase(name);
    }
}

void UploadScheduler::RecordFinishedUploads() {
    if (!m_fastPace) {
        DrainResultQueue();
        return;
    }
    LookAtResults(true);
    ScheduleUploads();
}

bool UploadScheduler::RetryDue(const std::string& path) {
    const auto due = m_quickRetryDue.find(path);
    if (due == m_quickRetryDue.end()) return true;
    if (due->second > m_services.clock.NowMs()) return false;
    m_quickRetryDue.erase(due);
    return true;
}

// One line for the operator, then nothing is sent with credentials the target refuses.
void UploadScheduler::HoldUploads(const CResultMessage& result) {
    if (!m_held.load()) {
        m_services.log.WriteLog("[Error]: The upload target refused the agent's credentials (" +
                                result.text + "); uploads wait until the settings are changed");
    }
    m_held = true;
}

void UploadScheduler::ReleaseHeldUploads() {
    if (!m_held.exchange(false)) return;
    m_services.log.WriteLog("Settings changed; uploads go on");
    std::lock_guard<std::recursive_mutex> lock(m_services.studies.ModelMutex());
    const std::uint64_t now = m_services.clock.NowMs();
    for (auto& [path, wait] : m_retryWaits) wait.dueMs = now;
}

void UploadScheduler::DrainResultQueue() {
    LookAtResults(false);
}

void UploadScheduler::LookAtResults(bool refillFirst) {
    HandleQueuedResults(refillFirst);
    RenewSessionIfLost();
    m_target->FollowUp();
    WatchForStall();
}

// The final messages of the workers, after those kept back for a later group; progress is
// noted on the way.
std::vector<boost::shared_ptr<CResultMessage>> UploadScheduler::TakeQueuedResults() {
    std::vector<boost::shared_ptr<CResultMessage>> results = std::move(m_unrecorded);
    m_unrecorded.clear();
    boost::shared_ptr<Cmessagebase> message;
    while (m_services.resultQueue.Shift(&message) == 0) {
        if (!message) continue;
        const int id = message->msgId;
        if (id == kUploadProgressMsgId) NoteProgress();
        if (id != kUploadResultMsgId && id != kUploadCancelledMsgId) continue;
        boost::shared_ptr<CResultMessage> result =
            boost::dynamic_pointer_cast<CResultMessage>(message);
        if (result && result->fileObject) results.push_back(std::move(result));
        message.reset();
    }
    return results;
}

// Called with the model lock held.
void UploadScheduler::HandleQueuedResult(const CResultMessage& result) {
    const FileObjectPtr& file = result.fileObject;
    if (result.msgId == kUploadResultMsgId) {
        HandleResult(file, result);
        return;
    }
    file->status = FileStatus::Waiting;
    m_services.queues.active.erase(file->fileInfo.fullPath);
    m_quickRetryDue.erase(file->fileInfo.fullPath);
}

void UploadScheduler::HandleQueuedResults(bool refillFirst) {
    if (m_fastPace) {
        HandleResultsInGroup(refillFirst);
        return;
    }
    for (const auto& result : TakeQueuedResults()) {
        std::string workerName;
        {
            std::lock_guard<std::recursive_mutex> lock(m_services.studies.ModelMutex());
            workerName = result->fileObject->workerName;
            HandleQueuedResult(*result);
        }
        DeleteWorker(workerName);
    }
}

// Results are recorded in groups, one transaction each: one disk sync for many files instead of
// two a file. While only deliveries come in, their slots are filled at once and their records
// wait up to kResultGroupMs for more; a file whose result waits still shows as uploading, so it
// cannot be started again meanwhile. A failure is recorded before anything starts, as it may
// hold every upload back.
void UploadScheduler::HandleResultsInGroup(bool refillFirst) {
    const std::size_t earlier = m_unrecorded.size();
    std::vector<boost::shared_ptr<CResultMessage>> results = TakeQueuedResults();
    if (results.empty()) return;
    std::vector<std::string> finished;
    bool allDelivered = true;
    {
        std::lock_guard<std::recursive_mutex> lock(m_services.studies.ModelMutex());
        for (std::size_t i = earlier; i < results.size(); ++i) {
            finished.push_back(results[i]->fileObject->workerName);
            allDelivered =
                allDelivered && results[i]->msgId == kUploadResultMsgId && results[i]->result == 1;
        }
    }
    // A failure may hold every upload back: the workers waiting for a slot do not go first.
    if (!allDelivered) WithdrawWaitingWorkers(false);
    // A worker is waited for outside the group, which other threads' writes wait for.
    if (refillFirst && allDelivered) {
        for (const std::string& name : finished) DeleteWorker(name);
        ScheduleUploads();
        const std::uint64_t now = m_services.clock.NowMs();
        if (earlier == 0) m_unrecordedSince = now;
        if (!m_workers.empty() && now - m_unrecordedSince < kResultGroupMs) {
            m_unrecorded = std::move(results);
            return;
        }
    }
    {
        // The model lock comes first, in the order the intake takes both.
        std::lock_guard<std::recursive_mutex> lock(m_services.studies.ModelMutex());
        const bool grouped = m_services.database.BeginResultGroup();
        for (const auto& result : results) HandleQueuedResult(*result);
        if (grouped) m_services.database.EndResultGroup();
    }
    for (const std::string& name : finished) DeleteWorker(name);
}

// Called with the model lock held.
void UploadScheduler::HandleResult(const FileObjectPtr& file, const CResultMessage& result) {
    UploadQueues& queues = m_services.queues;
    const std::string& path = file->fileInfo.fullPath;
    m_quickRetryDue.erase(path);
    if (result.result == 1) {
        if (m_outage) {
            // The server answers again: the files waiting out its absence go at once.
            m_outage = false;
            OfferAllWaitingNow();
        }
        file->status = FileStatus::Uploaded;
        LogDelivery(*file);
        m_failedAttempts.erase(path);
        m_retryWaits.erase(path);
        NoteProgress();
        CopyStatusToLoadedStudy(*file);
        LogStudyIfComplete(*file);
        RecordUploadFlag(file);
        m_services.database.RecordUploadSuccess(path);
        m_target->Delivered(file);
        if (file->source == FileSource::ReceiverBuffer && !path.empty()) {
            const std::string today = DBManager::LocalTimeText().substr(0, 8);
            m_services.database.updateTransferFileUploaded(path, today, "1");
        }
        queues.active.erase(path);
        return;
    }
    if (result.failure == UploadFailure::FileGone || result.failure == UploadFailure::FileChanged ||
        result.failure == UploadFailure::Unusable) {
        FailForGood(file, result);
        return;
    }
    if (result.failure == UploadFailure::LoginRefused) {
        // Not the file's fault: it waits without using up its attempts.
        HoldUploads(result);
        file->status = FileStatus::RetryLater;
        GiveUp(file, result, false);
        return;
    }
    // A lost session shows as a refusal; a server in trouble or out of reach as an outage.
    if (result.failure == UploadFailure::Refused) {
        m_refusedSinceLogin = true;
        m_outage = false;
    } else if (result.failure == UploadFailure::Network ||
               result.failure == UploadFailure::Server) {
        // A login would fail as well; the first refusal once the server is back asks for one.
        m_outage = true;
        m_refusedSinceLogin = false;
    }
    ++m_failedAttempts[path];
    file->status = FileStatus::RetryLater;
    if (file->retryCount < kMaxRetries) {
        ++file->retryCount;  // stays in the active queue for the next walk
        // The fast pace walks every 200 ms: a retry still waits what a tick would.
        if (m_fastPace) m_quickRetryDue[path] = m_services.clock.NowMs() + kTimerPeriodMs;
        return;
    }
    GiveUp(file, result);
}

// After its retries the file waits in the retry queue, longer after each give-up, and only its
// first give-up is logged: a file the server keeps refusing must not fill the log.
void UploadScheduler::GiveUp(const FileObjectPtr& file, const CResultMessage& result,
                             bool logFirst) {
    const std::string& path = file->fileInfo.fullPath;
    RetryWait& wait = m_retryWaits[path];
    if (wait.waitMs == 0 && logFirst) LogFailure(*file, result);
    wait.waitMs = wait.waitMs == 0 ? kFirstRetryWaitMs : std::min(wait.waitMs * 2, kMaxRetryWaitMs);
    wait.dueMs = m_services.clock.NowMs() + wait.waitMs;
    CopyStatusToLoadedStudy(*file);
    m_services.queues.retry[path] = file;
    RecordUploadFlag(file);
    m_services.database.RecordUploadFailure(path, FailureText(result));
    m_services.queues.active.erase(path);
}

// A file that is gone or no longer the file taken in cannot succeed: failed, logged once, and
// not offered again in this run.
void UploadScheduler::FailForGood(const FileObjectPtr& file, const CResultMessage& result) {
    const std::string& path = file->fileInfo.fullPath;
    file->status = FileStatus::Failed;
    LogFailure(*file, result);
    m_retryWaits.erase(path);
    m_failedAttempts.erase(path);
    CopyStatusToLoadedStudy(*file);
    RecordUploadFlag(file);
    m_services.database.RecordUploadFailure(path, FailureText(result));
    m_services.queues.active.erase(path);
}

std::string UploadScheduler::FailureText(const CResultMessage& result) {
    return "result = " + std::to_string(result.result) + ", desc = " + result.text;
}

void UploadScheduler::LogFailure(const CFileObject& file, const CResultMessage& result) {
    char line[1024];
    std::snprintf(line, sizeof line, "Upload file '%s' id Failed: result = %d, desc = %s",
                  file.fileInfo.fullPath.c_str(), result.result, result.text.c_str());
    m_services.log.WriteLog(line);
}

// A refusal from a server that answers is what a forgotten session looks like (its restart, a
// time-out): log in again with the stored credentials at once, at most once a minute, and offer
// the waiting files at once.
void UploadScheduler::RenewSessionIfLost() {
    if (m_renewal == nullptr || !m_refusedSinceLogin) return;
    const std::uint64_t now = m_services.clock.NowMs();
    if (m_renewed && now - m_lastReloginMs < kMinReloginIntervalMs) return;
    m_renewed = true;
    m_lastReloginMs = now;
    m_refusedSinceLogin = false;
    m_services.log.WriteLog(
        "[Warning]: The server refused an upload; logging in again with the stored login");
    if (!m_renewal->RenewSession(m_services.session)) {
        m_services.log.WriteLog("[Error]: Logging in again is Failed !");
        return;
    }
    m_services.log.WriteLog("Logged in again; uploads go on with the new session");
    std::lock_guard<std::recursive_mutex> lock(m_services.studies.ModelMutex());
    OfferAllWaitingNow();
}

// The operator's record of what went up: a line per file, and one when a study is complete.
void UploadScheduler::LogDelivery(const CFileObject& file) {
    std::string line = "Upload file '" + file.fileInfo.fullPath + "' uploaded";
    const auto failed = m_failedAttempts.find(file.fileInfo.fullPath);
    if (failed != m_failedAttempts.end()) {
        line += " after " + std::to_string(failed->second + 1) + " attempts";
    }
    m_services.log.WriteLog(line);
}

// Called with the model lock held.
void UploadScheduler::LogStudyIfComplete(const CFileObject& file) {
    const std::string& uid = file.attributes.studyInstanceUid;
    const CStudyObjectContainerIterator found = m_services.studies.FindStudy(uid);
    if (!found.Found() || !found.Study()) return;
    const CStudyObject& study = *found.Study();
    // Files go up roughly in the order they came, so the newest of each series (and those not
    // yet sorted into one) are the likeliest still to wait: looking there first keeps this
    // check from walking a large study on every delivery.
    const auto allUploaded = [](auto first, auto last) {
        return std::all_of(first, last, [](const auto& entry) {
            return entry.second->status == FileStatus::Uploaded;
        });
    };
    if (!allUploaded(study.pendingFiles.rbegin(), study.pendingFiles.rend())) return;
    std::size_t uploaded = study.pendingFiles.size();
    for (auto series = study.series.rbegin(); series != study.series.rend(); ++series) {
        if (!series->second) continue;
        if (!allUploaded(series->second->rbegin(), series->second->rend())) return;
        uploaded += series->second->size();
    }
    if (uploaded == 0) return;
    m_services.log.WriteLog("Study '" + uid + "' uploaded: " + std::to_string(uploaded) +
                            (uploaded == 1 ? " file" : " files"));
}

void UploadScheduler::NoteProgress() {
    if (m_watchdog.NoteProgress(m_services.clock.NowMs()) ==
        UploadQueueWatchdog::Event::MovingAgain) {
        m_services.log.WriteLog("Uploads move again");
    }
}

void UploadScheduler::WatchForStall() {
    bool waiting;
    {
        std::lock_guard<std::recursive_mutex> lock(m_services.studies.ModelMutex());
        const UploadQueues& queues = m_services.queues;
        waiting = !queues.incoming.empty() || !queues.active.empty() || !queues.retry.empty();
    }
    if (m_watchdog.Check(m_services.clock.NowMs(), waiting, !m_outage) ==
        UploadQueueWatchdog::Event::Stalled) {
        ReportStall();
    }
}

// One line with the file that has waited longest (the lowest file id: taken in first), and a
// notice for the window.
void UploadScheduler::ReportStall() {
    OfferVanishedAgain();
    std::lock_guard<std::recursive_mutex> lock(m_services.studies.ModelMutex());
    const CFileObject* oldest = nullptr;
    std::size_t waiting = 0;
    const UploadQueues& queues = m_services.queues;
    for (const UploadFileQueue* queue : {&queues.incoming, &queues.active, &queues.retry}) {
        for (const auto& [path, file] : *queue) {
            if (!file || file->status == FileStatus::Uploaded) continue;
            ++waiting;
            if (oldest == nullptr || file->fileId < oldest->fileId) oldest = file.get();
        }
    }
    if (oldest == nullptr) return;
    m_services.log.WriteLog("[Warning]: Nothing was uploaded for " +
                            std::to_string(UploadQueueWatchdog::kStallMs / 60000) +
                            " minutes although the server answers: " + std::to_string(waiting) +
                            " file(s) wait, the oldest is '" + oldest->fileInfo.fullPath + "'");
    m_stalls.Post(oldest->fileInfo.fullPath, waiting);
}

// A file shown as being uploaded whose worker is gone, or ended without a final word about it,
// would wait for ever: it is offered again and the worker's slot is freed.
void UploadScheduler::OfferVanishedAgain() {
    std::vector<std::string> ended;
    for (const auto& [name, worker] : m_workers) {
        if (worker->HasEnded()) ended.push_back(name);
    }
    HandleQueuedResults();  // what they did post counts first
    for (const std::string& name : ended) {
        if (m_workers.count(name) == 0) continue;
        m_services.log.WriteLog("[Warning]: " + name + " ended without a result for its files");
        DeleteWorker(name);
    }
    std::lock_guard<std::recursive_mutex> lock(m_services.studies.ModelMutex());
    for (const auto& [path, file] : m_services.queues.active) {
        if (!file || file->status != FileStatus::Uploading) continue;
        if (m_workers.count(file->workerName) != 0) continue;
        m_services.log.WriteLog("[Warning]: Upload file '" + path + "' had no live worker (" +
                                file->workerName + "); offered again");
        file->status = FileStatus::Waiting;
        file->workerName.clear();
        m_quickRetryDue.erase(path);
    }
}

void UploadScheduler::CopyStatusToLoadedStudy(const CFileObject& file) {
    CStudyObjectContainerIterator found =
        m_services.studies.FindStudy(file.attributes.studyInstanceUid);
    if (found.which != CStudyObjectContainerIterator::kLoadedStudies || !found.Study()) return;
    found.Study()->UpdateFileStatus(file);
    found.Study()->refresh = true;
}

void UploadScheduler::RecordUploadFlag(const FileObjectPtr& file) {
    DBManager& database = m_services.database;
    if (!database.ExUpdateFileUploadFlag(*file)) {
        m_services.log.WriteLog("[Error]: ExUpdateFileUploadFlag() is Failed !");
        return;
    }
    if (!database.ExUpdateStudyUploadTime(*file)) {
        m_services.log.WriteLog("[Error]: ExUpdateStudyUploadTime() is Failed !");
    }
}

void UploadScheduler::DeleteWorker(const std::string& name) {
    auto found = m_workers.find(name);
    if (found == m_workers.end()) return;
    // Deletion waits for the thread, which has just posted its last message.
    std::unique_ptr<UploadWorker> worker = std::move(found->second);
    m_workers.erase(found);
    worker->WaitUntilPoolLetGo();
    worker.reset();
}

void UploadScheduler::WithdrawWaitingWorkers(bool stopping) {
    const std::vector<UploadWorker*> waiting = m_pool.WithdrawWaiting();
    if (waiting.empty()) return;
    std::set<std::string> names;
    for (auto entry = m_workers.begin(); entry != m_workers.end();) {
        const bool withdrawn =
            std::find(waiting.begin(), waiting.end(), entry->second.get()) != waiting.end();
        if (withdrawn) names.insert(entry->first);
        entry = withdrawn ? m_workers.erase(entry) : std::next(entry);
    }
    std::lock_guard<std::recursive_mutex> lock(m_services.studies.ModelMutex());
    UploadQueues& queues = m_services.queues;
    for (auto entry = queues.active.begin(); entry != queues.active.end();) {
        const FileObjectPtr& file = entry->second;
        if (!file || file->status != FileStatus::Uploading || names.count(file->workerName) == 0) {
            ++entry;
            continue;
        }
        file->status = FileStatus::Waiting;
        file->workerName.clear();
        if (!stopping) {
            ++entry;
            continue;
        }
        m_quickRetryDue.erase(entry->first);
        entry = queues.active.erase(entry);
    }
}

void UploadScheduler::CancelAllWorkers() {
    WithdrawWaitingWorkers(true);
    for (auto& [name, worker] : m_workers) worker->RequestCancel();
    while (!m_workers.empty()) DeleteWorker(m_workers.begin()->first);
    HandleQueuedResults();  // no new login while stopping
}

}  // namespace tavrinel
