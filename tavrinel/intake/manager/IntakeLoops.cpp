#include "tavrinel/intake/manager/IntakeLoops.h"

#include <sqlite3.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ordwell/DBManagerEx.h"
#include "tavrinel/base/AppLog.h"
#include "tavrinel/intake/manager/StudyManager.h"
#include "tavrinel/intake/watch/DirectoryWatchSet.h"
#include "tavrinel/model/StudyModel.h"
#include "tavrinel/platform/FileProbe.h"
#include "tavrinel/store/DBManager.h"

namespace tavrinel {

IntakeLoopOwner::IntakeLoopOwner(const AppLog& log, Clock& clock, IntakeLoopIds ids, Names names,
                                 IntakeLoopManager::Step gather, IntakeLoopManager::Step mayWork,
                                 IntakeLoopManager::Step work, IntakeLoopManager::Step workWaiting,
                                 std::shared_ptr<WakeSignal> workArrived)
    : m_log(log),
      m_clock(clock),
      m_ids(ids),
      m_names(names),
      m_gather(std::move(gather)),
      m_mayWork(std::move(mayWork)),
      m_work(std::move(work)),
      m_workWaiting(std::move(workWaiting)),
      m_workArrived(std::move(workArrived)) {}

IntakeLoopOwner::~IntakeLoopOwner() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_manager.reset();
}

bool IntakeLoopOwner::CreateLocked() {
    if (m_manager && !m_manager->HasEnded()) return true;
    m_manager.reset();
    auto manager = std::make_unique<IntakeLoopManager>(m_clock, m_ids, m_gather, m_mayWork,
                                                       m_workWaiting, m_workArrived);
    if (manager->Start() != CRunThread::THREAD_START_SUC) {
        m_log.WriteLog(std::string("[Error]: Create ") + m_names.manager + " is Failed !");
        return false;
    }
    m_manager = std::move(manager);
    return true;
}

bool IntakeLoopOwner::Create() {
    std::lock_guard<std::mutex> lock(m_lock);
    return CreateLocked();
}

bool IntakeLoopOwner::Start() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_stopRequested = false;
    // An ended loop gets a new control thread, so that a stop can be followed by a start.
    if (!CreateLocked() || !m_manager->PostStart(m_work)) {
        m_log.WriteLog(std::string("[Error]: ") + m_names.start + " is Failed !");
        return false;
    }
    return true;
}

void IntakeLoopOwner::Stop() {
    m_stopRequested = true;  // seen by a batch in progress before the lock is free
    std::lock_guard<std::mutex> lock(m_lock);
    const std::string prefix = std::string("[Error]: ") + m_names.stop;
    if (!m_manager) {
        m_log.WriteLog(prefix + " -> pThread is NULL");
        return;
    }
    if (!m_manager->HasEnded()) {
        if (!m_manager->PostPause()) m_log.WriteLog(prefix + " is Failed !");
        if (m_manager->PostEnd()) m_manager->WaitEnded();
    }
    m_manager.reset();
}

LocalIntake::LocalIntake(Services services)
    : m_services(services),
      m_control(
          services.log, services.clock, kLocalIntakeIds,
          {"ThreadProcessInfoManager", "StartProcessInfo()", "StopProcessInfo()"},
          [this] { return GatherLocalPaths(); },
          [this] { return !m_services.queues.uiBusy.load(); }, [this] { return ProcessBatch(); },
          [this] { return PathsWaitAtFastPace(); }, m_pathsQueued) {
    services.queues.handPicked.SetAddedSignal(m_pathsQueued);
    services.queues.receiverHandOver.SetAddedSignal(m_pathsQueued);
}

bool LocalIntake::ProcessBatch() {
    const bool worked =
        m_services.studyManager.ProcessIntakeBatch([this] { return m_control.StopRequested(); });
    // Only a batch recorded in full lets a watch count its files as taken in for good.
    if (worked && m_services.queues.intakeMap.Empty() && m_services.watches != nullptr) {
        for (int number = 1; number <= DirectoryWatchSet::kWatcherCount; ++number) {
            m_services.watches->IntakeQueue(number).ConfirmRecorded();
        }
    }
    return worked;
}

bool LocalIntake::CreateManager() {
    return m_control.Create();
}

bool LocalIntake::StartProcessInfo() {
    return m_control.Start();
}

void LocalIntake::StopProcessInfo() {
    m_control.Stop();
    std::lock_guard<std::recursive_mutex> model(m_services.studies.ModelMutex());
    m_services.studies.Clear();
}

void LocalIntake::TakeWhenSettled(PathQueue& queue, int sourceOverride) {
    PathQueue::Entries taken;
    if (m_services.settings.fastPace.load()) {
        // Picked and received files are whole when they are queued, and the queue's lock makes
        // the copy-and-empty step safe: at the fast pace a growing queue holds nothing back.
        taken = queue.TakeAll();
    } else {
        const std::size_t size = queue.Size();
        if (size == 0) return;
        m_services.clock.SleepMs(kHandOverSettleMs);
        if (queue.Size() != size) return;  // still filling: a later cycle takes it
        taken = queue.TakeAll();
    }
    if (sourceOverride != 0) {
        for (auto& entry : taken) entry.second = sourceOverride;
    }
    m_services.queues.intakeMap.AddAll(taken);
}

bool LocalIntake::GatherLocalPaths() {
    IntakeQueues& queues = m_services.queues;
    if (!queues.intakeMap.Empty()) {
        // The previous batch is not recorded yet (only its recording is tried again), or a stop
        // left part of it untaken: no new paths until it is done.
        return true;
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

bool LocalIntake::PathsWaitAtFastPace() {
    if (!m_services.settings.fastPace.load()) return false;
    IntakeQueues& queues = m_services.queues;
    if (!queues.intakeMap.Empty()) return false;
    if (!queues.handPicked.Empty()) return true;
    if (m_services.settings.isDicomFileTransfer.load() && !queues.receiverHandOver.Empty()) {
        return true;
    }
    if (!m_services.settings.isWatchDirectory.load() || m_services.watches == nullptr) return false;
    for (int number = 1; number <= DirectoryWatchSet::kWatcherCount; ++number) {
        if (m_services.watches->IsStarted(number) &&
            !m_services.watches->IntakeQueue(number).IsIntakeQueueEmpty()) {
            return true;
        }
    }
    return false;
}

ReceiverIntake::ReceiverIntake(Services services)
    : m_services(services),
      m_control(
          services.log, services.clock, kReceiverIntakeIds,
          {"ThreadProcessSCPInfoManager", "StartProcessSCPInfo()", "StopProcessSCPInfo()"},
          [this] { return GatherReceiverPaths(); }, {},
          [this] { return HandOverReceiverFiles(); }) {}

bool ReceiverIntake::CreateManager() {
    return m_control.Create();
}

bool ReceiverIntake::StartProcessSCPInfo() {
    if (!m_recoveryDone) {
        m_recoveryDone = true;
        RecoverUnrecordedFiles();
    }
    return m_control.Start();
}

void ReceiverIntake::StopProcessSCPInfo() {
    m_control.Stop();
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
    int rows = WaitingRows(m_services.receiverDatabase, &table, &columns);
    // The receiver records a file only once it is stored whole: the fast pace takes the rows at
    // once, the steady pace only once the batch's count holds still.
    if (rows >= 1 && !m_services.settings.fastPace.load()) {
        if (table != nullptr) sqlite3_free_table(table);
        table = nullptr;
        if (!WaitUnlessStopped(kStableCountWaitMs)) return !queues.receiverStaging.Empty();
        if (WaitingRows(m_services.receiverDatabase, &table, &columns) != rows) rows = 0;
    }
    if (rows >= 1 && table != nullptr && columns >= 1) {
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
    return !queues.receiverStaging.Empty();
}

void ReceiverIntake::RecoverUnrecordedFiles() {
    char** table = nullptr;
    int rows = 0;
    int columns = 0;
    if (!m_services.receiverDatabase.SelectFilesInfoByManageMode(DBManagerEx::kModeTaken, &table,
                                                                 &rows, &columns)) {
        if (table != nullptr) sqlite3_free_table(table);
        return;  // the next start of the program tries again
    }
    std::vector<std::string> taken;
    for (int i = 1; table != nullptr && columns >= 1 && i <= rows; ++i) {
        const char* path = table[i * columns];
        if (path != nullptr && path[0] != '\0') taken.emplace_back(path);
    }
    if (table != nullptr) sqlite3_free_table(table);

    std::vector<std::string> unrecorded;
    if (taken.empty() || !m_services.database.selectUnrecordedFiles(taken, unrecorded)) return;
    std::map<std::string, int> again;
    for (const std::string& path : unrecorded) {
        // A file removed since cannot be offered; it would only be refused at every start.
        if (ProbeFile(path).kind == FileProbe::Kind::RegularFile) {
            again.emplace(path, FileSource::ReceiverBuffer);
        }
    }
    if (again.empty()) return;
    if (m_services.receiverDatabase.UpdateSCPFileManageMode(again, DBManagerEx::kModeWaiting)) {
        m_services.log.WriteLog("[Warning]: " + std::to_string(again.size()) +
                                " received files were taken but not recorded; offered again");
    } else {
        m_services.log.WriteLog("[Error]: UpdateSCPFileManageMode() is Failed !");
    }
}

bool ReceiverIntake::WaitUnlessStopped(std::uint32_t milliseconds) {
    for (std::uint32_t slept = 0; slept < milliseconds; slept += kStopCheckMs) {
        if (m_control.StopRequested()) return false;
        m_services.clock.SleepMs(std::min(kStopCheckMs, milliseconds - slept));
    }
    return !m_control.StopRequested();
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
