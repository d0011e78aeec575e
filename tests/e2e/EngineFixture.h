#pragma once

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "cloud/CloudTestSupport.h"
#include "ordwell/DBManagerEx.h"
#include "support/DicomFixture.h"
#include "support/Md5Hex.h"
#include "support/SqliteQuery.h"
#include "tavrinel/cloud/Session.h"
#include "tavrinel/cloud/upload/UploadScheduler.h"
#include "tavrinel/config/PipelineSettings.h"
#include "tavrinel/intake/manager/IntakeLoops.h"
#include "tavrinel/intake/manager/StudyManager.h"
#include "tavrinel/intake/watch/DirectoryWatchSet.h"
#include "tavrinel/store/DBManager.h"

namespace tavrinel::testing {

// Every process-wide object of the intake and upload engine, wired as the program wires them,
// against the local cloud emulator: study database and receiver buffer database in a temp
// folder, the study model, queues, study manager, both intake loops, the watch set and the
// upload scheduler, logged in as alice.
class EngineFixture : public CloudFixtureBase {
public:
    explicit EngineFixture(Clock& clock) : clock(clock) {
        std::filesystem::create_directories(dir.path() / "data");
        std::filesystem::create_directories(dir.path() / "images");
        dataDir = dir.dir() + "data";
        imageDir = dir.dir() + "images/";
        receiverDatabase.open(dataDir + "/" + DBManagerEx::kFileName);
        OpenStudyDatabase();
        const LoginResult login = Login(*context, LoginUrl(), "alice", "secret", 1, 0, session);
        loggedIn = login.failure == LoginFailure::None;
    }

    ~EngineFixture() { StopAll(); }

    void OpenStudyDatabase() {
        scheduler.reset();
        receiverIntake.reset();
        localIntake.reset();
        studyManager.reset();
        database.reset();
        database = std::make_unique<DBManager>(log, clock, receiverDatabase);
        database->openStudyDatabase(dataDir);
        studyManager = std::make_unique<StudyManager>(StudyManager::Services{
            log, studies, fileIds, uploadQueues, *database, intakeQueues.intakeMap});
        localIntake = std::make_unique<LocalIntake>(LocalIntake::Services{
            log, clock, settings, intakeQueues, *studyManager, studies, &watches});
        receiverIntake = std::make_unique<ReceiverIntake>(ReceiverIntake::Services{
            log, clock, settings, intakeQueues, receiverDatabase, *database});
        scheduler = std::make_unique<UploadScheduler>(
            UploadScheduler::Services{log, clock, studies, uploadQueues, resultQueue, *database,
                                      settings, *context, session, fileOpenLock});
    }

    // The window's timer 6 on its own thread: every period, schedule then handle results.
    void StartSchedulerTimer() {
        schedulerStop = false;
        schedulerThread = std::thread([this] {
            while (!schedulerStop.load()) {
                scheduler->ScheduleUploads();
                // Workers are only added by the schedule and only removed by the drain, so the
                // count peaks here; read after the drain, a worker that ended at once is missed.
                peakWorkers = std::max<std::size_t>(peakWorkers.load(), scheduler->WorkerCount());
                scheduler->DrainResultQueue();
                for (int slice = 0; slice < 10 && !schedulerStop.load(); ++slice) {
                    clock.SleepMs(UploadScheduler::kTimerPeriodMs / 10);
                }
            }
        });
    }
    void StopSchedulerTimer() {
        schedulerStop = true;
        if (schedulerThread.joinable()) schedulerThread.join();
    }

    // The pipeline's stop order: scheduler timer, watches, local loop, workers.
    void StopAll() {
        StopSchedulerTimer();
        if (watchTimer) watchTimer->Stop();
        watches.StopStartedWatchers();
        if (localIntake) localIntake->StopProcessInfo();
        if (receiverIntake) receiverIntake->StopProcessSCPInfo();
        if (scheduler) scheduler->CancelAllWorkers();
    }

    // A DICOM file of its own instance in the given study.
    std::string WriteDicom(const std::string& path, const std::string& studyUid, int instance,
                           std::uint32_t pixelBytes = 4096) {
        return WriteStudyInstance(path, studyUid, instance, pixelBytes);
    }

    std::string StudyDatabasePath() const { return dataDir + "/buffer.db"; }
    std::string ReceiverDatabasePath() const { return dataDir + "/" + DBManagerEx::kFileName; }

    // Stored files on the emulator with this name.
    int StoredCount(const std::string& fileName) const {
        int count = 0;
        for (const auto& file : sim->Files()) count += file.fileName == fileName ? 1 : 0;
        return count;
    }
    std::string StoredMd5(const std::string& fileName) const {
        for (const auto& file : sim->Files())
            if (file.fileName == fileName) return file.md5;
        return {};
    }

    Clock& clock;
    std::string dataDir;
    std::string imageDir;
    SessionValues session;
    bool loggedIn = false;
    PipelineSettings settings;
    DBManagerEx receiverDatabase;
    std::unique_ptr<DBManager> database;
    CStudyObjectContainer studies;
    FileIdSequence fileIds;
    UploadQueues uploadQueues;
    IntakeQueues intakeQueues;
    Csafemsgqueue resultQueue;
    FileOpenLock fileOpenLock;
    DirectoryWatchSet watches{log, clock};
    std::unique_ptr<WatchTimer> watchTimer;
    std::unique_ptr<StudyManager> studyManager;
    std::unique_ptr<LocalIntake> localIntake;
    std::unique_ptr<ReceiverIntake> receiverIntake;
    std::unique_ptr<UploadScheduler> scheduler;
    std::atomic<bool> schedulerStop{false};
    std::atomic<std::size_t> peakWorkers{0};
    std::thread schedulerThread;
};

}  // namespace tavrinel::testing
