/*
 * Runs PipelineController through prepare, start, settings reload, receiver and watch switches and
 * stop, with real settings files, SQLite databases and log, but with fakes for mounts, processes
 * and message boxes. The recording workers write each request as a line of text into one shared
 * event list, so the order of steps can be compared as a vector of strings. Settings are written
 * first, and PreparePipeline comes before StartPipeline. Without the loop's thread, a test fires
 * timers itself with clock.Advance followed by RunDue; the threaded tests call loop.Start and
 * synchronise through promises, atomics and bounded waits.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>

#include "core/PipelineFakes.h"
#include "ordwell/DBManagerEx.h"
#include "support/FakeClock.h"
#include "support/FakeNetworkDriveMounter.h"
#include "support/FakeProcessLauncher.h"
#include "support/FakeServiceControl.h"
#include "support/FileBytes.h"
#include "support/LogReader.h"
#include "support/ScriptedMessageBox.h"
#include "support/TempDir.h"
#include "tavrinel/base/AppLog.h"
#include "tavrinel/cloud/Session.h"
#include "tavrinel/config/IniFile.h"
#include "tavrinel/config/NetDriveConfig.h"
#include "tavrinel/core/pipeline/PipelineAdapters.h"
#include "tavrinel/core/pipeline/PipelineController.h"
#include "tavrinel/platform/linux/XdgAutostartEntry.h"
#include "tavrinel/store/DBManager.h"

namespace tavrinel {
namespace {

namespace fs = std::filesystem;
using testing::EventLog;
using testing::FakeClock;
using testing::FakeNetworkDriveMounter;
using testing::FakeProcessLauncher;
using testing::ReadFile;
using testing::ReadLogMessages;
using testing::ScriptedMessageBox;
using testing::TempDir;
using Events = std::vector<std::string>;

// A program and a system folder of their own, real settings files, a real study database and
// receiver buffer database; the workers record what they are asked into one event list.
class PipelineTest : public ::testing::Test {
protected:
    // Members are built in the order of their declaration, not of this list. studyDatabase takes
    // receiverDatabase, log and clock, so those three have to stay declared above it.
    PipelineTest()
        : paths(MakeGlobalPaths(programDir.dir(), systemDir.path().string())),
          log(Prepared(paths)),
          autostart((homeDir.path() / "autostart").string()),
          studyDatabase(log, clock, receiverDatabase) {
        defaults = {"https://login.example/web", "https://login.example/register",
                    "https://login.example/password", "https://version.example/check"};
        session.fileServerBase = "https://files.example/fs";
        session.sessionCookie = "JSESSIONID=abc123";
        session.loggedIn = true;
        events.onEvent = [this](const std::string& event) { CheckMoment(event); };
    }

    ~PipelineTest() override { loop.Stop(); }  // before the controller its timers call

    // Called from the initializer list so that the log and settings folders exist before AppLog
    // receives the program directory. The returned reference stays valid because it points into
    // the paths member, which is built before log and outlives it.
    static const std::string& Prepared(const GlobalPaths& paths) {
        fs::create_directories(paths.programDirectory + "Logs");
        fs::create_directories(paths.configDirectory);
        return paths.programDirectory;
    }

    // The workers behind the controller: the recording ones unless a test puts real ones in
    // before the first call.
    PipelineController& Controller() {
        // The worker pointers are dereferenced once, here, so changing studyLoader or watchControl
        // after the first call no longer reaches the controller. The language goes in as a lambda
        // instead and is looked up at each query, which lets one test switch it between two calls
        // on the same controller.
        if (!controller) {
            controller = std::make_unique<PipelineController>(
                PipelineServices{paths,
                                 defaults,
                                 [this] { return language; },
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
                                 studyDatabase,
                                 receiverDatabase,
                                 session,
                                 *studyLoader,
                                 *local,
                                 *receiver,
                                 *uploadControl,
                                 *heartbeatControl,
                                 *watchControl},
                PipelineWindowHooks{[this] { events.Add("window: rebuild upload list"); },
                                    [this] { events.Add("window: timer 3"); }});
        }
        return *controller;
    }

    // Returns void because the ASSERT macros need a void function. A failed write therefore leaves
    // only this helper, and the calling test runs on with the failure recorded.
    void SetConfig(const char* section, const char* key, const std::string& value) {
        ASSERT_TRUE(IniFile(paths.configFile).WriteString(section, key, value));
    }
    // The first scheduler step waits, as in its settle wait, until releaseStep is set;
    // stepEntered is set once it waits.
    void HoldFirstSchedulerStep() {
        // Replaces the constructor's event hook, so checkAt is not consulted in tests that use
        // this. The future is shared because std::function needs a copyable callable and a plain
        // std::future can only be moved. The exchange lets just the first step wait; a second
        // set_value on the same promise would throw. Call it at most once per test, since
        // get_future works only once.
        events.onEvent = [this,
                          released = releaseStep.get_future().share()](const std::string& event) {
            if (event == "schedule uploads" && firstStep.exchange(false)) {
                stepEntered.set_value();
                released.wait();
            }
        };
    }
    std::promise<void> stepEntered;
    std::promise<void> releaseStep;
    std::atomic<bool> firstStep{true};

    std::string ConfigValue(const char* section, const char* key) {
        // The fallback text tells a key that was never written from one that holds a value, which
        // the failed-load test uses to show that no exit mark was set.
        return IniFile(paths.configFile).ReadString(section, key, "<missing>");
    }
    void EnableDrive(int number, const std::string& host, const std::string& share,
                     const std::string& local) {
        // Writes one numbered drive into the same settings folder the controller reads. The
        // password is derived from the share, so share images gives pw-images, which a test can
        // look for in the recorded mount call.
        CNetDriveConfig drives;
        drives.setConfigPath(paths.configDirectory);
        ASSERT_TRUE(drives.setMountNetDrive(number, true));
        ASSERT_TRUE(drives.setServiceName(number, host));
        ASSERT_TRUE(drives.setShareDirName(number, share));
        ASSERT_TRUE(drives.setUserName(number, "radio"));
        ASSERT_TRUE(drives.setPassWD(number, "pw-" + share));
        ASSERT_TRUE(drives.setLocalName(number, local));
    }
    std::string Log() { return ReadLogMessages(log.logFilePath()); }
    std::string AutostartFile() { return (homeDir.path() / "autostart/Tavrinel.desktop").string(); }
    Events EventsSince(std::size_t first) {
        // The position must not exceed the number of events recorded so far. Tests take it from
        // events.events.size() before an action, so the result holds just what that action caused.
        return Events(events.events.begin() + static_cast<long>(first), events.events.end());
    }

    // Hooks for checks at the moment an event happens.
    std::function<void(const std::string&)> checkAt;
    // Looked up anew for each event, so a test can set checkAt after the fixture is built. It runs
    // inside the worker call that reports the event, which lets a test inspect timers, files and
    // databases in the middle of a start or stop.
    void CheckMoment(const std::string& event) {
        if (checkAt) checkAt(event);
    }

    // The order of these members matters: the folders come before the paths made from them, and
    // the event list before the recorders that write to it. The controller comes last and is
    // therefore destroyed first, while the fixture objects it refers to still exist.
    TempDir programDir;
    TempDir systemDir;
    TempDir homeDir;
    GlobalPaths paths;
    AppLog log;
    FakeClock clock;
    PipelineLoop loop{clock};
    ScriptedMessageBox boxes;
    FakeNetworkDriveMounter mounter;
    FakeProcessLauncher launcher;
    XdgAutostartEntry autostart;
    SystemConfigHolder shared;
    DBManagerEx receiverDatabase;
    DBManager studyDatabase;
    DefaultServerAddresses defaults;
    SessionValues session;
    // 1 selects the English message box texts and 0 the Chinese ones, as the database failure test
    // shows.
    int language = 1;
    EventLog events;
    testing::RecordingStudyLoader studies{events};
    testing::RecordingIntake localIntake{events, "local"};
    testing::RecordingIntake receiverIntake{events, "receiver"};
    testing::RecordingUploads uploads{events};
    testing::RecordingHeartbeat heartbeat{events};
    testing::RecordingWatches watches{events};
    // The controller sees its workers only through these interface pointers. They point at the
    // recorders by default, and a test redirects one to a real worker before its first
    // Controller() call.
    StoredStudyLoader* studyLoader = &studies;
    IntakeLoopControl* local = &localIntake;
    IntakeLoopControl* receiver = &receiverIntake;
    UploadScheduling* uploadControl = &uploads;
    HeartbeatControl* heartbeatControl = &heartbeat;
    DirectoryWatchControl* watchControl = &watches;
    PipelineSettings loopSettings;
    std::unique_ptr<PipelineController> controller;
};

TEST_F(PipelineTest, Prepare_and_start_run_every_step_in_order) {
    SetConfig("SysConfig", "isDicomFileTransfer", "1");
    SetConfig("SysConfig", "isWatchDirectory", "1");
    SetConfig("SysConfig", "WatchDirPathOne", "/data/one");
    SetConfig("SysConfig", "WatchDirPathTwo", "/data/two");
    SetConfig("SysConfig", "WatchDirPathThr", "/data/three");
    SetConfig("SysConfig", "FileNameExtension", ".dcm;.img");
    EnableDrive(1, "nas", "images", "Z");
    // Watch 2 is still asked to start but refuses. Its request therefore appears among the events
    // below, while IsWatcherStarted(2) stays false.
    watches.startable = {1, 3};
    // Process starts and mounts go into the same list as the worker requests, so a single
    // comparison covers their order relative to each other.
    launcher.onCall = [this](const std::string& call) { events.Add(call); };
    mounter.onCall = [this](const std::string& call) { events.Add(call); };
    // Checked in the middle of the start: when the window is told to set its timer 3, the prune
    // and upload timers already run, but the watch timer does not, because the watches are started
    // only after that.
    checkAt = [this](const std::string& event) {
        if (event == "window: timer 3") {
            EXPECT_TRUE(loop.IsTimerSet(kPruneTimerId));
            EXPECT_TRUE(loop.IsTimerSet(kUploadTimerId));
            EXPECT_FALSE(loop.IsTimerSet(kWatchTimerId));
        }
    };

    ASSERT_TRUE(Controller().PreparePipeline());
    // Preparing opens both databases and starts the receiver intake alone. The study load, mounts,
    // heartbeat, local intake and timers wait for StartPipeline.
    EXPECT_EQ(events.events, Events{"receiver intake start"});
    EXPECT_TRUE(studyDatabase.isOpen());
    EXPECT_TRUE(receiverDatabase.isOpen());
    EXPECT_TRUE(fs::exists(paths.configDirectory + "/DicomConfig.ini"));
    EXPECT_EQ(watches.fileNameExtension, ".dcm;.img");
    EXPECT_TRUE(shared.Snapshot()->isWatchDirectory) << "the workers' copy is published";
    EXPECT_TRUE(loopSettings.isDicomFileTransfer.load());
    EXPECT_FALSE(loop.IsTimerSet(kPruneTimerId));
    // The remote name is put together from host and share, nas and images giving //nas/images, and
    // the letter Z gains a colon.
    EXPECT_EQ(Controller().DriveNames(1).remoteName, "//nas/images");
    EXPECT_EQ(Controller().DriveNames(1).localName, "Z:");

    ASSERT_TRUE(Controller().StartPipeline());
    // Position 1 skips the receiver intake start left by PreparePipeline. The stored studies are
    // loaded before anything else starts, and the receiver program comes last. Its path is the
    // program directory with the name appended directly, so that directory has to end in a
    // separator.
    EXPECT_EQ(
        EventsSince(1),
        (Events{"load stored studies", "window: rebuild upload list", "mount //nas/images",
                "heartbeat start https://files.example/fs JSESSIONID=abc123", "local intake start",
                "window: timer 3", "watch start 1 /data/one", "watch start 2 /data/two",
                "watch start 3 /data/three", "start " + paths.programDirectory + "Plenwick"}));
    EXPECT_TRUE(launcher.starts.at(0).hidden);
    EXPECT_TRUE(launcher.starts.at(0).arguments.empty());
    EXPECT_EQ(mounter.calls.at(0).userName, "radio");
    EXPECT_EQ(mounter.calls.at(0).password, "pw-images");

    EXPECT_EQ(loop.TimerPeriod(kPruneTimerId), 500000u);
    EXPECT_EQ(loop.TimerPeriod(kUploadTimerId), 3000u);
    EXPECT_EQ(loop.TimerPeriod(kWatchTimerId), 2500u);
    EXPECT_TRUE(Controller().IsRunning());
    EXPECT_TRUE(Controller().IsWatcherStarted(1));
    EXPECT_FALSE(Controller().IsWatcherStarted(2));
    EXPECT_TRUE(Controller().IsWatcherStarted(3));
    // A crash from here on leaves the mark of a run that did not end in order.
    EXPECT_EQ(ConfigValue("Login", "isExitApp"), "0");
    EXPECT_NE(ReadFile(AutostartFile()).find("\nExec=/opt/tavrinel/TavrinelEx\n"),
              std::string::npos);
    EXPECT_TRUE(boxes.shown.empty());
    // The refused second watch adds no line either; the controller does not log a watch that would
    // not start.
    EXPECT_EQ(Log(), "");
}

TEST_F(PipelineTest, Timers_serve_the_scheduler_the_started_watches_and_the_pruning) {
    SetConfig("SysConfig", "isWatchDirectory", "1");
    SetConfig("SysConfig", "DataBaseHeightSize", "1");
    watches.startable = {2};
    ASSERT_TRUE(Controller().PreparePipeline());
    ASSERT_TRUE(Controller().StartPipeline());
    const std::size_t started = events.events.size();

    // Only timer 7 with its 2500 ms period is due now. The next 500 ms reach 3000, where the
    // upload timer fires and timer 7 does not, its next turn being at 5000. Watch 2 is the only
    // one served because it is the only one that started.
    clock.Advance(2500);
    loop.RunDue();
    EXPECT_EQ(EventsSince(started), Events{"watch serve 2"});
    clock.Advance(500);
    loop.RunDue();
    EXPECT_EQ(EventsSince(started), (Events{"watch serve 2", "schedule uploads", "drain results"}));
    EXPECT_GE(uploads.recordings.load(), 1) << "finished uploads are recorded between ticks";

    // Timer 5 prunes the uploaded records once the recount after 10 s agrees.
    ASSERT_TRUE(studyDatabase.executeSql(
        "insert into FilesInfo(FileName, StudyUID, UploadFlag, FileSource) "
        "values('/img/a.dcm', '1.2.3', 1, '222')"));
    // This passes the 500000 ms period of the prune timer and also makes the upload and watch
    // timers due, so one RunDue serves all of them. Exactly one sleep may be added, the recount
    // wait, which shows that the other two do not sleep.
    clock.Advance(500000);
    const std::size_t sleepsBefore = clock.sleeps().size();
    loop.RunDue();
    const auto sleeps = clock.sleeps();
    EXPECT_EQ(sleeps.size() - sleepsBefore, 1u);
    EXPECT_EQ(sleeps.back(), DBManager::kPruneRecountWaitMs);
    char** table = nullptr;
    // Starts at -1 so that a query which never sets the row count cannot pass for an empty result.
    // The table filled in by the query belongs to the caller and has to be released with
    // sqlite3_free_table.
    int rows = -1;
    int columns = 0;
    ASSERT_TRUE(studyDatabase.selectFilesByUploadFlag("1", &table, &rows, &columns));
    sqlite3_free_table(table);
    EXPECT_EQ(rows, 0);
}

TEST_F(PipelineTest, Stop_runs_in_order_and_marks_an_orderly_exit_last_but_one) {
    SetConfig("SysConfig", "isDicomFileTransfer", "1");
    SetConfig("SysConfig", "isWatchDirectory", "1");
    watches.startable = {1, 3};
    ASSERT_TRUE(Controller().PreparePipeline());
    ASSERT_TRUE(Controller().StartPipeline());
    const std::size_t started = events.events.size();
    // The checks pin three moments of the stop. At the first watch stop the upload and result
    // timers are gone, but timer 7 still runs. At the receiver intake stop timer 7 is gone too,
    // while the database is open. At the heartbeat stop, the last event, the prune timer and the
    // database are still there and the exit mark still reads 0, so all three change only
    // afterwards.
    checkAt = [this](const std::string& event) {
        if (event == "watch stop 1") {
            EXPECT_FALSE(loop.IsTimerSet(kUploadTimerId)) << "the scheduler stops first";
            EXPECT_FALSE(loop.IsTimerSet(kResultTimerId));
            EXPECT_TRUE(loop.IsTimerSet(kWatchTimerId));
        }
        if (event == "receiver intake stop") {
            EXPECT_FALSE(loop.IsTimerSet(kWatchTimerId));
            EXPECT_TRUE(studyDatabase.isOpen()) << "no batch is taken after the database closes";
        }
        if (event == "heartbeat stop") {
            EXPECT_EQ(ConfigValue("Login", "isExitApp"), "0");
            EXPECT_TRUE(loop.IsTimerSet(kPruneTimerId));
            EXPECT_TRUE(studyDatabase.isOpen());
        }
    };

    Controller().StopPipeline();
    // Watch 2 gets no stop request because it never started. The intakes end before the upload
    // workers, and the workers before the heartbeat.
    EXPECT_EQ(EventsSince(started),
              (Events{"watch stop 1", "watch stop 3", "receiver intake stop", "local intake stop",
                      "stop upload workers", "heartbeat stop"}));
    EXPECT_EQ(ConfigValue("Login", "isExitApp"), "1");
    EXPECT_TRUE(shared.Snapshot()->isExitApp);
    EXPECT_FALSE(loop.IsTimerSet(kPruneTimerId));
    EXPECT_FALSE(studyDatabase.isOpen());
    EXPECT_FALSE(Controller().IsRunning());
    // The receiver program keeps running; its buffer database stays open for it.
    EXPECT_TRUE(receiverDatabase.isOpen());
    EXPECT_TRUE(launcher.IsProcessRunning("Plenwick"));
}

TEST_F(PipelineTest, A_study_database_that_cannot_be_opened_stops_the_start_with_a_box) {
    const struct {
        int language;
        const char* text;
        const char* caption;
    } cases[] = {{1, "Open DataBase Failed !", "Error-Prompt"},
                 {0, "打开数据库失败 !", "错误提示"}};
    // SQLite cannot open a directory as a database file, so the open fails reliably without any
    // change to file permissions.
    fs::create_directories(paths.studyDatabase);  // a folder where the file should be
    // Both rounds use the same controller: the failed first PreparePipeline leaves it unprepared
    // and able to try again. The second round then reads the new language through the lambda
    // handed over at construction.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        language = c.language;
        boxes.shown.clear();
        EXPECT_FALSE(Controller().PreparePipeline());
        ASSERT_EQ(boxes.shown.size(), 1u);
        EXPECT_EQ(boxes.shown[0].text, c.text);
        EXPECT_EQ(boxes.shown[0].caption, c.caption);
        EXPECT_EQ(boxes.shown[0].icon, MessageBoxIcon::Error);
    }
    EXPECT_NE(Log().find("[Error]: Open DataBase Failed !\n"), std::string::npos);
    EXPECT_TRUE(events.events.empty());
    EXPECT_FALSE(Controller().IsPrepared());
}

TEST_F(PipelineTest, A_receiver_database_that_cannot_be_opened_stops_the_start_before_its_intake) {
    SetConfig("SysConfig", "isDicomFileTransfer", "1");
    fs::create_directories(paths.receiverBufferDatabase);
    EXPECT_FALSE(Controller().PreparePipeline());
    // The box shows the same text as for the study database, so only this log line tells which of
    // the two could not be opened.
    EXPECT_NE(Log().find("[Error]: 打开SCP-DB-File is Failed !\n"), std::string::npos);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, "Open DataBase Failed !");
    EXPECT_TRUE(events.events.empty()) << "no receiver intake";
}

TEST_F(PipelineTest, Without_receiver_mode_neither_its_database_its_intake_nor_its_program_start) {
    // No setting is written at all, so this also fixes the defaults: receiver mode and directory
    // watching are both off unless the settings file turns them on.
    ASSERT_TRUE(Controller().PreparePipeline());
    ASSERT_TRUE(Controller().StartPipeline());
    EXPECT_FALSE(receiverDatabase.isOpen());
    EXPECT_TRUE(launcher.starts.empty());
    for (const std::string& event : events.events) {
        EXPECT_EQ(event.find("receiver"), std::string::npos) << event;
        EXPECT_EQ(event.find("watch"), std::string::npos) << event;
    }
    EXPECT_FALSE(loop.IsTimerSet(kWatchTimerId));
}

TEST_F(PipelineTest, A_receiver_program_that_runs_already_is_not_started_again) {
    SetConfig("SysConfig", "isDicomFileTransfer", "1");
    launcher.running.insert("Plenwick");
    ASSERT_TRUE(Controller().PreparePipeline());
    ASSERT_TRUE(Controller().StartPipeline());
    EXPECT_TRUE(launcher.starts.empty());

    // A start that fails is logged, and the start goes on.
    launcher.running.clear();
    launcher.startSucceeds = false;
    Controller().StopPipeline();
    ASSERT_TRUE(Controller().PreparePipeline());
    ASSERT_TRUE(Controller().StartPipeline());
    EXPECT_NE(Log().find("[Error]: Start Plenwick is Failed !\n"), std::string::npos);
}

TEST_F(PipelineTest, Failed_load_of_stored_studies_starts_nothing) {
    EnableDrive(1, "nas", "images", "Z");
    CStudyObjectContainer model;
    FileIdSequence fileIds;
    UploadQueues uploadQueues;
    PathQueue intakeMap;
    // A real StudyManager takes the place of the recording loader here, so the failure comes from
    // an actual query on the study database and not from a scripted result.
    StudyManager studyManager(
        StudyManager::Services{log, model, fileIds, uploadQueues, studyDatabase, intakeMap});
    StudyManagerLoader loader(studyManager);
    studyLoader = &loader;
    ASSERT_TRUE(Controller().PreparePipeline());
    // Dropped only after PreparePipeline has opened the database. The opening thus succeeds, and
    // the failure falls on the load at the beginning of StartPipeline.
    ASSERT_TRUE(studyDatabase.executeSql("drop table FilesInfo"));  // unreadable from here on

    EXPECT_FALSE(Controller().StartPipeline());
    EXPECT_TRUE(events.events.empty());
    EXPECT_TRUE(mounter.calls.empty());
    EXPECT_FALSE(loop.IsTimerSet(kUploadTimerId));
    EXPECT_NE(Log().find("[Error]: LoadFilesInfo() is Failed !\n"), std::string::npos);
    // The key was never written, not even as 0. The load runs before the mark of a running
    // pipeline is set, so a start that fails here does not look like a run that ended without
    // order.
    EXPECT_EQ(ConfigValue("Login", "isExitApp"), "<missing>");
    EXPECT_FALSE(fs::exists(AutostartFile()));
}

TEST_F(PipelineTest, Login_cancelled_leaves_no_thread_timer_or_mount_started) {
    EnableDrive(1, "nas", "images", "Z");
    SetConfig("SysConfig", "isWatchDirectory", "1");
    // A cancelled login is played by never calling StartPipeline. Whatever has to wait for the
    // login must therefore stay out of PreparePipeline, even when drives and watching are switched
    // on as they are here.
    ASSERT_TRUE(Controller().PreparePipeline());
    EXPECT_TRUE(events.events.empty());
    EXPECT_TRUE(mounter.calls.empty());
    for (int id : {kPruneTimerId, kUploadTimerId, kWatchTimerId}) EXPECT_FALSE(loop.IsTimerSet(id));
}

TEST_F(PipelineTest, DefaultInfo_governs_the_four_addresses_at_every_start) {
    // Covers three cases at once: one address differs from the default, one already equals it, and
    // the other two are absent from the file. All four must end up as the defaults, in the file
    // and, as checked for the login address, in the published copy.
    SetConfig("SysConfig", "WebLoginURL", "https://old.example/web");
    SetConfig("SysConfig", "RegisterURL", defaults.registerUrl);
    ASSERT_TRUE(Controller().PreparePipeline());
    EXPECT_EQ(ConfigValue("SysConfig", "WebLoginURL"), defaults.webLoginUrl);
    EXPECT_EQ(ConfigValue("SysConfig", "RegisterURL"), defaults.registerUrl);
    EXPECT_EQ(ConfigValue("SysConfig", "RetrievalPWDURL"), defaults.retrievalPwdUrl);
    EXPECT_EQ(ConfigValue("SysConfig", "VersionManageURL"), defaults.versionManageUrl);
    EXPECT_EQ(shared.Snapshot()->WebLoginURL, defaults.webLoginUrl);
}

TEST_F(PipelineTest, Without_DefaultInfo_the_four_addresses_become_empty) {
    for (const char* key : {"WebLoginURL", "RegisterURL", "RetrievalPWDURL", "VersionManageURL"}) {
        SetConfig("SysConfig", key, "https://old.example/x");
    }
    // Cleared before the first Controller() call, which is when the addresses are handed over. The
    // old entries written above must not survive as a fallback.
    defaults = {};
    ASSERT_TRUE(Controller().PreparePipeline());
    for (const char* key : {"WebLoginURL", "RegisterURL", "RetrievalPWDURL", "VersionManageURL"}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(ConfigValue("SysConfig", key), "");
    }
    EXPECT_EQ(shared.Snapshot()->VersionManageURL, "");
}

TEST_F(PipelineTest, A_drive_that_fails_twice_is_logged_by_its_code_and_the_start_goes_on) {
    const struct {
        int code;
        const char* line;
    } cases[] = {
        {85,
         "[Error]: 本地设备名称已在使用中!(The local device name is already in use.) "
         "映射服务://nas/images"},
        {86,
         "[Error]: 指定的网络密码不正确!(The specified network password is not correct.) "
         "映射服务://nas/images"},
        {1200,
         "[Error]: 指定的设备名无效!(The specified device name is invalid.) "
         "映射服务://nas/images"},
        {1202,
         "[Error]: 本地设备名称具有与另一网络资源的已记住连接!(The local device name has a "
         "remembered connection to another network resource.) 映射服务://nas/images"},
        {1219,
         "[Error]: 不允许使用多于一个用户名的同一用户对服务器或共享资源的多个连接。断开与服务器或"
         "共享资源的所有以前连接，然后重试 !(Multiple connections to a server or shared "
         "resource by the same user, using more than one user name, are not allowed. "
         "Disconnect all previous connections to the server or shared resource and try "
         "again.) 映射服务://nas/images"},
        {2202,
         "[Error]: 指定的用户名无效!(The specified username is invalid.) "
         "映射服务://nas/images"},
        {kNetDriveFailed, "[Error]: 挂载失败!(Mount Failed!) 映射服务://nas/images"},
        {53, "[Error]: 挂载失败!(Mount Failed!) 映射服务://nas/images"},
    };
    // Checks the mapping from code to text on its own, without a controller. Code 53 has no text
    // of its own and gets the same general mount failure line as kNetDriveFailed.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(NetDriveMountFailureLogLine(c.code, "//nas/images"), c.line);
    }

    EnableDrive(2, "nas", "images", "Y");
    // Two results are needed because a failed mount is tried once more. With a single one the
    // retry would not be scripted to fail.
    mounter.Script(kNetDriveBadPassword);
    mounter.Script(kNetDriveBadPassword);
    ASSERT_TRUE(Controller().PreparePipeline());
    ASSERT_TRUE(Controller().StartPipeline());
    // Two failed attempts leave one report, written after the retry: the line for the code, here
    // the second table entry for a wrong password, followed by a line with the bare remote name.
    EXPECT_EQ(Log(), std::string(cases[1].line) + "\n//nas/images\n");
    EXPECT_TRUE(Controller().IsRunning());
    EXPECT_NE(std::find(events.events.begin(), events.events.end(), "local intake start"),
              events.events.end());
}

TEST_F(PipelineTest, A_taken_device_name_is_freed_and_tried_once_more_after_a_second) {
    EnableDrive(1, "nas", "images", "Z");
    EnableDrive(3, "files", "scans", "");
    mounter.Script(kNetDriveDeviceInUse);  // drive 1, first attempt
    mounter.Script(kNetDriveOk);           // drive 1, retry
    mounter.Script(kNetDriveFailed);       // drive 3, first attempt
    mounter.Script(kNetDriveFailed);       // drive 3, retry
    ASSERT_TRUE(Controller().PreparePipeline());
    const std::size_t sleepsBefore = clock.sleeps().size();
    ASSERT_TRUE(Controller().StartPipeline());

    std::vector<std::string> calls;
    for (const auto& call : mounter.calls) calls.push_back(call.what + " " + call.localName);
    // Freeing a name takes none of the scripted results: the four results above go to the four add
    // calls. Drive 1 succeeds on its second result, and drive 3 uses up the two failures.
    EXPECT_EQ(calls, (std::vector<std::string>{"add Z:", "cancel Z:", "add Z:", "add ", "add "}))
        << "a drive without a local name has nothing to free";
    const auto sleeps = clock.sleeps();
    // One wait of 1000 ms for each of the two drives, between the first attempt and the retry. A
    // drive that also fails the retry is not waited for again.
    EXPECT_EQ(
        std::vector<std::uint32_t>(sleeps.begin() + static_cast<long>(sleepsBefore), sleeps.end()),
        (std::vector<std::uint32_t>{1000, 1000}));
    // Drive 1 recovered on its retry and is not mentioned, so a first failure alone is never
    // logged.
    EXPECT_EQ(Log(), "[Error]: 挂载失败!(Mount Failed!) 映射服务://files/scans\n//files/scans\n");
}

TEST_F(PipelineTest, Automatic_start_follows_the_setting_at_every_start_and_every_save) {
    fs::create_directories(homeDir.path() / "autostart");
    // An entry from an earlier installation path already exists, so the start has to delete a file
    // it did not write itself.
    std::ofstream(AutostartFile()) << "[Desktop Entry]\nExec=/old/TavrinelEx\n";
    SetConfig("Login", "isAutoOpenApp", "0");
    ASSERT_TRUE(Controller().PreparePipeline());
    ASSERT_TRUE(Controller().StartPipeline());
    EXPECT_FALSE(fs::exists(AutostartFile())) << "a cleared setting removes the entry";

    // Switched on and off again while running: the saves take effect at once.
    SetConfig("Login", "isAutoOpenApp", "1");
    Controller().ReloadSettings();
    EXPECT_NE(ReadFile(AutostartFile()).find("\nTryExec=/opt/tavrinel/TavrinelEx\n"),
              std::string::npos);
    SetConfig("Login", "isAutoOpenApp", "0");
    Controller().ReloadSettings();
    EXPECT_FALSE(fs::exists(AutostartFile()));
    EXPECT_EQ(Log(), "");
}

TEST_F(PipelineTest, An_automatic_start_that_cannot_be_written_is_logged) {
    // A regular file occupies the place of the folder, so the entry cannot be created in it. No
    // test setting asks for automatic start here; it is on by default, and the failure costs only
    // a log line.
    std::ofstream(homeDir.path() / "autostart") << "a file where the folder should be";
    ASSERT_TRUE(Controller().PreparePipeline());
    ASSERT_TRUE(Controller().StartPipeline());
    EXPECT_EQ(Log(), "[Error]: 系统参数错误，不能随系统启动!\n");
    EXPECT_TRUE(Controller().IsRunning());
}

TEST_F(PipelineTest, A_later_save_with_watching_on_starts_timer_7_which_serves_no_unstarted_watch) {
    ASSERT_TRUE(Controller().PreparePipeline());
    ASSERT_TRUE(Controller().StartPipeline());
    EXPECT_FALSE(loop.IsTimerSet(kWatchTimerId));
    const std::size_t started = events.events.size();

    SetConfig("SysConfig", "isWatchDirectory", "1");
    SetConfig("SysConfig", "FileNameExtension", ".dcm");
    // Saving with watching on sets timer 7 and passes the values on to the published copy, the
    // loop settings and the watches, but it starts no watch. After 3000 ms both timer 7 and the
    // upload timer have been due, and only the scheduler leaves events.
    Controller().ReloadSettings();
    EXPECT_EQ(loop.TimerPeriod(kWatchTimerId), 2500u);
    EXPECT_TRUE(shared.Snapshot()->isWatchDirectory);
    EXPECT_TRUE(loopSettings.isWatchDirectory.load());
    EXPECT_EQ(watches.fileNameExtension, ".dcm");
    clock.Advance(3000);
    loop.RunDue();
    EXPECT_EQ(EventsSince(started), (Events{"schedule uploads", "drain results"}))
        << "no watch was started, so timer 7 serves none";
}

TEST_F(PipelineTest, The_uploads_learn_the_settings_at_the_start_and_at_every_later_save) {
    SetConfig("DicomWeb", "Enabled", "1");
    ASSERT_TRUE(Controller().PreparePipeline());
    // A save between prepare and start is not reported to the uploads as a change, because
    // StartPipeline hands them the current settings anyway. Only saves after the start count,
    // hence 0 here and 1 at the end.
    Controller().ReloadSettings();
    EXPECT_EQ(uploads.settingsChanges.load(), 0) << "nothing runs yet";
    ASSERT_TRUE(Controller().StartPipeline());
    EXPECT_EQ(uploads.preparations.load(), 1);
    EXPECT_TRUE(uploads.preparedWithArchive.load());
    Controller().ReloadSettings();
    EXPECT_EQ(uploads.settingsChanges.load(), 1);
}

TEST_F(PipelineTest, Receiver_settings_are_read_again_on_request) {
    ASSERT_TRUE(Controller().PreparePipeline());
    EXPECT_EQ(Controller().ReceiverSettings().opt_port, 5369);
    ASSERT_TRUE(IniFile(paths.dicomConfigFile).WriteString("DicomSCP", "opt_port", "11112"));
    // ReceiverSettings returns the values held in memory, so the port just written to the file
    // stays unseen until ReloadReceiverSettings reads it again.
    EXPECT_EQ(Controller().ReceiverSettings().opt_port, 5369);
    Controller().ReloadReceiverSettings();
    EXPECT_EQ(Controller().ReceiverSettings().opt_port, 11112);
}

// The real watch set and heartbeat thread behind the pipeline: timer 7 brings a new file of a
// started watch into its intake queue; the stop ends both.
TEST_F(PipelineTest, Drives_the_real_directory_watches_and_heartbeat_thread) {
    const fs::path watched = systemDir.path() / "watched";
    fs::create_directories(watched);
    SetConfig("SysConfig", "isWatchDirectory", "1");
    SetConfig("SysConfig", "WatchDirPathOne", watched.string());
    SetConfig("SysConfig", "WatchDirPathTwo", "/");  // the root is never watched
    SetConfig("SysConfig", "WatchDirPathThr", (systemDir.path() / "missing").string());
    DirectoryWatchSet watchSet(log, clock);
    DirectoryWatchSetControl watchControl(watchSet);
    RequestSequence sequence;
    CloudContext cloud(log, sequence);
    SessionHeartThread heartThread(cloud, clock);
    SessionHeartbeat heartbeatControl(heartThread);

    // The local objects have the same names as the fixture's pointers and hide them, so this-> is
    // needed to reach the members. Both must be redirected before the first Controller() call.
    this->heartbeatControl = &heartbeatControl;
    this->watchControl = &watchControl;
    ASSERT_TRUE(Controller().PreparePipeline());
    ASSERT_TRUE(Controller().StartPipeline());
    EXPECT_TRUE(heartThread.isStarted());
    EXPECT_TRUE(Controller().IsWatcherStarted(1));
    EXPECT_FALSE(Controller().IsWatcherStarted(2));
    EXPECT_FALSE(Controller().IsWatcherStarted(3));

    std::ofstream(watched / "a.dcm") << "image bytes";
    std::ofstream(watched / "notes.txt") << "not an image";
    // Two clocks are at work: the new files are noticed in real time, while timer 7 follows the
    // fake clock. Each pass therefore really sleeps 20 ms and then advances one full watch period,
    // so that RunDue serves the watch every time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (watchSet.IntakeQueue(1).Size() == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        clock.Advance(kWatchTimerMs);
        loop.RunDue();
    }
    // The text file written beside the image must not be queued.
    EXPECT_EQ(watchSet.IntakeQueue(1).TakeAll(),
              (std::map<std::string, int>{{(watched / "a.dcm").string(), 222}}));

    Controller().StopPipeline();
    EXPECT_FALSE(heartThread.isStarted());
    EXPECT_FALSE(Controller().IsWatcherStarted(1));
    // The heartbeat to the test's address that no one serves may add the transport's warning.
    const std::string errors =
        std::regex_replace(Log(), std::regex("\\[Warning\\]: HTTP request to [^\n]*\n"), "");
    // The root folder is refused without a message while the missing folder gives exactly one
    // line, so the two rejected paths can be told apart in the log.
    EXPECT_EQ(errors, "[Error]:WatchDirectory is not Exists !\n") << "only the missing folder";
}

// With the pipeline thread running, the operations and timers run there and the caller only
// waits for them.
TEST_F(PipelineTest, On_the_pipeline_thread_operations_and_timers_run_off_the_callers_thread) {
    std::atomic<std::thread::id> timerThread{};
    // Set before loop.Start, so the hook is not replaced while the pipeline thread may be calling
    // it. The id is atomic because that thread writes it while this one polls it.
    events.onEvent = [&](const std::string& event) {
        if (event == "schedule uploads") timerThread = std::this_thread::get_id();
    };
    loop.Start();
    ASSERT_TRUE(Controller().PreparePipeline());
    std::promise<std::thread::id> startedOn;
    Controller().StartPipelineAsync([&](bool started) {
        EXPECT_TRUE(started);
        startedOn.set_value(std::this_thread::get_id());
    });
    // Asking for the future after the callback may already have run is fine: the promise keeps the
    // value until it is fetched.
    auto startedFuture = startedOn.get_future();
    ASSERT_EQ(startedFuture.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_NE(startedFuture.get(), std::this_thread::get_id());

    clock.Advance(kUploadTimerMs);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // A default-constructed id stands for no thread and so means that no step has run yet. The
    // check after the stop tells a real tick from a wait that merely ran out.
    while (timerThread.load() == std::thread::id()) {
        if (std::chrono::steady_clock::now() > deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    Controller().StopPipeline();
    loop.Stop();
    EXPECT_NE(timerThread.load(), std::thread::id());
    EXPECT_NE(timerThread.load(), std::this_thread::get_id());
    EXPECT_EQ(ConfigValue("Login", "isExitApp"), "1");
}

// A stop asked for while a scheduler step is running waits for that step: no scheduler step
// overlaps the stop, and none comes after it.
TEST_F(PipelineTest, A_stop_during_a_scheduler_step_waits_for_it_and_no_step_follows) {
    HoldFirstSchedulerStep();
    loop.Start();
    ASSERT_TRUE(Controller().PreparePipeline());
    ASSERT_TRUE(Controller().StartPipeline());
    const std::size_t started = events.events.size();
    clock.Advance(kUploadTimerMs);
    ASSERT_EQ(stepEntered.get_future().wait_for(std::chrono::seconds(5)),
              std::future_status::ready);

    std::promise<void> stopped;
    // This must be the asynchronous stop. The blocking one would wait for the held scheduler step,
    // which only this thread can release further down.
    Controller().StopPipelineAsync([&] { stopped.set_value(); });
    clock.Advance(10 * kUploadTimerMs);  // more steps would be due by now
    releaseStep.set_value();
    ASSERT_EQ(stopped.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
    loop.Stop();
    // Ten more periods went by while the step was held, yet there is just one pair of scheduler
    // events, and it is complete before the first stop event. The list is read after loop.Stop,
    // when the pipeline thread no longer writes to it. The receiver intake is told to stop even
    // though receiver mode was never on.
    EXPECT_EQ(EventsSince(started),
              (Events{"schedule uploads", "drain results", "receiver intake stop",
                      "local intake stop", "stop upload workers", "heartbeat stop"}));
}

// The windows read and set the settings and drive names while the pipeline thread is in a long
// step (a scheduler wait, mounts at start): none of them waits for that step.
TEST_F(PipelineTest, Settings_and_drive_names_are_reached_while_the_pipeline_thread_is_busy) {
    HoldFirstSchedulerStep();
    SetConfig("SysConfig", "maxTaskCount", "7");
    loop.Start();
    ASSERT_TRUE(Controller().PreparePipeline());
    ASSERT_TRUE(Controller().StartPipeline());
    clock.Advance(kUploadTimerMs);
    ASSERT_EQ(stepEntered.get_future().wait_for(std::chrono::seconds(5)),
              std::future_status::ready);

    // The calls run on a thread of their own, so that one which wrongly waits for the pipeline
    // thread shows up as a timeout and does not hang the test.
    auto window = std::async(std::launch::async, [this] {
        CSystemConfig settings = Controller().Settings();
        EXPECT_EQ(settings.maxTaskCount, 7);
        settings.isAutoLogin = true;
        Controller().AdoptSettings(settings);
        EXPECT_TRUE(Controller().Settings().isAutoLogin) << "seen at once";
        Controller().SetDriveNames(2, {"//nas/b", "Y:"});
        EXPECT_EQ(Controller().DriveNames(2).localName, "Y:");
    });
    // Noted before the step is released, since afterwards even a blocked call would finish. The
    // release follows in either case; otherwise window.wait() could never return after a failure.
    const bool answered = window.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    releaseStep.set_value();
    window.wait();
    EXPECT_TRUE(answered) << "the window thread waited for the pipeline thread";
    Controller().StopPipeline();
    loop.Stop();
    // Read only after the stop. The window sees its own change at once, but the pipeline's
    // published copy may lag behind while the step is held.
    EXPECT_TRUE(shared.Snapshot()->isAutoLogin) << "the pipeline's copy took it over too";
}

// The settings window's receiver switch: a running receiver program is restarted (service
// removed, process ended, program started again) without reopening the buffer database.
TEST_F(PipelineTest, Receiver_switched_on_while_its_program_runs_restarts_the_program_only) {
    SetConfig("SysConfig", "isDicomFileTransfer", "1");
    SetConfig("SysConfig", "DicomTransferServeName", "Srv_SCP_DicomFile");
    ASSERT_TRUE(Controller().PreparePipeline());
    // Marked as running only after PreparePipeline, which has already opened the buffer database
    // and started the intake. The switch must therefore add no second intake start to the events
    // counted from here.
    launcher.running.insert("Plenwick");
    testing::FakeServiceControl services;
    services.installed = {"Srv_SCP_DicomFile"};
    launcher.onCall = [this](const std::string& call) { events.Add(call); };
    const std::size_t before = events.events.size();

    // The restart is spread over timed steps so that the loop is not blocked: the service is
    // removed at 0 ms, the process ended at 1000 ms and the program started again at 2000 ms. Each
    // RunDue carries out the step that has become due.
    Controller().SwitchReceiverAsync(true, services);
    loop.RunDue();
    EXPECT_EQ(services.calls, (std::vector<std::string>{"exists Srv_SCP_DicomFile",
                                                        "stop+delete Srv_SCP_DicomFile"}));
    EXPECT_TRUE(launcher.running.count("Plenwick")) << "ended only after a second";
    clock.Advance(1000);
    loop.RunDue();
    EXPECT_FALSE(launcher.running.count("Plenwick"));
    EXPECT_TRUE(launcher.starts.empty()) << "started again only after another second";
    clock.Advance(1000);
    loop.RunDue();
    EXPECT_EQ(EventsSince(before), Events{"start " + paths.programDirectory + "Plenwick"});
    EXPECT_TRUE(receiverDatabase.isOpen());
}

// Switched on after a start without it, but with the receiver program already
// running: its buffer database is read at once, not only after a restart of the agent.
TEST_F(PipelineTest,
       Receiver_switched_on_at_run_time_beside_its_running_program_starts_the_intake) {
    ASSERT_TRUE(Controller().PreparePipeline());
    ASSERT_FALSE(receiverDatabase.isOpen());
    launcher.running.insert("Plenwick");
    testing::FakeServiceControl services;
    launcher.onCall = [this](const std::string& call) { events.Add(call); };
    const std::size_t before = events.events.size();

    Controller().SwitchReceiverAsync(true, services);
    loop.RunDue();
    EXPECT_TRUE(receiverDatabase.isOpen());
    // The intake starts in the first step, at 0 ms, and does not wait for the restart of the
    // program, which follows at 2000 ms as in the test above.
    EXPECT_EQ(EventsSince(before), Events{"receiver intake start"});
    clock.Advance(1000);
    loop.RunDue();
    clock.Advance(1000);
    loop.RunDue();
    EXPECT_EQ(EventsSince(before),
              (Events{"receiver intake start", "start " + paths.programDirectory + "Plenwick"}));
}

TEST_F(PipelineTest, Receiver_switched_on_and_off_opens_and_closes_its_database_and_intake) {
    ASSERT_TRUE(Controller().PreparePipeline());
    testing::FakeServiceControl services;
    launcher.onCall = [this](const std::string& call) { events.Add(call); };

    // No receiver program is running this time, so there is nothing to end first: the database,
    // the intake and the program all start in one RunDue, without the two one-second waits.
    Controller().SwitchReceiverAsync(true, services);
    loop.RunDue();
    EXPECT_TRUE(receiverDatabase.isOpen());
    EXPECT_EQ(events.events,
              (Events{"receiver intake start", "start " + paths.programDirectory + "Plenwick"}));

    // Switching off also finishes without any advance of the clock. Position 2 in the check below
    // skips the two events left by switching on.
    Controller().SwitchReceiverAsync(false, services);
    loop.RunDue();
    EXPECT_FALSE(receiverDatabase.isOpen());
    EXPECT_EQ(EventsSince(2), Events{"receiver intake stop"});
    EXPECT_FALSE(launcher.running.count("Plenwick")) << "its program ended";
}

TEST_F(PipelineTest, A_changed_watch_folder_restarts_its_watch_after_1500_ms_never_on_the_root) {
    SetConfig("SysConfig", "isWatchDirectory", "1");
    SetConfig("SysConfig", "WatchDirPathOne", "/data/one");
    ASSERT_TRUE(Controller().PreparePipeline());
    ASSERT_TRUE(Controller().StartPipeline());
    ASSERT_TRUE(Controller().IsWatcherStarted(1));
    const std::size_t before = events.events.size();
    // Starts and stops of watch 1 since the window saved (timer 7 serves in between).
    const auto watchOne = [&] {
        Events seen;
        for (const auto& event : EventsSince(before)) {
            // The prefix matches both "watch start" and "watch stop" but not "watch serve", which
            // timer 7 adds as time passes. The " 1" picks out the watch number.
            if (event.rfind("watch st", 0) == 0 && event.find(" 1") != std::string::npos) {
                seen.push_back(event);
            }
        }
        return seen;
    };

    Controller().RestartWatchAsync(1, "/data/new");
    loop.RunDue();
    EXPECT_EQ(watchOne(), Events{"watch stop 1"});
    // The old watch stops at once and the new one waits the full 1500 ms: nothing has happened at
    // 1499, and one more millisecond starts it on the new folder.
    clock.Advance(1499);
    loop.RunDue();
    EXPECT_EQ(watchOne(), Events{"watch stop 1"});
    clock.Advance(1);
    loop.RunDue();
    EXPECT_EQ(watchOne(), (Events{"watch stop 1", "watch start 1 /data/new"}));
    EXPECT_TRUE(Controller().IsWatcherStarted(1));

    // The running watch is still stopped for the root path, but after the same 1500 ms no start
    // follows. The watch stays off and does not fall back to its former folder.
    Controller().RestartWatchAsync(1, "/");
    loop.RunDue();
    clock.Advance(1500);
    loop.RunDue();
    EXPECT_EQ(watchOne(), (Events{"watch stop 1", "watch start 1 /data/new", "watch stop 1"}));
    EXPECT_FALSE(Controller().IsWatcherStarted(1));
}

}  // namespace
}  // namespace tavrinel
