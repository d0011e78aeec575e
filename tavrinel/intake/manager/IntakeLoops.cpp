#include "tavrinel/intake/manager/IntakeLoops.h"

#include <sqlite3.h>

#include "ordwell/DBManagerEx.h"
#include "tavrinel/core/AppLog.h"
#include "tavrinel/intake/StudyModel.h"
#include "tavrinel/intake/manager/StudyManager.h"
#include "tavrinel/intake/watch/DirectoryWatchSet.h"
#include "tavrinel/store/DBManager.h"

namespace tavrinel {

namespace {

// Makes and starts a control thread; null when it could not be started.
std::unique_ptr<IntakeLoopManager> MakeManager(Clock& clock, IntakeLoopIds ids,
                                               IntakeLoopManager::Step gather,
                                               IntakeLoopManager::Step mayWork) {
    auto manager =
        std::make_unique<IntakeLoopManager>(clock, ids, std::move(gather), std::move(mayWork));
    if (manager->Start() != CRunThread::THREAD_START_SUC) return nullptr;
    return manager;
}

// Pause, end, and wait for the loop to finish what it is doing. Without a manager only the
// "pThread is NULL" line is written.
void StopLoop(std::unique_ptr<IntakeLoopManager>& manager, const AppLog& log, const char* name) {
    const std::string prefix = std::string("[Error]: ") + name;
    if (!manager) {
        log.WriteLog(prefix + " -> pThread is NULL");
        return;
    }
    if (!manager->HasEnded()) {
        if (!manager->PostPause()) log.WriteLog(prefix + " is Failed !");
        if (manager->PostEnd()) manager->WaitEnded();
    }
    manager.reset();
}

}  // namespace

LocalIntake::LocalIntake(Services services) : m_services(services) {}

LocalIntake::~LocalIntake() {
    std::lock_guard<std::mutex> lock(m_managerLock);
    m_manager.reset();
}

bool LocalIntake::CreateManager() {
    std::lock_guard<std::mutex> lock(m_managerLock);
    IntakeQueues& queues = m_services.queues;
    m_manager = MakeManager(
        m_services.clock, kLocalIntakeIds, [this] { return GatherLocalPaths(); },
        [&queues] { return !queues.uiBusy.load(); });
    if (!m_manager) m_services.log.WriteLog("[Error]: Create ThreadProcessInfoManager is Failed !");
    return m_manager != nullptr;
}

bool LocalIntake::StartProcessInfo() {
    {
        std::lock_guard<std::mutex> lock(m_managerLock);
        // An ended loop gets a new control thread, so a stop can be followed by a start.
        if (m_manager && m_manager->HasEnded()) m_manager.reset();
    }
    if (!m_manager && !CreateManager()) {
        m_services.log.WriteLog("[Error]: StartProcessInfo() is Failed !");
        return false;
    }
    std::lock_guard<std::mutex> lock(m_managerLock);
    StudyManager& studyManager = m_services.studyManager;
    if (!m_manager->PostStart([&studyManager] { return studyManager.ProcessIntakeBatch(); })) {
        m_services.log.WriteLog("[Error]: StartProcessInfo() is Failed !");
        return false;
    }
    return true;
}

void LocalIntake::StopProcessInfo() {
    {
        std::lock_guard<std::mutex> lock(m_managerLock);
        StopLoop(m_manager, m_services.log, "StopProcessInfo()");
    }
    std::lock_guard<std::recursive_mutex> model(m_services.studies.ModelMutex());
    m_services.studies.Clear();
}

void LocalIntake::TakeWhenSettled(PathQueue& queue, int sourceOverride) {
    const std::size_t size = queue.Size();
    if (size == 0) return;
    m_services.clock.SleepMs(kHandOverSettleMs);
    if (queue.Size() != size) return;  // still filling: a later cycle takes it
    PathQueue::Entries taken = queue.TakeAll();
    if (sourceOverride != 0) {
        for (auto& entry : taken) entry.second = sourceOverride;
    }
    m_services.queues.intakeMap.AddAll(taken);
}

bool LocalIntake::GatherLocalPaths() {
    IntakeQueues& queues = m_services.queues;
    if (!queues.intakeMap.Empty()) {
        // The previous batch is not recorded yet: only its recording is tried again.
        return m_services.studyManager.HasUnrecordedBatch();
    }
    const bool transfer = m_services.settings.isDicomFileTransfer.load();
    const bool watch = m_services.settings.isWatchDirectory.load();
    if (transfer) TakeWhenSettled(queues.receiverHandOver, 0);
    TakeWhenSettled(queues.handPicked, FileSource::PickedByHand);
    if (watch && m_services.watches != nullptr) {
        for (int number = 1; number <= DirectoryWatchSet::kWatcherCount; ++number) {
            if (!m_services.watches->IsStarted(number)) continue;
            WatchIntakeQueue& watched = m_services.watches->IntakeQueue(number);
            if (watched.IsIntakeQueueEmpty()) continue;
            queues.intakeMap.AddAll(watched.TakeAll());
        }
    }
    return !queues.intakeMap.Empty();
}

ReceiverIntake::ReceiverIntake(Services services) : m_services(services) {}

ReceiverIntake::~ReceiverIntake() {
    std::lock_guard<std::mutex> lock(m_managerLock);
    m_manager.reset();
}

bool ReceiverIntake::CreateManager() {
    std::lock_guard<std::mutex> lock(m_managerLock);
    m_manager = MakeManager(m_services.clock, kReceiverIntakeIds,
                            [this] { return GatherReceiverPaths(); }, {});
    if (!m_manager) {
        m_services.log.WriteLog("[Error]: Create ThreadProcessSCPInfoManager is Failed !");
    }
    return m_manager != nullptr;
}

bool ReceiverIntake::StartProcessSCPInfo() {
    {
        std::lock_guard<std::mutex> lock(m_managerLock);
        if (m_manager && m_manager->HasEnded()) m_manager.reset();
    }
    if (!m_manager && !CreateManager()) {
        m_services.log.WriteLog("[Error]: StartProcessSCPInfo() is Failed !");
        return false;
    }
    std::lock_guard<std::mutex> lock(m_managerLock);
    if (!m_manager->PostStart([this] { return HandOverReceiverFiles(); })) {
        m_services.log.WriteLog("[Error]: StartProcessSCPInfo() is Failed !");
        return false;
    }
    return true;
}

void ReceiverIntake::StopProcessSCPInfo() {
    std::lock_guard<std::mutex> lock(m_managerLock);
    StopLoop(m_manager, m_services.log, "StopProcessSCPInfo()");
}

namespace {

// Rows of files in mode "0"; -1 when the query failed. The table is handed back in `table`
// (null on failure) for the caller to free.
int WaitingRows(DBManagerEx& receiverDatabase, char*** table, int* columns) {
    int rows = 0;
    *table = nullptr;
    if (!receiverDatabase.SelectFilesInfoByManageMode(DBManagerEx::kModeWaiting, table, &rows,
                                                      columns)) {
        if (*table != nullptr) sqlite3_free_table(*table);
        *table = nullptr;
        return -1;
    }
    return rows;
}

}  // namespace

bool ReceiverIntake::GatherReceiverPaths() {
    IntakeQueues& queues = m_services.queues;
    if (!m_services.settings.isDicomFileTransfer.load()) return !queues.receiverStaging.Empty();
    if (!queues.receiverHandOver.Empty()) return false;

    char** table = nullptr;
    int columns = 0;
    const int rows = WaitingRows(m_services.receiverDatabase, &table, &columns);
    if (table != nullptr) sqlite3_free_table(table);
    if (rows >= 1) {
        // The receiver may still be storing this batch: take it once its count holds still.
        m_services.clock.SleepMs(kStableCountWaitMs);
        const int again = WaitingRows(m_services.receiverDatabase, &table, &columns);
        if (again == rows && table != nullptr && columns >= 1) {
            for (int i = 1; i <= rows; ++i) {
                const char* path = table[i * columns];  // the path is the only column
                if (path != nullptr && path[0] != '\0') {
                    queues.receiverStaging.Add(path, FileSource::ReceiverBuffer);
                }
            }
            sqlite3_free_table(table);
            m_services.receiverDatabase.UpdateSCPFileManageMode(queues.receiverStaging.Snapshot(),
                                                                DBManagerEx::kModeTaken);
            return true;
        }
        if (table != nullptr) sqlite3_free_table(table);
    }
    return !queues.receiverStaging.Empty();
}

bool ReceiverIntake::HandOverReceiverFiles() {
    IntakeQueues& queues = m_services.queues;
    const PathQueue::Entries staged = queues.receiverStaging.Snapshot();
    if (staged.empty()) return false;
    // Recorded before the local loop can see the files: an upload that ends quickly must find
    // its transfer record to mark.
    m_services.database.addTransferFiles(staged);
    queues.receiverHandOver.AddAll(staged);
    queues.receiverStaging.Clear();
    return true;
}

}  // namespace tavrinel
