#include "tavrinel/intake/manager/IntakeLoops.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "IntakeTestSupport.h"
#include "support/FakeClock.h"
#include "support/ScaledClock.h"
#include "tavrinel/intake/watch/DirectoryWatchSet.h"

namespace tavrinel::testing {
namespace {

// Polls in real time, whatever clock the tested loop uses, because the loop threads make progress
// in real time. It returns false on timeout instead of failing, so callers wrap it in ASSERT_TRUE.
bool WaitUntil(const std::function<bool()>& condition, int milliseconds = 5000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // One last look, so that a condition that came true during the final 2 ms sleep still counts.
    return condition();
}

// Builds both loops over one set of queues and settings. A test can change settings after
// construction and the loops see it. The batchManager here works on intakeQueues.intakeMap, while
// the manager inherited from IntakeFixture has a map of its own, so these tests process batches
// through batchManager. Reopen() must not be called here: it replaces the studies, queues and
// database objects these members were built on.
class IntakeLoopsTest : public ::testing::Test, public IntakeFixture {
protected:
    IntakeLoopsTest() {
        std::filesystem::create_directories(dir.path() / "watched");
        intakeQueues.intakeMap.Clear();
    }

    // Has to return void because the ASSERT macros leave the function with a plain return; they
    // end this helper, not the calling test.
    void StartWatcherOne() {
        WatchFolderSettings watch;
        watch.isWatchDirectory = true;
        watch.WatchDirPathOne = dir.dir() + "watched";
        ASSERT_TRUE(watches.StartDirectoryWatches(watch));
        ASSERT_TRUE(watches.IsStarted(1));
    }

    PathQueue::Entries Intake() { return intakeQueues.intakeMap.Snapshot(); }

    PipelineSettings settings;
    IntakeQueues intakeQueues;
    // Declared after intakeQueues and before local, since members are built in declaration order
    // and each one needs those above it.
    StudyManager batchManager{
        StudyManager::Services{log, *studies, ids, *queues, *database, intakeQueues.intakeMap}};
    DirectoryWatchSet watches{log, clock};
    LocalIntake local{LocalIntake::Services{log, clock, settings, intakeQueues, batchManager,
                                            *studies, &watches}};
    ReceiverIntake receiverLoop{
        ReceiverIntake::Services{log, clock, settings, intakeQueues, receiver, *database}};
};

// Each source has its own mark: 111 for received, 222 for watched and 333 for picked files. Picked
// paths are queued with 0 and get their 333 while being gathered.
TEST_F(IntakeLoopsTest, LocalGatherTakesEverySourceOnceWithTheSourceCopiedFirst) {
    settings.isDicomFileTransfer = true;
    settings.isWatchDirectory = true;
    StartWatcherOne();
    intakeQueues.receiverHandOver.Add("/r/a.dcm", 111);
    intakeQueues.handPicked.Add("/h/b.dcm", 0);
    // Offered by two sources on purpose. The entry comes out with 333, not 222, so the picked copy
    // goes in before the watched one and a later offer does not overwrite it.
    intakeQueues.handPicked.Add("/both.dcm", 0);
    watches.IntakeQueue(1).OfferToIntake({{"/w/c.dcm", 222}, {"/both.dcm", 222}});

    ASSERT_TRUE(local.GatherLocalPaths());
    const PathQueue::Entries expected{
        {"/r/a.dcm", 111}, {"/h/b.dcm", 333}, {"/both.dcm", 333}, {"/w/c.dcm", 222}};
    EXPECT_EQ(Intake(), expected);
    EXPECT_TRUE(intakeQueues.receiverHandOver.Empty());
    EXPECT_TRUE(intakeQueues.handPicked.Empty());
    EXPECT_TRUE(watches.IntakeQueue(1).IsIntakeQueueEmpty());
    watches.StopStartedWatchers();
}

TEST_F(IntakeLoopsTest, LocalGatherHonoursTheSwitchesAndTheOneSecondSettle) {
    settings.isDicomFileTransfer = false;
    settings.isWatchDirectory = false;
    StartWatcherOne();
    intakeQueues.receiverHandOver.Add("/r/a.dcm", 111);
    watches.IntakeQueue(1).OfferToIntake({{"/w/c.dcm", 222}});
    EXPECT_FALSE(local.GatherLocalPaths());  // both sources switched off

    // A hand-picked batch that grows during the wait is left for the next cycle.
    intakeQueues.handPicked.Add("/h/1.dcm", 0);
    // The callback runs for every sleep on this clock, so it checks the length and adds the second
    // path during the settle wait alone. The queue then grows from one path to two, and the gather
    // takes neither.
    clock.onSleep([this](std::uint32_t ms) {
        if (ms == LocalIntake::kHandOverSettleMs) intakeQueues.handPicked.Add("/h/2.dcm", 0);
    });
    EXPECT_FALSE(local.GatherLocalPaths());
    clock.onSleep({});
    EXPECT_TRUE(local.GatherLocalPaths());
    // Two paths, not four: the received and the watched one are still queued behind their
    // switches.
    EXPECT_EQ(Intake().size(), 2u);
    EXPECT_EQ(clock.sleeps().back(), LocalIntake::kHandOverSettleMs);
    watches.StopStartedWatchers();
}

// A long pick or a long association keeps adding files, between cycles and during every wait:
// at the fast pace each cycle takes, without waiting, whatever is queued by then; the steady
// pace waits for the queue to hold still.
TEST_F(IntakeLoopsTest, AtTheFastPaceAGrowingQueueHoldsNothingBack) {
    settings.isWatchDirectory = false;
    struct Case {
        const char* name;
        bool fast;
        bool received;  // the receiver's buffer database instead of a pick
        std::vector<std::size_t> batches;
    };
    const Case cases[] = {
        {"picked, steady", false, false, {0, 0, 0}},
        {"picked, fast", true, false, {1, 1, 1}},
        {"received, steady", false, true, {0, 0, 0}},
        {"received, fast", true, true, {1, 1, 1}},
    };
    int next = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        settings.fastPace = c.fast;
        settings.isDicomFileTransfer = c.received;
        const auto offer = [&] {
            const std::string path = "/in/" + std::to_string(++next) + ".dcm";
            if (c.received) {
                receiver.InsertSCPFileInfo(path, "20240101120000");
            } else {
                intakeQueues.handPicked.Add(path, 0);
            }
        };
        // One cycle of the loop that takes the source in, then the local loop's batch taken as
        // if recorded.
        const auto cycle = [&] {
            if (c.received) {
                if (receiverLoop.GatherReceiverPaths()) receiverLoop.HandOverReceiverFiles();
            }
            local.GatherLocalPaths();
            return intakeQueues.intakeMap.TakeAll();
        };
        clock.onSleep([&](std::uint32_t) { offer(); });
        const std::size_t sleepsBefore = clock.sleeps().size();
        const int first = next + 1;
        PathQueue::Entries taken;
        std::vector<std::size_t> batches;
        for (int i = 0; i < 3; ++i) {
            offer();
            const PathQueue::Entries batch = cycle();
            batches.push_back(batch.size());
            taken.insert(batch.begin(), batch.end());
        }
        clock.onSleep({});
        EXPECT_EQ(batches, c.batches);
        if (c.fast) {
            EXPECT_EQ(clock.sleeps().size(), sleepsBefore);  // nothing waited
        }

        // Once the source holds still everything left comes in: each file once, with the code
        // of its source.
        for (const PathQueue::Entries batch = cycle(); const auto& entry : batch) {
            EXPECT_TRUE(taken.insert(entry).second) << entry.first;
        }
        EXPECT_TRUE(cycle().empty());
        EXPECT_EQ(taken.size(), static_cast<std::size_t>(next - first + 1));
        for (const auto& [path, source] : taken) EXPECT_EQ(source, c.received ? 111 : 333) << path;
    }
}

// Only the fast pace ends the loop's pause for waiting paths, and never for a batch that is not
// recorded yet (its retry keeps the pause) or for a source that is switched off.
TEST_F(IntakeLoopsTest, PathsWaitAtTheFastPaceOnlyForSourcesThatAreOn) {
    StartWatcherOne();
    struct Case {
        const char* what;
        bool fast, transfer, watch;
        std::function<void()> offer;
        bool waits;
    };
    const std::vector<Case> cases{
        {"nothing offered", true, true, true, [] {}, false},
        {"picked, steady pace", false, true, true,
         [this] { intakeQueues.handPicked.Add("/h/a.dcm", 0); }, false},
        {"picked", true, false, false, [this] { intakeQueues.handPicked.Add("/h/a.dcm", 0); },
         true},
        {"received", true, true, false,
         [this] { intakeQueues.receiverHandOver.Add("/r/a.dcm", 111); }, true},
        {"received, transfer off", true, false, true,
         [this] { intakeQueues.receiverHandOver.Add("/r/a.dcm", 111); }, false},
        {"watched", true, false, true,
         [this] {
             watches.IntakeQueue(1).OfferToIntake({{"/w/c.dcm", 222}});
         },
         true},
        {"watched, watching off", true, true, false,
         [this] {
             watches.IntakeQueue(1).OfferToIntake({{"/w/c.dcm", 222}});
         },
         false},
        {"picked beside an unrecorded batch", true, true, true,
         [this] {
             intakeQueues.intakeMap.Add("/kept.dcm", 333);
             intakeQueues.handPicked.Add("/h/a.dcm", 0);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        settings.fastPace = c.fast;
        settings.isDicomFileTransfer = c.transfer;
        settings.isWatchDirectory = c.watch;
        c.offer();
        EXPECT_EQ(local.PathsWaitAtFastPace(), c.waits);
        // Empties whatever the row offered; a path left over could make the next row report
        // waiting work it never offered.
        intakeQueues.handPicked.TakeAll();
        intakeQueues.receiverHandOver.TakeAll();
        intakeQueues.intakeMap.Clear();
        watches.IntakeQueue(1).TakeAll();
    }
    watches.StopStartedWatchers();
}

TEST_F(IntakeLoopsTest, KeptBatchBlocksNewPathsAndOnlyItsRecordingIsRetried) {
    intakeQueues.intakeMap.Add(WriteDicom("a.dcm", "1.2.3.9", 1), 333);
    // Renaming the table makes recording fail while the database stays open. ProcessIntakeBatch
    // still returns true, so the failure shows in HasUnrecordedBatch and in the entry that remains
    // in intakeMap.
    ASSERT_TRUE(ExecSql(DatabasePath(), "alter table FilesInfo rename to Away;"));
    ASSERT_TRUE(batchManager.ProcessIntakeBatch());
    ASSERT_TRUE(batchManager.HasUnrecordedBatch());

    intakeQueues.handPicked.Add("/h/new.dcm", 0);
    EXPECT_TRUE(local.GatherLocalPaths());  // the kept batch is work, the new path waits
    EXPECT_EQ(Intake().size(), 1u);
    EXPECT_EQ(intakeQueues.handPicked.Size(), 1u);

    ASSERT_TRUE(ExecSql(DatabasePath(), "alter table Away rename to FilesInfo;"));
    ASSERT_TRUE(batchManager.ProcessIntakeBatch());
    EXPECT_TRUE(intakeQueues.intakeMap.Empty());
    EXPECT_EQ(FileRows(), 1);
    // The batch was processed twice, but the file is queued once: the retry repeats the recording
    // and not the steps that had already succeeded.
    EXPECT_EQ(queues->incoming.size(), 1u);
}

TEST_F(IntakeLoopsTest, ReceiverBatchIsTakenOnlyOnceItsCountHoldsForThreeSeconds) {
    settings.isDicomFileTransfer = true;
    ASSERT_TRUE(receiver.InsertSCPFileInfo("/scp/1.dcm", "20240101120000"));
    ASSERT_TRUE(receiver.InsertSCPFileInfo("/scp/2.dcm", "20240101120001"));
    // The count is 2 when the wait begins and 3 when it ends, so the first gather gives up. The
    // second one sees 3 at both ends and takes all three files.
    clock.onSleep([this](std::uint32_t) {
        receiver.InsertSCPFileInfo("/scp/3.dcm", "20240101120002");  // once: a known path stays
    });
    EXPECT_FALSE(receiverLoop.GatherReceiverPaths());  // the receiver was still storing
    // The wait is slept in slices so that a stop can cut it short; the sum is compared because the
    // full length matters here, not the number of slices.
    std::uint32_t waited = 0;
    for (std::uint32_t ms : clock.sleeps()) waited += ms;
    EXPECT_EQ(waited, ReceiverIntake::kStableCountWaitMs);
    clock.onSleep({});
    ASSERT_TRUE(receiverLoop.GatherReceiverPaths());
    EXPECT_EQ(intakeQueues.receiverStaging.Size(), 3u);
    EXPECT_EQ(QueryValue(dir.dir() + DBManagerEx::kFileName,
                         "select count(*) from SCPFilesInfo where ManageMode='1';"),
              "3");

    // The hand-over empties the staging queue, fills receiverHandOver with source 111 and leaves
    // one TransferFilesInfo row per file with IsUploaded 0. Calling it again with nothing staged
    // returns false.
    ASSERT_TRUE(receiverLoop.HandOverReceiverFiles());
    EXPECT_TRUE(intakeQueues.receiverStaging.Empty());
    const PathQueue::Entries handed = intakeQueues.receiverHandOver.Snapshot();
    ASSERT_EQ(handed.size(), 3u);
    EXPECT_EQ(handed.begin()->second, 111);
    EXPECT_EQ(
        QueryValue(DatabasePath(), "select count(*) from TransferFilesInfo where IsUploaded='0';"),
        "3");
    EXPECT_FALSE(receiverLoop.HandOverReceiverFiles());

    // The local loop has not taken the hand-over yet: no new receiver batch.
    ASSERT_TRUE(receiver.InsertSCPFileInfo("/scp/4.dcm", "20240101120003"));
    EXPECT_FALSE(receiverLoop.GatherReceiverPaths());
}

// A run that stopped or died between marking a receiver batch taken and recording its files
// must not lose them: the next start offers exactly the unrecorded ones again.
TEST_F(IntakeLoopsTest, TakenButUnrecordedReceiverFilesAreOfferedAgainAtTheFirstStart) {
    settings.isDicomFileTransfer = true;
    const std::string recorded = WriteDicom("recorded.dcm", "1.2.840.99.1", 1);
    const std::string lost = WriteDicom("lost.dcm", "1.2.840.99.2", 1);
    // This path is never written to disk, so it plays a file that was removed after the receiver
    // stored it.
    const std::string gone = dir.dir() + "images/gone.dcm";
    for (const std::string& path : {recorded, lost, gone}) {
        ASSERT_TRUE(receiver.InsertSCPFileInfo(path, "20240101120000"));
    }
    ASSERT_TRUE(receiverLoop.GatherReceiverPaths());
    ASSERT_TRUE(receiverLoop.HandOverReceiverFiles());
    // Only the first file got as far as the study database before the run ended.
    intakeQueues.intakeMap.Add(recorded, 111);
    ASSERT_TRUE(batchManager.ProcessIntakeBatch());
    ASSERT_EQ(FileRows(), 1);

    // A second object over the same databases plays the next run. Of the three files marked as
    // taken, one is in the study database, one exists on disk without being recorded, and one is
    // gone; the second is the one to offer again.
    ReceiverIntake restarted{
        ReceiverIntake::Services{log, clock, settings, intakeQueues, receiver, *database}};
    restarted.RecoverUnrecordedFiles();
    const std::string scp = dir.dir() + DBManagerEx::kFileName;
    // group_concat joins the paths of all matching rows, so equality with lost also proves that no
    // other file was reset to ManageMode 0.
    EXPECT_EQ(QueryValue(scp,
                         "select group_concat(FilePath) from SCPFilesInfo "
                         "where ManageMode='0';"),
              lost)
        << "the recorded file stays taken and a file removed since is not offered";
    EXPECT_NE(Log().find("[Warning]: 1 received files were taken but not recorded"),
              std::string::npos);
}

TEST_F(IntakeLoopsTest, AStopDuringTheStableCountWaitTakesNoBatchAndEndsTheWaitAtOnce) {
    settings.isDicomFileTransfer = true;
    ASSERT_TRUE(receiver.InsertSCPFileInfo("/scp/1.dcm", "20240101120000"));
    // Stops the loop from inside the first slice. Exactly one slice of kStopCheckMs may then be on
    // record, and the row keeps ManageMode 0, so a later gather can still take the file.
    clock.onSleep([this](std::uint32_t) { receiverLoop.StopProcessSCPInfo(); });
    EXPECT_FALSE(receiverLoop.GatherReceiverPaths());
    EXPECT_EQ(clock.sleeps(), std::vector<std::uint32_t>{ReceiverIntake::kStopCheckMs});
    EXPECT_TRUE(intakeQueues.receiverStaging.Empty());
    EXPECT_EQ(
        QueryValue(dir.dir() + DBManagerEx::kFileName, "select ManageMode from SCPFilesInfo;"),
        "0");
}

TEST_F(IntakeLoopsTest, ReceiverModeOffStopsQueryingButHandsOverWhatWasStaged) {
    settings.isDicomFileTransfer = false;
    ASSERT_TRUE(receiver.InsertSCPFileInfo("/scp/1.dcm", "20240101120000"));
    EXPECT_FALSE(receiverLoop.GatherReceiverPaths());
    EXPECT_TRUE(clock.sleeps().empty());  // no query, no wait
    // Files staged before the switch went off still count as work: the gather returns true without
    // a query, and the hand-over goes ahead.
    intakeQueues.receiverStaging.Add("/scp/staged.dcm", 111);
    EXPECT_TRUE(receiverLoop.GatherReceiverPaths());
    EXPECT_TRUE(receiverLoop.HandOverReceiverFiles());
    EXPECT_EQ(intakeQueues.receiverHandOver.Size(), 1u);
}

// The control thread and the cycle thread on a clock that runs 1000 times faster.
class IntakeLoopManagerTest : public ::testing::Test {
protected:
    ScaledClock clock{1000};
    std::atomic<int> gathers{0};
    std::atomic<int> works{0};
    std::atomic<bool> mayWork{true};
    std::atomic<bool> haveWork{true};
};

TEST_F(IntakeLoopManagerTest, StartPauseAndEndDriveTheCycleThread) {
    IntakeLoopManager manager(
        clock, kLocalIntakeIds,
        [this] {
            ++gathers;
            return haveWork.load();
        },
        [this] { return mayWork.load(); });
    ASSERT_EQ(manager.Start(), CRunThread::THREAD_START_SUC);
    // The request is accepted, yet without a work callback no cycle may run, as the gather count
    // of 0 after 30 ms shows.
    EXPECT_TRUE(manager.PostStart({}));  // no callback: nothing starts
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(gathers.load(), 0);

    ASSERT_TRUE(manager.PostStart([this] {
        ++works;
        return true;
    }));
    ASSERT_TRUE(WaitUntil([&] { return manager.BatchCount() >= 3; }));

    // The busy flag holds the loop back before it gathers.
    mayWork = false;
    // A cycle that passed the busy check just before the flag changed may still gather once. The
    // short sleep lets it finish, so the count read next is final. The pause below needs the same
    // margin before BatchCount is read.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const int gathered = gathers.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    EXPECT_EQ(gathers.load(), gathered);
    mayWork = true;
    ASSERT_TRUE(WaitUntil([&] { return gathers.load() > gathered; }));

    ASSERT_TRUE(manager.PostPause());
    ASSERT_TRUE(WaitUntil([&] { return !manager.IsRunning(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::uint64_t paused = manager.BatchCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    EXPECT_EQ(manager.BatchCount(), paused);

    ASSERT_TRUE(manager.PostStart([this] {
        ++works;
        return true;
    }));
    ASSERT_TRUE(WaitUntil([&] { return manager.BatchCount() > paused; }));
    ASSERT_TRUE(manager.PostEnd());
    // PostEnd just posts the request, so the test waits here until the loop has ended before it
    // checks HasEnded.
    manager.WaitEnded();
    EXPECT_TRUE(manager.HasEnded());
}

// Work that arrives during a pause is gathered at the end of the pause, or at the end of the
// slice it arrived in when the loop is told that work waits.
TEST(IntakeLoopPause, WaitingWorkEndsThePauseAfterTheSliceItArrivedIn) {
    for (const bool told : {false, true}) {
        SCOPED_TRACE(told ? "told" : "not told");
        FakeClock clock;
        std::atomic<bool> arrived{false};
        std::atomic<std::uint64_t> arrivedAt{0};
        std::atomic<std::uint64_t> gatheredAt{0};
        std::atomic<int> sleeps{0};
        // Counts the pause slices and lets work arrive in the third. The fake clock has already
        // moved on when the callback runs, so arrivedAt reads three full slices after the start.
        clock.onSleep([&](std::uint32_t) {
            if (++sleeps != 3) return;
            arrivedAt = clock.NowMs();
            arrived = true;
        });
        // Left empty, the step gives the loop no way to learn of new work, and it sleeps the whole
        // pause.
        IntakeLoopManager::Step workWaiting;
        if (told) workWaiting = [&] { return arrived.load(); };
        IntakeLoopManager manager(
            clock, kLocalIntakeIds,
            [&] {
                // Keeps the time of the first gather that could see the work; later cycles must
                // not overwrite it. Until then the gather returns false, which sends the loop into
                // its pause.
                if (arrived && gatheredAt == 0) gatheredAt = clock.NowMs();
                return arrived.load();
            },
            {}, workWaiting);
        ASSERT_EQ(manager.Start(), CRunThread::THREAD_START_SUC);
        ASSERT_TRUE(manager.PostStart([] { return true; }));
        ASSERT_TRUE(WaitUntil([&] { return gatheredAt.load() != 0; }));
        ASSERT_TRUE(manager.PostEnd());
        manager.WaitEnded();
        // The third slice of the first pause.
        EXPECT_EQ(arrivedAt.load() - 1000000, 3 * IntakeLoopManager::kSleepSliceMs);
        // 1000000 is the fake clock's reading when the first pause begins. A loop that is told
        // gathers after 3 slices, the other one after the full kCyclePauseMs.
        EXPECT_EQ(gatheredAt.load() - 1000000,
                  told ? 3 * IntakeLoopManager::kSleepSliceMs : IntakeLoopManager::kCyclePauseMs);
    }
}

// A clock whose wake-aware sleeps end only when their signal is woken: its time never moves, so
// a loop on it sees a path in a pause only if the queue woke it.
class WokenOnlyClock final : public Clock {
public:
    std::uint64_t NowMs() override { return 1000; }
    void SleepMs(std::uint32_t) override { ADD_FAILURE() << "a sleep no signal can end"; }
    bool SleepMsUnlessWoken(std::uint32_t, WakeSignal& signal) override {
        for (int wait = 0; wait < 1000; ++wait) {
            if (signal.WaitMs(20)) return true;
        }
        return false;  // the test has failed by then
    }
};

// A clock on which every wake-aware sleep is cut short after 1 ms, as by a stream of wakes
// that bring no work the loop may take.
class EarlyWokenClock final : public Clock {
public:
    std::uint64_t NowMs() override { return m_now.load(); }
    void SleepMs(std::uint32_t milliseconds) override { m_now += milliseconds; }
    bool SleepMsUnlessWoken(std::uint32_t, WakeSignal&) override {
        m_now += 1;
        return true;
    }

private:
    std::atomic<std::uint64_t> m_now{1000000};
};

// At the fast pace a path picked during the loop's pause is taken in when it is queued, not a
// slice later: the queue wakes the loop.
TEST_F(IntakeLoopsTest, AtTheFastPaceAPickWakesTheLoopOutOfItsPause) {
    settings.fastPace = true;
    WokenOnlyClock wokenOnly;
    LocalIntake loop{LocalIntake::Services{log, wokenOnly, settings, intakeQueues, batchManager,
                                           *studies, nullptr}};
    ASSERT_TRUE(loop.CreateManager());
    ASSERT_TRUE(loop.StartProcessInfo());
    std::this_thread::sleep_for(std::chrono::milliseconds(30));  // nothing yet: it pauses
    intakeQueues.handPicked.Add(WriteDicom("woken.dcm", "1.2.840.77", 1), 0);
    EXPECT_TRUE(WaitUntil([&] { return loop.manager()->BatchCount() == 1; }));
    EXPECT_EQ(FileRows(), 1);
    loop.StopProcessInfo();  // the stop wakes the pause too
}

// Wakes that bring no work the loop takes (the steady pace) take off the pause only the time
// the loop slept: the pause still lasts its whole length.
TEST(IntakeLoopPause, WakesWithoutWaitingWorkKeepTheWholePause) {
    EarlyWokenClock clock;
    std::atomic<std::uint64_t> secondGather{0};
    std::atomic<int> gathers{0};
    IntakeLoopManager manager(
        clock, kLocalIntakeIds,
        [&] {
            if (++gathers == 2) secondGather = clock.NowMs();
            return false;
        },
        {}, [] { return false; }, std::make_shared<WakeSignal>());
    ASSERT_EQ(manager.Start(), CRunThread::THREAD_START_SUC);
    ASSERT_TRUE(manager.PostStart([] { return true; }));
    ASSERT_TRUE(WaitUntil([&] { return secondGather.load() != 0; }));
    ASSERT_TRUE(manager.PostEnd());
    manager.WaitEnded();
    EXPECT_EQ(secondGather.load() - 1000000, IntakeLoopManager::kCyclePauseMs);
}

TEST_F(IntakeLoopsTest, StopEmptiesTheModelAndAStartAfterAStopRunsAgain) {
    studies->InsertNewStudy("1.2.3", boost::make_shared<CStudyObject>());
    // With no manager there is no thread to stop, so an error is logged, but the study container
    // is emptied all the same.
    local.StopProcessInfo();  // never created
    EXPECT_NE(Log().find("[Error]: StopProcessInfo() -> pThread is NULL"), std::string::npos);
    EXPECT_TRUE(studies->NewStudies().empty());

    ASSERT_TRUE(local.CreateManager());
    ASSERT_TRUE(local.StartProcessInfo());
    local.StopProcessInfo();
    EXPECT_EQ(local.manager(), nullptr);
    // The stop dropped the manager, so this start has to make a new one without a call to
    // CreateManager. HasEnded being false shows that the ended one was not reused.
    EXPECT_TRUE(local.StartProcessInfo());
    ASSERT_NE(local.manager(), nullptr);
    EXPECT_FALSE(local.manager()->HasEnded());
    local.StopProcessInfo();
}

}  // namespace
}  // namespace tavrinel::testing
