#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "tavrinel/config/PipelineSettings.h"
#include "tavrinel/intake/manager/IntakeLoopManager.h"
#include "tavrinel/intake/manager/PathQueue.h"
#include "tavrinel/platform/Clock.h"

class DBManagerEx;

namespace tavrinel {

class AppLog;
class CStudyObjectContainer;
class DBManager;
class DirectoryWatchSet;
class StudyManager;

// Owns the control thread of one intake loop through its life: made at program start, made
// again by a start after an end, ended (waiting for a batch in progress) by a stop.
class IntakeLoopOwner {
public:
    struct Names {
        const char* manager;  // in "[Error]: Create <manager> is Failed !"
        const char* start;    // "StartProcessInfo()"
        const char* stop;     // "StopProcessInfo()"
    };

    IntakeLoopOwner(const AppLog& log, Clock& clock, IntakeLoopIds ids, Names names,
                    IntakeLoopManager::Step gather, IntakeLoopManager::Step mayWork,
                    IntakeLoopManager::Step work, IntakeLoopManager::Step workWaiting = {},
                    std::shared_ptr<WakeSignal> workArrived = nullptr);
    ~IntakeLoopOwner();

    bool Create();
    bool Start();
    void Stop();
    IntakeLoopManager* manager() { return m_manager.get(); }
    // True from a stop until the next start; the work callback checks it between files.
    bool StopRequested() const { return m_stopRequested.load(); }

private:
    bool CreateLocked();

    const AppLog& m_log;
    Clock& m_clock;
    IntakeLoopIds m_ids;
    Names m_names;
    IntakeLoopManager::Step m_gather;
    IntakeLoopManager::Step m_mayWork;
    IntakeLoopManager::Step m_work;
    IntakeLoopManager::Step m_workWaiting;
    std::shared_ptr<WakeSignal> m_workArrived;
    std::mutex m_lock;
    std::unique_ptr<IntakeLoopManager> m_manager;
    std::atomic<bool> m_stopRequested{false};
};

// The local intake loop: gathers the receiver hand-over queue, the hand-picked files and the
// folder watchers' queues into the intake map and hands each batch to the study manager.
class LocalIntake {
public:
    static constexpr std::uint32_t kHandOverSettleMs = 1000;

    struct Services {
        const AppLog& log;
        Clock& clock;
        const PipelineSettings& settings;
        IntakeQueues& queues;
        StudyManager& studyManager;
        CStudyObjectContainer& studies;
        DirectoryWatchSet* watches;  // may be null: no watched folders
    };

    explicit LocalIntake(Services services);

    // The control thread, made when the program starts; logs its failure.
    bool CreateManager();
    // Posts the start message with ProcessIntakeBatch as the work callback.
    bool StartProcessInfo();
    // Pauses and ends the loop (waiting for a batch in progress), then empties the study model.
    void StopProcessInfo();

    bool GatherLocalPaths();
    // At the fast pace: paths wait to be gathered and no batch is left unrecorded, so the
    // loop's pause ends.
    bool PathsWaitAtFastPace();

    IntakeLoopManager* manager() { return m_control.manager(); }

private:
    // The work callback: the study manager's batch, then the watches learn what is recorded.
    bool ProcessBatch();
    // Moves the queue into the intake map: at once at the fast pace; at the steady pace after
    // the settle time, and only if the queue did not change meanwhile.
    void TakeWhenSettled(PathQueue& queue, int sourceOverride);

    Services m_services;
    // Woken by the hand-picked and receiver hand-over queues as paths join them.
    std::shared_ptr<WakeSignal> m_pathsQueued = std::make_shared<WakeSignal>();
    IntakeLoopOwner m_control;
};

// The receiver intake loop: takes the files the companion receiver stored, marks them taken,
// records them as transferred and hands them to the local loop.
class ReceiverIntake {
public:
    static constexpr std::uint32_t kStableCountWaitMs = 3000;
    // The stable-count wait looks for a stop this often, so a stop never waits it out.
    static constexpr std::uint32_t kStopCheckMs = 100;

    struct Services {
        const AppLog& log;
        Clock& clock;
        const PipelineSettings& settings;
        IntakeQueues& queues;
        DBManagerEx& receiverDatabase;
        DBManager& database;
    };

    explicit ReceiverIntake(Services services);

    bool CreateManager();
    // The first start of the process also offers again the received files that an earlier run
    // marked taken but never recorded (it stopped or died in between).
    bool StartProcessSCPInfo();
    void StopProcessSCPInfo();

    bool GatherReceiverPaths();
    bool HandOverReceiverFiles();
    // Sets taken files that have no study database row and still exist back to waiting.
    void RecoverUnrecordedFiles();

    IntakeLoopManager* manager() { return m_control.manager(); }

private:
    // False when a stop was asked for before the time was up.
    bool WaitUnlessStopped(std::uint32_t milliseconds);

    Services m_services;
    IntakeLoopOwner m_control;
    bool m_recoveryDone = false;  // only touched by the thread that starts the loop
};

}  // namespace tavrinel
