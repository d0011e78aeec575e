// The pipeline controller over the real engine: settings files, both databases, the study
// manager, both intake loops, the watches, the upload scheduler and the heartbeat, driven by
// the pipeline thread's timers, against the cloud emulator over loopback. The clock runs 20
// times faster.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "e2e/EngineFixture.h"
#include "support/FakeNetworkDriveMounter.h"
#include "support/FakeProcessLauncher.h"
#include "support/LogReader.h"
#include "support/ScaledClock.h"
#include "support/ScriptedMessageBox.h"
#include "tavrinel/config/IniFile.h"
#include "tavrinel/core/Globals.h"
#include "tavrinel/core/pipeline/PipelineAdapters.h"
#include "tavrinel/core/pipeline/PipelineController.h"
#include "tavrinel/platform/linux/XdgAutostartEntry.h"

namespace tavrinel::testing {
namespace {

namespace fs = std::filesystem;

class PipelineE2eTest : public ::testing::Test, public CloudFixtureBase {
protected:
    PipelineE2eTest()
        : paths(MakeGlobalPaths(programDir, dir.dir() + "system")),
          autostart(dir.dir() + "autostart"),
          database(log, clock, receiverDatabase),
          studyManager(StudyManager::Services{log, studies, fileIds, uploadQueues, database,
                                              intakeQueues.intakeMap}),
          localIntake(LocalIntake::Services{log, clock, loopSettings, intakeQueues, studyManager,
                                            studies, &watches}),
          receiverIntake(ReceiverIntake::Services{log, clock, loopSettings, intakeQueues,
                                                  receiverDatabase, database}),
          scheduler(UploadScheduler::Services{log, clock, studies, uploadQueues, resultQueue,
                                              database, loopSettings, *context, session,
                                              fileOpenLock}),
          heartThread(*context, clock) {
        fs::create_directories(paths.configDirectory);
        defaults.webLoginUrl = LoginUrl();
        // Made when the program starts, before any window.
        localIntake.CreateManager();
        receiverIntake.CreateManager();
        controller =
            std::make_unique<PipelineController>(PipelineServices{paths,
                                                                  defaults,
                                                                  [] { return kLanguageEnglish; },
                                                                  log,
                                                                  clock,
                                                                  loop,
                                                                  boxes,
                                                                  mounter,
                                                                  launcher,
                                                                  autostart,
                                                                  "/opt/tavrinel/TavrinelEx",
                                                                  shared,
                                                                  loopSettings,
                                                                  database,
                                                                  receiverDatabase,
                                                                  session,
                                                                  loader,
                                                                  localControl,
                                                                  receiverControl,
                                                                  uploadControl,
                                                                  heartbeat,
                                                                  watchControl});
    }

    ~PipelineE2eTest() override {
        loop.Stop();
        receiverIntake.StopProcessSCPInfo();  // ends with the process otherwise
    }

    void SetConfig(const char* key, const std::string& value) {
        ASSERT_TRUE(IniFile(paths.configFile).WriteString("SysConfig", key, value));
    }
    std::string Config(const char* section, const char* key) {
        return IniFile(paths.configFile).ReadString(section, key, "<missing>");
    }
    std::string Db(const std::string& sql) { return QueryValue(paths.studyDatabase, sql); }
    std::string WriteDicom(const std::string& path, const std::string& studyUid, int instance) {
        DicomFixture fixture;
        fixture.studyUid = studyUid;
        fixture.seriesUid = studyUid + ".1";
        fixture.sopUid = studyUid + ".1." + std::to_string(instance);
        fixture.pixelDataBytes = 4096;
        fs::create_directories(fs::path(path).parent_path());
        fixture.Write(path);
        return path;
    }
    int StoredCount(const std::string& fileName) const {
        int count = 0;
        for (const auto& file : sim->Files()) count += file.fileName == fileName ? 1 : 0;
        return count;
    }

    ScaledClock clock{20};
    GlobalPaths paths;
    DefaultServerAddresses defaults;
    PipelineLoop loop{clock};
    ScriptedMessageBox boxes;
    FakeNetworkDriveMounter mounter;
    FakeProcessLauncher launcher;
    XdgAutostartEntry autostart;
    SystemConfigHolder shared;
    PipelineSettings loopSettings;
    SessionValues session;
    DBManagerEx receiverDatabase;
    DBManager database;
    CStudyObjectContainer studies;
    FileIdSequence fileIds;
    UploadQueues uploadQueues;
    IntakeQueues intakeQueues;
    Csafemsgqueue resultQueue;
    FileOpenLock fileOpenLock;
    DirectoryWatchSet watches{log, clock};
    StudyManager studyManager;
    LocalIntake localIntake;
    ReceiverIntake receiverIntake;
    UploadScheduler scheduler;
    SessionHeartThread heartThread;
    StudyManagerLoader loader{studyManager};
    LocalIntakeControl localControl{localIntake};
    ReceiverIntakeControl receiverControl{receiverIntake};
    UploadSchedulerControl uploadControl{scheduler};
    SessionHeartbeat heartbeat{heartThread};
    DirectoryWatchSetControl watchControl{watches};
    std::unique_ptr<PipelineController> controller;
};

TEST_F(PipelineE2eTest, Watched_and_received_files_reach_the_cloud_and_the_stop_ends_in_order) {
    const std::string watched = dir.dir() + "watched";
    fs::create_directories(watched);
    SetConfig("isWatchDirectory", "1");
    SetConfig("isDicomFileTransfer", "1");
    SetConfig("WatchDirPathOne", watched);
    ASSERT_TRUE(IniFile(paths.configFile).WriteString("Login", "isAutoOpenApp", "0"));

    loop.Start();
    ASSERT_TRUE(controller->PreparePipeline());
    EXPECT_EQ(Config("SysConfig", "WebLoginURL"), LoginUrl());
    ASSERT_EQ(
        Login(*context, shared.Snapshot()->WebLoginURL, "alice", "secret", 1, 0, session).failure,
        LoginFailure::None);
    ASSERT_TRUE(controller->StartPipeline());
    EXPECT_TRUE(heartThread.isStarted());
    EXPECT_EQ(launcher.starts.size(), 1u) << "the receiver program is started by name";

    const std::string received = WriteDicom(dir.dir() + "scp/r1.dcm", "1.2.50.1", 1);
    ASSERT_TRUE(receiverDatabase.InsertSCPFileInfo(received, "20240101120000"));
    WriteDicom(dir.dir() + "staging/w1.dcm", "1.2.50.2", 1);
    fs::copy_file(dir.dir() + "staging/w1.dcm", watched + "/w1.dcm");

    ASSERT_TRUE(WaitFor([&] { return StoredCount("w1.dcm") == 1 && StoredCount("r1.dcm") == 1; },
                        std::chrono::seconds(20)))
        << ReadLogMessages(log.logFilePath());
    ASSERT_TRUE(
        WaitFor([&] { return Db("select count(*) from FilesInfo where UploadFlag='1';") == "2"; }));
    EXPECT_EQ(Config("Login", "isExitApp"), "0");

    controller->StopPipeline();
    EXPECT_EQ(Config("Login", "isExitApp"), "1");
    EXPECT_FALSE(heartThread.isStarted());
    EXPECT_EQ(localIntake.manager(), nullptr) << "the local loop ended and its manager is gone";
    EXPECT_EQ(scheduler.WorkerCount(), 0u);
    EXPECT_FALSE(database.isOpen());
    {
        std::lock_guard<std::recursive_mutex> model(studies.ModelMutex());
        EXPECT_FALSE(studies.FindStudy("1.2.50.2").Found()) << "the stop empties the model";
    }
    ASSERT_NE(receiverIntake.manager(), nullptr);
    EXPECT_TRUE(receiverIntake.manager()->IsRunning()) << "the receiver loop runs on";
    EXPECT_TRUE(boxes.shown.empty());
}

}  // namespace
}  // namespace tavrinel::testing
