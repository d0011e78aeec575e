// The pipeline over the real engine, wired by the pipeline runtime as the program wires it:
// settings files, both databases, the study manager, both intake loops, the watches, the upload
// scheduler and the heartbeat, driven by the pipeline thread's timers, against the cloud
// emulator over loopback. The clock runs 20 times faster.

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
#include "tavrinel/core/AgentContext.h"
#include "tavrinel/core/Globals.h"
#include "tavrinel/core/pipeline/PipelineRuntime.h"
#include "tavrinel/platform/linux/XdgAutostartEntry.h"

namespace tavrinel::testing {
namespace {

namespace fs = std::filesystem;

// Sets the login address alone and leaves the other addresses at their defaults.
DefaultServerAddresses Addresses(const std::string& loginUrl) {
    DefaultServerAddresses addresses;
    addresses.webLoginUrl = loginUrl;
    return addresses;
}

// The program's runtime with its platform parts replaced where a test has to watch or steer them:
// a faster clock, scripted message boxes, a fake mounter and a fake launcher. Settings, databases
// and log are real files below the test's own folder.
class PipelineE2eTest : public ::testing::Test, public CloudFixtureBase {
protected:
    // Members are initialised in the order of their declaration, not of this list. The runtime is
    // declared last because it is handed the context and the platform objects, which have to exist
    // by then.
    PipelineE2eTest()
        : context(MakeGlobalPaths(programDir, dir.dir() + "system"), kLanguageEnglish, nullptr,
                  Addresses(LoginUrl())),
          autostart(dir.dir() + "autostart"),
          runtime(std::make_unique<PipelineRuntime>(
              context, PipelinePlatform{clock, boxes, mounter, launcher, autostart,
                                        "/opt/tavrinel/TavrinelEx"})) {
        fs::create_directories(context.Paths().configDirectory);
    }

    void SetConfig(const char* section, const char* key, const std::string& value) {
        ASSERT_TRUE(IniFile(context.Paths().configFile).WriteString(section, key, value));
    }
    std::string Config(const char* section, const char* key) {
        // The fallback text keeps a key that was never written apart from one that holds an empty
        // value.
        return IniFile(context.Paths().configFile).ReadString(section, key, "<missing>");
    }
    std::string Db(const std::string& sql) {
        return QueryValue(context.Paths().studyDatabase, sql);
    }
    std::string WriteDicom(const std::string& path, const std::string& studyUid, int instance) {
        return WriteStudyInstance(path, studyUid, instance, 4096);
    }
    int StoredCount(const std::string& fileName) const {
        int count = 0;
        // Counts every stored file of that name, so a file uploaded twice gives 2 and fails a
        // comparison with 1.
        for (const auto& file : sim->Files()) count += file.fileName == fileName ? 1 : 0;
        return count;
    }

    // A wait of 60 seconds on this clock passes in 3 real ones.
    ScaledClock clock{20};
    AgentContext context;
    ScriptedMessageBox boxes;
    FakeNetworkDriveMounter mounter;
    FakeProcessLauncher launcher;
    XdgAutostartEntry autostart;
    // Held by pointer so that a test can destroy the runtime ahead of the fixture and then read a
    // finished log.
    std::unique_ptr<PipelineRuntime> runtime;
};

TEST_F(PipelineE2eTest, Watched_and_received_files_reach_the_cloud_and_the_stop_ends_in_order) {
    const std::string watched = dir.dir() + "watched";
    fs::create_directories(watched);
    SetConfig("SysConfig", "isWatchDirectory", "1");
    SetConfig("SysConfig", "isDicomFileTransfer", "1");
    SetConfig("SysConfig", "WatchDirPathOne", watched);
    SetConfig("Login", "isAutoOpenApp", "0");
    PipelineController& controller = runtime->Controller();

    // Comes before the login, which takes its address from the shared settings; the next check
    // shows that the default address has been written to the settings file.
    ASSERT_TRUE(controller.PreparePipeline());
    EXPECT_EQ(Config("SysConfig", "WebLoginURL"), LoginUrl());
    ASSERT_EQ(Login(runtime->Cloud(), runtime->SharedSettings().Snapshot()->WebLoginURL, "alice",
                    "secret", 1, 0, runtime->Session())
                  .failure,
              LoginFailure::None);
    // Started only after the login, whose session the runtime already holds at this point.
    ASSERT_TRUE(controller.StartPipeline());
    EXPECT_EQ(launcher.starts.size(), 1u) << "the receiver program is started by name";

    // The two files take different ways in: r1 is announced by a row in the receiver database, as
    // the receiver program would do, and w1 is found by the folder watch.
    const std::string received = WriteDicom(dir.dir() + "scp/r1.dcm", "1.2.50.1", 1);
    ASSERT_TRUE(runtime->ReceiverDatabase().InsertSCPFileInfo(received, "20240101120000"));
    WriteDicom(dir.dir() + "staging/w1.dcm", "1.2.50.2", 1);
    fs::copy_file(dir.dir() + "staging/w1.dcm", watched + "/w1.dcm");

    ASSERT_TRUE(WaitFor([&] { return StoredCount("w1.dcm") == 1 && StoredCount("r1.dcm") == 1; },
                        std::chrono::seconds(20)))
        << ReadLogMessages(log.logFilePath());
    // Waited for separately, because the cloud can hold a file before its row in the study
    // database is marked.
    ASSERT_TRUE(
        WaitFor([&] { return Db("select count(*) from FilesInfo where UploadFlag='1';") == "2"; }));
    EXPECT_EQ(Config("Login", "isExitApp"), "0");

    controller.StopPipeline();
    EXPECT_EQ(Config("Login", "isExitApp"), "1");
    EXPECT_EQ(runtime->Local().manager(), nullptr) << "the local loop ended";
    EXPECT_EQ(runtime->Scheduler().WorkerCount(), 0u);
    EXPECT_FALSE(runtime->StudyDatabase().isOpen());
    {
        // The model is guarded by this mutex, so the lookup is made while holding it.
        std::lock_guard<std::recursive_mutex> model(context.Studies().ModelMutex());
        EXPECT_FALSE(context.Studies().FindStudy("1.2.50.2").Found()) << "the model is emptied";
    }
    EXPECT_EQ(runtime->Receiver().manager(), nullptr)
        << "the receiver loop takes no batch once the study database is closed";
    EXPECT_TRUE(runtime->ReceiverDatabase().isOpen()) << "the receiver program still uses it";
    EXPECT_TRUE(boxes.shown.empty());

    // Destroyed before the log is read, so that errors logged while it is torn down count too.
    runtime.reset();
    EXPECT_EQ(ReadLogMessages(log.logFilePath()).find("[Error]"), std::string::npos)
        << ReadLogMessages(log.logFilePath());
}

}  // namespace
}  // namespace tavrinel::testing

namespace tavrinel::testing {
namespace {

TEST_F(PipelineE2eTest, The_upload_rate_cap_follows_its_setting_while_the_pipeline_runs) {
    SetConfig("SysConfig", "UploadRateSchedule", "* 8000");
    SetConfig("Login", "isAutoOpenApp", "0");
    PipelineController& controller = runtime->Controller();
    ASSERT_TRUE(controller.PreparePipeline());
    ASSERT_EQ(Login(runtime->Cloud(), runtime->SharedSettings().Snapshot()->WebLoginURL, "alice",
                    "secret", 1, 0, runtime->Session())
                  .failure,
              LoginFailure::None);
    ASSERT_TRUE(controller.StartPipeline());
    // The running pipeline applies the setting in its own time, so the value is waited for and not
    // read at once.
    ASSERT_TRUE(WaitFor([&] { return runtime->UploadRateCap().kbitPerSecond == 8000; }));

    // As the settings window changes it: the file, then a reload.
    SetConfig("SysConfig", "UploadRateSchedule", "Mon-Fry 100");
    controller.ReloadSettings();
    // A schedule that cannot be read lifts the cap, shown as 0, and does not leave the former 8000
    // in force.
    ASSERT_TRUE(WaitFor([&] { return runtime->UploadRateCap().kbitPerSecond == 0; }));
    // Covers the whole week around the clock, so the result does not depend on when the test runs.
    SetConfig("SysConfig", "UploadRateSchedule", "Mon-Sun 00:00-24:00 500");
    controller.ReloadSettings();
    ASSERT_TRUE(WaitFor([&] { return runtime->UploadRateCap().kbitPerSecond == 500; }));

    controller.StopPipeline();
    runtime.reset();
    const std::string messages = ReadLogMessages(log.logFilePath());
    const auto count = [&](const std::string& line) {
        std::size_t found = 0;
        // Each search begins one character after the last hit, and npos ends the loop.
        for (auto at = messages.find(line); at != std::string::npos;
             at = messages.find(line, at + 1)) {
            ++found;
        }
        return found;
    };
    // The cap went from 8000 to none to 500. Each change has to be logged once, not again whenever
    // the schedule is looked at.
    EXPECT_EQ(count("Upload rate capped at 8000 kbit/s"), 1u) << messages;
    EXPECT_EQ(count("[Error]: UploadRateSchedule: 'Mon-Fry 100': unknown day 'Fry'; uploads are "
                    "not capped"),
              1u)
        << messages;
    EXPECT_EQ(count("Upload rate cap ended"), 1u) << messages;
    EXPECT_EQ(count("Upload rate capped at 500 kbit/s"), 1u) << messages;
}

}  // namespace
}  // namespace tavrinel::testing
