// The intake and upload engine end to end: real folders and DICOM files, real threads, the
// study and receiver databases on disk, the cloud emulator over loopback. The clock runs 20
// times faster; the order of every wait is the program's own.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "EngineFixture.h"
#include "support/LogReader.h"
#include "support/ScaledClock.h"

namespace tavrinel::testing {
namespace {

// The factor speeds up waits made through the engine's clock, while a sleep_for in a test stays in
// real time. A 300 ms sleep therefore gives the engine room for about 300 * 20 = 6000 ms of its
// own waits.
constexpr std::uint32_t kSpeedUp = 20;

// Each test feeds files in through the hand-picked queue, the watched folder or the receiver
// database, then starts the loops. The local loop records the files and fills the upload queues,
// the scheduler thread uploads them, and the test compares the emulator's files with the database
// rows. gtest builds a new instance for each test, so no queue or worker count carries over.
class EngineE2eTest : public ::testing::Test {
protected:
    // Must stay declared before engine, which keeps a reference to it. Members are destroyed in
    // reverse order, so the clock still exists while the engine's destructor stops threads that
    // sleep on it.
    ScaledClock clock{kSpeedUp};
    EngineFixture engine{clock};

    // The login runs in the engine's constructor, which only stores the outcome. Asserting it here
    // ends the test before its body runs.
    void SetUp() override { ASSERT_TRUE(engine.loggedIn); }

    void StartLocalLoopAndScheduler() {
        ASSERT_TRUE(engine.localIntake->CreateManager());
        // The scheduler timer is reached only if both calls succeed, as a failed ASSERT returns
        // from this helper.
        ASSERT_TRUE(engine.localIntake->StartProcessInfo());
        engine.StartSchedulerTimer();
    }

    bool Eventually(const std::function<bool()>& condition, int seconds = 15) {
        return WaitFor(condition, std::chrono::milliseconds(seconds * 1000));
    }

    // Reads on a second connection; used once the engine is quiet, so that the reads never
    // collide with the engine's writes.
    std::string Db(const std::string& sql) { return QueryValue(engine.StudyDatabasePath(), sql); }

    // The emulator holds `stored` files and every result has been handled (the database
    // updates are done); then the scheduler is stopped so the database is quiet.
    bool SettlesWith(std::size_t stored) {
        const bool settled = Eventually([&] {
            // Fewer files than expected means not settled, even with empty queues: with stored =
            // 12 and 11 files present, the wait goes on. More files than expected pass here, so
            // tests that must rule out extra uploads check the exact count themselves.
            if (engine.sim->Files().size() < stored) return false;
            // One hold of the model mutex covers all four checks, so the queues and the intake map
            // are judged together.
            std::lock_guard<std::recursive_mutex> lock(engine.studies.ModelMutex());
            return engine.uploadQueues.incoming.empty() && engine.uploadQueues.active.empty() &&
                   engine.uploadQueues.retry.empty() && engine.intakeQueues.intakeMap.Empty();
        });
        // Runs after a timeout too, so the scheduler thread is joined whichever result is
        // returned. The intake loops and the watch timer are left running.
        engine.StopSchedulerTimer();
        return settled;
    }

    std::string Image(const std::string& name) { return engine.imageDir + name; }
};

TEST_F(EngineE2eTest, WatchedFolderFilesReachTheCloudByteIdenticalOnce) {
    const std::string watched = engine.dir.dir() + "watched";
    std::filesystem::create_directories(watched);
    engine.settings.isWatchDirectory = true;
    WatchFolderSettings watch;
    watch.isWatchDirectory = true;
    watch.WatchDirPathOne = watched;
    ASSERT_TRUE(engine.watches.StartDirectoryWatches(watch));
    // The callback serves the watchers started just above. The engine owns the timer so that
    // StopAll can stop it before it stops those watchers.
    engine.watchTimer =
        std::make_unique<WatchTimer>(clock, [this] { engine.watches.ServeStartedWatchers(); });
    engine.watchTimer->Start();
    StartLocalLoopAndScheduler();

    // Written elsewhere, then copied in: into the folder, into a new subfolder, and slowly.
    std::map<std::string, std::string> md5ByName;
    for (int i = 1; i <= 3; ++i) {
        const std::string source =
            engine.WriteDicom(Image("w" + std::to_string(i) + ".dcm"), "1.2.40.1", i);
        std::filesystem::copy_file(source, watched + "/w" + std::to_string(i) + ".dcm");
        md5ByName["w" + std::to_string(i) + ".dcm"] = FileMd5(source);
    }
    // Two folder levels appear at once while the watch is running, and files follow immediately,
    // so they may land before the new folders are being followed.
    std::filesystem::create_directories(watched + "/new/deeper");
    for (int i = 4; i <= 5; ++i) {
        const std::string name = "w" + std::to_string(i) + ".dcm";
        const std::string source = engine.WriteDicom(Image(name), "1.2.40.2", i);
        std::filesystem::copy_file(source, watched + "/new/deeper/" + name);
        md5ByName[name] = FileMd5(source);
    }
    {
        const std::string source = engine.WriteDicom(Image("slow.dcm"), "1.2.40.1", 6, 200000);
        std::ifstream in(source, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
        std::ofstream out(watched + "/slow.dcm", std::ios::binary);
        // Each pass exposes a longer but still incomplete file. A file of 200500 bytes would go in
        // as ten writes of 20000 and a last one of 500, which is what the min is for. The MD5
        // comparison at the end fails if a partial state was uploaded.
        for (std::size_t at = 0; at < bytes.size(); at += 20000) {
            out.write(bytes.data() + at, static_cast<std::streamsize>(
                                             std::min<std::size_t>(20000, bytes.size() - at)));
            out.flush();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        md5ByName["slow.dcm"] = FileMd5(source);
    }

    ASSERT_TRUE(SettlesWith(md5ByName.size())) << engine.sim->Files().size() << "\n"
                                               << ReadLogMessages(engine.log.logFilePath());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // a few more watch cycles
    EXPECT_EQ(Db("select count(*) from FilesInfo where UploadFlag='1';"), "6");
    EXPECT_EQ(engine.sim->Files().size(), md5ByName.size());
    for (const auto& [name, md5] : md5ByName) {
        EXPECT_EQ(engine.StoredCount(name), 1) << name;
        EXPECT_EQ(engine.StoredMd5(name), md5) << name;
    }
    // Files from the watched folder carry source 222; the other tests expect 111 for received
    // files and 333 for hand-picked ones.
    EXPECT_EQ(Db("select count(*) from FilesInfo where FileSource='222';"), "6");
    EXPECT_EQ(Db("select count(*) from StudiesInfo where UploadTime is not null;"), "2");
}

TEST_F(EngineE2eTest, ReceiverFilesAreTakenRecordedUploadedAndMarked) {
    engine.settings.isDicomFileTransfer = true;
    std::vector<std::string> paths;
    for (int i = 1; i <= 4; ++i) {
        paths.push_back(
            engine.WriteDicom(Image("scp" + std::to_string(i) + ".dcm"), "1.2.41.1", i));
        // The row is added once the file is on disk and before the receiver loop starts, so the
        // loop finds all four waiting.
        ASSERT_TRUE(engine.receiverDatabase.InsertSCPFileInfo(paths.back(), "20240101120000"));
    }
    ASSERT_TRUE(engine.receiverIntake->CreateManager());
    ASSERT_TRUE(engine.receiverIntake->StartProcessSCPInfo());
    StartLocalLoopAndScheduler();

    ASSERT_TRUE(SettlesWith(4)) << ReadLogMessages(engine.log.logFilePath());
    EXPECT_EQ(Db("select count(*) from TransferFilesInfo where IsUploaded='1';"), "4");
    // Db reads only the study database, so the receiver's own database is queried by its path.
    EXPECT_EQ(QueryValue(engine.ReceiverDatabasePath(),
                         "select count(*) from SCPFilesInfo where ManageMode='1';"),
              "4");
    EXPECT_EQ(Db("select count(*) from FilesInfo where FileSource='111' and UploadFlag='1';"), "4")
        << ReadLogMessages(engine.log.logFilePath());
    for (const auto& path : paths) {
        const std::string name = std::filesystem::path(path).filename().string();
        EXPECT_EQ(engine.StoredCount(name), 1);
        EXPECT_EQ(engine.StoredMd5(name), FileMd5(path));
    }
}

TEST_F(EngineE2eTest, TwelveHandPickedFilesNeverMoreThanFiveWorkers) {
    engine.settings.maxTaskCount = 5;
    cloudsim::Fault slow;
    // The delay keeps uploads open long enough to overlap; with instant answers the peak could
    // stay below the limit.
    slow.delayMs = 30;
    engine.sim->SetFault("fileUpload", slow);
    for (int i = 1; i <= 12; ++i) {
        engine.intakeQueues.handPicked.Add(
            engine.WriteDicom(Image("h" + std::to_string(i) + ".dcm"), "1.2.42.1", i), 0);
    }
    // The whole batch is recorded before the scheduler's first tick, so that its first walk
    // meets twelve waiting files. Otherwise the test clock, which shortens the scheduler's
    // settle wait but not the reading of the files, lets a loaded machine hand the scheduler
    // one file at a time.
    ASSERT_TRUE(engine.localIntake->CreateManager());
    ASSERT_TRUE(engine.localIntake->StartProcessInfo());
    ASSERT_TRUE(Eventually([&] {
        std::lock_guard<std::recursive_mutex> lock(engine.studies.ModelMutex());
        // The intake map is also empty before the loop has read anything, so the count of 12 is
        // needed as well.
        return engine.intakeQueues.intakeMap.Empty() && engine.uploadQueues.incoming.size() == 12;
    })) << ReadLogMessages(engine.log.logFilePath());
    engine.StartSchedulerTimer();
    ASSERT_TRUE(SettlesWith(12)) << ReadLogMessages(engine.log.logFilePath());
    EXPECT_EQ(Db("select count(*) from FilesInfo where UploadFlag='1';"), "12");
    // Equality checks both sides: the limit was reached and no sample exceeded it. The samples are
    // taken right after each schedule, before finished workers are drained.
    EXPECT_EQ(engine.peakWorkers.load(), 5u);
    EXPECT_EQ(engine.sim->Files().size(), 12u);
    EXPECT_EQ(Db("select count(*) from FilesInfo where FileSource='333';"), "12");
}

TEST_F(EngineE2eTest, AFileTheCloudRefusesIsParkedAndTheOthersGoOn) {
    cloudsim::Fault refused;
    refused.refuse = true;
    refused.refuseMessage = "block rejected";
    // Limits the refusal to this one name, so ok.dcm, of the same study, goes through.
    refused.fileName = "bad.dcm";
    engine.sim->SetFault("fileUpload", refused);
    const std::string bad = engine.WriteDicom(Image("bad.dcm"), "1.2.43.1", 1);
    engine.intakeQueues.handPicked.Add(bad, 0);
    engine.intakeQueues.handPicked.Add(engine.WriteDicom(Image("ok.dcm"), "1.2.43.1", 2), 0);
    StartLocalLoopAndScheduler();

    const std::string line =
        "Upload file '" + bad + "' id Failed: result = -1, desc = block rejected";
    ASSERT_TRUE(Eventually(
        [&] { return ReadLogMessages(engine.log.logFilePath()).find(line) != std::string::npos; }));
    EXPECT_EQ(engine.StoredCount("ok.dcm"), 1);
    int mappings = 0;
    for (const auto& request : engine.sim->Requests("fileNameMap"))
        mappings += request.body.find("fileName=bad") != std::string::npos ? 1 : 0;
    // The refused file must have asked for its mapping at least four times by now, so it was tried
    // again rather than given up after one refusal.
    EXPECT_GE(mappings, 4);

    // Nothing is offered again or restarted: with the fault gone, the running scheduler must pick
    // up the parked file by itself.
    engine.sim->ClearFaults();
    ASSERT_TRUE(SettlesWith(2));
    EXPECT_EQ(engine.StoredCount("bad.dcm"), 1);
    EXPECT_EQ(Db("select count(*) from FilesInfo where UploadFlag='1';"), "2");
}

TEST_F(EngineE2eTest, StopDuringUploadsCancelsAndANewStartUploadsTheRestOnce) {
    cloudsim::Fault slow;
    // Slow answers and files of 4,000,000 pixel bytes keep all three uploads under way when the
    // stop comes.
    slow.delayMs = 150;
    engine.sim->SetFault("fileUpload", slow);
    for (int i = 1; i <= 3; ++i) {
        engine.intakeQueues.handPicked.Add(
            engine.WriteDicom(Image("s" + std::to_string(i) + ".dcm"), "1.2.44.1", i, 4000000), 0);
    }
    StartLocalLoopAndScheduler();
    ASSERT_TRUE(Eventually([&] { return engine.sim->Requests("fileUpload").size() >= 3; }));
    // Three upload requests could all come from one file, so the active queue is what proves three
    // uploads are running. Keeping the pointers lets their status be read after the stop, whatever
    // the queues hold by then.
    std::vector<FileObjectPtr> inFlight;
    {
        std::lock_guard<std::recursive_mutex> lock(engine.studies.ModelMutex());
        for (const auto& [path, file] : engine.uploadQueues.active) inFlight.push_back(file);
    }
    ASSERT_EQ(inFlight.size(), 3u);

    engine.StopAll();
    // Every upload that obtained a mapping must be cancelled, with none left open and none
    // cancelled twice.
    EXPECT_EQ(engine.sim->Requests("cancelUpload").size(),
              engine.sim->Requests("fileNameMap").size());
    EXPECT_EQ(engine.sim->Requests("cancelUpload").size(), 3u);
    for (const auto& file : inFlight) EXPECT_EQ(file->status, FileStatus::Waiting);
    EXPECT_TRUE(engine.sim->Files().empty());
    EXPECT_EQ(Db("select count(*) from FilesInfo where UploadFlag='0';"), "3");

    // A new run reads the database and uploads every file that was not uploaded.
    engine.sim->ClearFaults();
    {
        std::lock_guard<std::recursive_mutex> lock(engine.studies.ModelMutex());
        // Emptied in place because the engine's services refer to this object. The three files
        // found in incoming later can then only come from the database.
        engine.uploadQueues = UploadQueues();
    }
    // Replaces the manager, loops and scheduler, which is possible only because StopAll has ended
    // their threads. Stored studies are loaded before the new loops start.
    engine.OpenStudyDatabase();
    ASSERT_TRUE(engine.studyManager->LoadStoredStudies());
    {
        std::lock_guard<std::recursive_mutex> lock(engine.studies.ModelMutex());
        EXPECT_EQ(engine.uploadQueues.incoming.size(), 3u);
    }
    StartLocalLoopAndScheduler();
    ASSERT_TRUE(SettlesWith(3));
    EXPECT_EQ(Db("select count(*) from FilesInfo where UploadFlag='1';"), "3");
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(engine.StoredCount("s" + std::to_string(i) + ".dcm"), 1);
}

TEST_F(EngineE2eTest, DuplicateOffersUploadOnce) {
    const std::string path = engine.WriteDicom(Image("dup.dcm"), "1.2.45.1", 1);
    const std::string copy = engine.imageDir + "copy-of-dup.dcm";
    std::filesystem::copy_file(path, copy);
    engine.intakeQueues.handPicked.Add(path, 0);
    StartLocalLoopAndScheduler();
    // Waiting for the first upload makes the later offers meet a file that is already stored, not
    // one still queued.
    ASSERT_TRUE(Eventually([&] { return engine.StoredCount("dup.dcm") == 1; }));

    // The same path again, and the same instance under another path, in later batches.
    engine.intakeQueues.handPicked.Add(path, 0);
    // An empty queue shows that the loop has taken this offer, so the copy falls into a later
    // batch.
    ASSERT_TRUE(Eventually([&] { return engine.intakeQueues.handPicked.Empty(); }));
    engine.intakeQueues.handPicked.Add(copy, 0);
    ASSERT_TRUE(Eventually([&] { return engine.intakeQueues.handPicked.Empty(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(800));  // several more cycles
    ASSERT_TRUE(SettlesWith(1));
    EXPECT_EQ(engine.sim->Files().size(), 1u);
    // Stricter than the file count: a second upload that began and was then dropped would still
    // have left another mapping request.
    EXPECT_EQ(engine.sim->Requests("fileNameMap").size(), 1u);
    // Counts rows whatever their flag, so the copy under its other path must not be recorded even
    // as a waiting file.
    EXPECT_EQ(Db("select count(*) from FilesInfo;"), "1");
}

}  // namespace
}  // namespace tavrinel::testing
