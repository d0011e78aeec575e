#include "tavrinel/cloud/upload/UploadScheduler.h"

#include <cstdio>
#include <mutex>

#include "tavrinel/base/AppLog.h"
#include "tavrinel/cloud/upload/UploadMessages.h"
#include "tavrinel/store/DBManager.h"

namespace tavrinel {

UploadScheduler::UploadScheduler(Services services) : m_services(services) {}

UploadScheduler::~UploadScheduler() {
    for (auto& [name, worker] : m_workers) worker->RequestCancel();
    m_workers.clear();
}

void UploadScheduler::ScheduleUploads() {
    std::recursive_mutex& model = m_services.studies.ModelMutex();
    UploadQueues& queues = m_services.queues;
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
        std::lock_guard<std::recursive_mutex> lock(model);
        if (!queues.retry.empty()) {
            for (auto& entry : queues.retry) queues.active.insert(entry);
            queues.retry.clear();
        }
    }

    const std::size_t maxTaskCount =
        static_cast<std::size_t>(m_services.settings.maxTaskCount.load());
    if (m_workers.size() >= maxTaskCount) return;

    std::lock_guard<std::recursive_mutex> lock(model);
    for (const auto& [path, file] : queues.active) {
        if (m_workers.size() >= maxTaskCount) break;
        if (!file) continue;
        const std::int32_t status = file->status;
        if (status == FileStatus::Waiting || status == FileStatus::RetryLater ||
            status == FileStatus::Failed) {
            StartWorker(file);
        }
    }
}

void UploadScheduler::StartWorker(const FileObjectPtr& file) {
    char name[64];
    std::snprintf(name, sizeof name, "UploadDicomFileThread[%d]", m_names.Next());
    file->status = FileStatus::Uploading;
    file->workerName = name;
    auto worker = std::make_unique<UploadDicomFileThread>(
        file, m_services.resultQueue, m_services.cloud, m_services.fileOpenLock,
        m_services.session.fileServerBase, m_services.session.sessionCookie);
    worker->setThreadName(name);
    UploadDicomFileThread* started = worker.get();
    m_workers[name] = std::move(worker);
    if (started->Start() != CRunThread::THREAD_START_SUC) {
        // Back to waiting: the next tick tries again.
        m_services.log.WriteLog(std::string("[Error]: Start ") + name + " is Failed !");
        file->status = FileStatus::Waiting;
        file->workerName.clear();
        m_workers.erase(name);
    }
}

void UploadScheduler::DrainResultQueue() {
    boost::shared_ptr<Cmessagebase> message;
    while (m_services.resultQueue.Shift(&message) == 0) {
        if (!message) continue;
        const int id = message->msgId;
        if (id != kUploadResultMsgId && id != kUploadCancelledMsgId) continue;
        auto* result = dynamic_cast<CResultMessage*>(message.get());
        if (result == nullptr || !result->fileObject) continue;
        const FileObjectPtr file = result->fileObject;
        std::string workerName;
        {
            std::lock_guard<std::recursive_mutex> lock(m_services.studies.ModelMutex());
            workerName = file->workerName;
            if (id == kUploadResultMsgId) {
                HandleResult(file, result->result, result->text);
            } else {
                file->status = FileStatus::Waiting;
                m_services.queues.active.erase(file->fileInfo.fullPath);
            }
        }
        DeleteWorker(workerName);
        message.reset();
    }
}

// Called with the model lock held.
void UploadScheduler::HandleResult(const FileObjectPtr& file, int result, const std::string& text) {
    UploadQueues& queues = m_services.queues;
    const std::string& path = file->fileInfo.fullPath;
    if (result == 1) {
        file->status = FileStatus::Uploaded;
        CopyStatusToLoadedStudy(*file);
        RecordUploadFlag(file);
        if (file->source == FileSource::ReceiverBuffer && !path.empty()) {
            const std::string today = DBManager::LocalTimeText().substr(0, 8);
            m_services.database.updateTransferFileUploaded(path, today, "1");
        }
        queues.active.erase(path);
        return;
    }
    file->status = FileStatus::RetryLater;
    if (file->retryCount < kMaxRetries) {
        ++file->retryCount;  // stays in the active queue for the next walk
        return;
    }
    char line[1024];
    std::snprintf(line, sizeof line, "Upload file '%s' id Failed: result = %d, desc = %s",
                  path.c_str(), result, text.c_str());
    m_services.log.WriteLog(line);
    CopyStatusToLoadedStudy(*file);
    queues.retry[path] = file;
    RecordUploadFlag(file);
    queues.active.erase(path);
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
    std::unique_ptr<UploadDicomFileThread> worker = std::move(found->second);
    m_workers.erase(found);
    worker.reset();
}

void UploadScheduler::CancelAllWorkers() {
    for (auto& [name, worker] : m_workers) worker->RequestCancel();
    while (!m_workers.empty()) DeleteWorker(m_workers.begin()->first);
    DrainResultQueue();
}

}  // namespace tavrinel
