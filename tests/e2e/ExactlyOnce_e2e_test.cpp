// Every file reaches the cloud exactly once, whatever stops and kills happen: the real
// TavrinelEx as a child process, a watched folder and a stand-in receiver writing SCPbuffer.db
// rows, the cloud emulator over loopback.
#include <gtest/gtest.h>

#include <iostream>
#include <random>
#include <set>

#include "HeadlessHelpers.h"
#include "ordwell/DBManagerEx.h"
#include "tavrinel/platform/FileProbe.h"

namespace tavrinel::testing {
namespace {

// Files arrive at the emulator while the test watches: when each name first arrived.
class ArrivalClock {
public:
    void Poll(cloudsim::CloudSim& cloud) {
        const auto now = std::chrono::steady_clock::now();
        for (const auto& file : cloud.Files()) {
            m_first.emplace(fs::path(file.fileName).filename().string(), now);
        }
    }
    std::chrono::steady_clock::time_point First(const std::string& name) const {
        return m_first.at(name);
    }

private:
    std::map<std::string, std::chrono::steady_clock::time_point> m_first;
};

class ExactlyOnce : public HeadlessAgent {
protected:
    void SetUp() override {
        HeadlessAgent::SetUp();
        sandbox.SetConfig("SysConfig", "isDicomFileTransfer", "1");
        receiverDatabase = (sandbox.ConfigDir() / DBManagerEx::kFileName).string();
        ASSERT_TRUE(receiver.open(receiverDatabase));
    }

    // What the companion receiver does with a file it stored.
    void Receive(const fs::path& file) {
        ASSERT_TRUE(receiver.InsertSCPFileInfo(file.string(), "2026-01-01 10:00:00"));
    }

    // Waits until every file arrived, stops the agent in order and checks each arrived once.
    void ExpectUploadedOnceThenStop(ChildProcess& agent, const std::vector<fs::path>& files) {
        EXPECT_TRUE(WaitFor([&] { return AllArrived(sandbox.Cloud(), files); }, 60s))
            << ReadFile(sandbox.LogFile());
        agent.Signal(SIGTERM);
        EXPECT_EQ(agent.Wait(30s), 0);
        ExpectEachOnceWithItsMd5(sandbox.Cloud(), files);
    }

    std::string receiverDatabase;
    DBManagerEx receiver;
};

class PacedExactlyOnce : public ExactlyOnce, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override {
        ExactlyOnce::SetUp();
        sandbox.SetConfig("SysConfig", "UploadPace", std::to_string(GetParam()));
    }
};

// Ten runs killed at random points while files come from both sources, then a run to the end.
// The one duplicate the protocol cannot avoid: an upload that ended in the last moment before a
// kill, before its result was recorded.
TEST_P(PacedExactlyOnce, Killed_ten_times_at_random_points_every_file_arrives_once) {
    sandbox.SetConfig("SysConfig", "maxTaskCount", "16");
    const auto watchedSource = MakeStudies(sandbox.Root() / "wsrc", 3, 1, 10, "w");
    const auto received = MakeStudies(sandbox.Root() / "received", 3, 1, 10, "r");
    ASSERT_EQ(watchedSource.size(), 30u);
    ASSERT_EQ(received.size(), 30u);

    std::mt19937 random(20261213);
    std::vector<fs::path> watched;
    std::size_t nextWatched = 0;
    std::size_t nextReceived = 0;
    auto deliver = [&](std::size_t count) {
        for (std::size_t i = 0; i < count && nextWatched < watchedSource.size(); ++i) {
            watched.push_back(sandbox.WatchDir() / watchedSource[nextWatched].filename());
            fs::copy_file(watchedSource[nextWatched++], watched.back());
        }
        for (std::size_t i = 0; i < count && nextReceived < received.size(); ++i) {
            Receive(received[nextReceived++]);
        }
    };

    ArrivalClock arrivals;
    std::vector<std::chrono::steady_clock::time_point> kills;
    for (int run = 0; run < 10; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        if (run > 0) deliver(2);  // while the agent is not running
        auto agent = StartAgent();
        ASSERT_TRUE(agent->Running());
        deliver(2);
        const auto killAt =
            std::chrono::steady_clock::now() +
            std::chrono::milliseconds(std::uniform_int_distribution<int>(300, 4500)(random));
        while (std::chrono::steady_clock::now() < killAt) {
            arrivals.Poll(sandbox.Cloud());
            std::this_thread::sleep_for(20ms);
        }
        agent->Signal(SIGKILL);
        kills.push_back(std::chrono::steady_clock::now());
        ASSERT_EQ(agent->Wait(10s), 128 + SIGKILL);
        arrivals.Poll(sandbox.Cloud());
    }
    deliver(watchedSource.size());  // the rest, while stopped

    std::vector<fs::path> all = watched;
    all.insert(all.end(), received.begin(), received.end());
    auto last = StartAgent();
    ASSERT_TRUE(last->Running());
    const fs::path database = sandbox.ConfigDir() / "buffer.db";
    EXPECT_TRUE(WaitFor(
        [&] {
            arrivals.Poll(sandbox.Cloud());
            return AllArrived(sandbox.Cloud(), all) &&
                   CountRows(database, "select count(*) from FilesInfo where UploadFlag = 1") == 60;
        },
        90s))
        << CountRows(database, "select count(*) from FilesInfo where UploadFlag = 1")
        << " recorded as uploaded of " << CountRows(database, "select count(*) from FilesInfo")
        << " recorded, " << sandbox.Cloud().Files().size() << " on the cloud\n"
        << ReadFile(sandbox.LogFile());
    last->Signal(SIGTERM);
    EXPECT_EQ(last->Wait(30s), 0);

    const CloudFiles stored = Stored(sandbox.Cloud());
    int unavoidable = 0;
    for (const auto& file : all) {
        const std::string name = file.filename().string();
        SCOPED_TRACE(name);
        ASSERT_EQ(stored.count.count(name), 1u) << "never arrived";
        EXPECT_EQ(stored.md5.at(name), Lower(FileMd5(file)));
        if (stored.count.at(name) == 1) continue;
        EXPECT_EQ(stored.count.at(name), 2);
        // Only an upload that ended just before a kill may come twice: results are recorded
        // every 200 ms (at the fast pace as soon as a worker ends), later only while the
        // scheduler sits in its 1500 ms settle wait.
        const auto first = arrivals.First(name);
        const bool justBeforeAKill = std::any_of(kills.begin(), kills.end(), [&](auto kill) {
            return first <= kill && kill - first <= 2s;
        });
        EXPECT_TRUE(justBeforeAKill) << "uploaded twice without a kill right after the first";
        ++unavoidable;
    }
    std::cout << "[ exactly once ] 60 files, 10 kills, " << unavoidable
              << " uploads repeated because they ended just before a kill\n";
    RecordProperty("RepeatedJustBeforeAKill", unavoidable);
}

INSTANTIATE_TEST_SUITE_P(BothPaces, PacedExactlyOnce, ::testing::Values(0, 1), PaceName);

TEST_F(ExactlyOnce, SIGTERM_during_a_backlog_of_2000_received_files_ends_within_5_s) {
    const auto backlog = MakeStudies(sandbox.Root() / "received", 20, 2, 50, "b", 16);
    ASSERT_EQ(backlog.size(), 2000u);
    for (const auto& file : backlog) Receive(file);

    auto agent = StartAgent();
    ASSERT_TRUE(agent->Running());
    const fs::path database = sandbox.ConfigDir() / "buffer.db";
    // The receiver loop has handed the backlog over and the local loop is reading it.
    ASSERT_TRUE(WaitFor(
        [&] { return CountRows(database, "select count(*) from TransferFilesInfo") > 0; }, 30s));
    const auto asked = std::chrono::steady_clock::now();
    agent->Signal(SIGTERM);
    EXPECT_EQ(agent->Wait(10s), 0) << agent->Stderr();
    const auto took = std::chrono::steady_clock::now() - asked;
    EXPECT_LT(took, 5s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                        << " ms";
    std::cout << "[ backlog stop ] "
              << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
              << " ms from SIGTERM to exit with 2,000 received files waiting\n";
    const int recordedBefore = CountRows(database, "select count(*) from FilesInfo");
    EXPECT_LT(recordedBefore, 2000) << "the stop did not wait for the whole backlog";

    // After a restart every received file is taken in once; uploads follow at the scheduler's
    // pace (bounded by maxTaskCount files per 3000 ms tick), so only their start is awaited.
    auto again = StartAgent();
    ASSERT_TRUE(again->Running());
    EXPECT_TRUE(WaitFor(
        [&] { return CountRows(database, "select count(*) from FilesInfo") == 2000; }, 120s))
        << ReadFile(sandbox.LogFile());
    EXPECT_TRUE(WaitFor([&] { return sandbox.Cloud().Files().size() >= 10; }, 60s));
    again->Signal(SIGTERM);
    EXPECT_EQ(again->Wait(30s), 0);
    EXPECT_EQ(
        CountRows(receiverDatabase, "select count(*) from SCPFilesInfo where ManageMode = '0'"), 0);
    const CloudFiles stored = Stored(sandbox.Cloud());
    for (const auto& [name, count] : stored.count) EXPECT_EQ(count, 1) << name;
}

TEST_F(ExactlyOnce, Received_files_a_killed_run_took_but_never_recorded_are_uploaded) {
    const auto received = MakeStudies(sandbox.Root() / "received", 1, 1, 4, "taken");
    std::map<std::string, int> taken;
    for (const auto& file : received) {
        Receive(file);
        taken[file.string()] = 111;
    }
    // What a run killed between marking the batch and recording it leaves behind.
    ASSERT_TRUE(receiver.UpdateSCPFileManageMode(taken, DBManagerEx::kModeTaken));

    auto agent = StartAgent();
    ASSERT_TRUE(agent->Running());
    ExpectUploadedOnceThenStop(*agent, received);
    EXPECT_NE(ReadFile(sandbox.LogFile())
                  .find("[Warning]: 4 received files were taken but not recorded; offered again"),
              std::string::npos);
}

TEST_F(ExactlyOnce, Files_copied_while_stopped_are_uploaded_and_an_old_tree_is_not_read_again) {
    sandbox.SetConfig("SysConfig", "isDicomFileTransfer", "0");
    // An archive of 10,000 files that an earlier run uploaded and whose records were pruned
    // since: the watch's mark lies after them.
    const auto one = MakeStudies(sandbox.Root() / "one", 1, 1, 1, "archive");
    fs::create_directories(sandbox.WatchDir() / "archive");
    for (int i = 0; i < 10000; ++i) {
        fs::copy_file(one.front(), sandbox.WatchDir() / "archive" / ("A" + std::to_string(i)));
    }
    const std::string scratch = (sandbox.Root() / "tick").string();
    std::int64_t mark = 0;
    ASSERT_TRUE(WaitFor(
        [&] {
            std::ofstream(scratch) << "x";
            mark = StampFile(scratch).changeTimeNs;
            return mark >
                   StampFile((sandbox.WatchDir() / "archive" / "A9999").string()).changeTimeNs;
        },
        5s));
    std::ofstream(sandbox.ConfigDir() / "watch1.mark") << mark << "\n"
                                                       << sandbox.WatchDir().string() << "\n";

    // Copied in while the agent is stopped.
    const auto fresh = MakeStudies(sandbox.Root() / "fresh", 1, 1, 3, "fresh");
    std::vector<fs::path> copied;
    for (const auto& file : fresh) {
        copied.push_back(sandbox.WatchDir() / file.filename());
        fs::copy_file(file, copied.back());
    }
    auto agent = StartAgent();
    ASSERT_TRUE(agent->Running());
    EXPECT_TRUE(WaitFor([&] { return AllArrived(sandbox.Cloud(), copied); }, 60s))
        << ReadFile(sandbox.LogFile());
    // One more upload timer period: nothing of the archive follows.
    std::this_thread::sleep_for(3500ms);
    agent->Signal(SIGTERM);
    EXPECT_EQ(agent->Wait(30s), 0);
    ExpectEachOnceWithItsMd5(sandbox.Cloud(), copied);
    EXPECT_EQ(sandbox.Cloud().Files().size(), 3u);
    EXPECT_EQ(CountRows(sandbox.ConfigDir() / "buffer.db", "select count(*) from FilesInfo"), 3);
}

TEST_F(ExactlyOnce, A_folder_inotify_cannot_follow_is_listed_and_its_files_uploaded) {
    sandbox.SetConfig("SysConfig", "isDicomFileTransfer", "0");
    sandbox.extraEnvironment["TAVRINEL_WATCH_BY_LISTING"] = "1";
    auto agent = StartAgent();
    ASSERT_TRUE(agent->Running());
    const auto staged = MakeStudies(sandbox.Root() / "staged", 1, 2, 3, "listed");
    std::vector<fs::path> copied;
    fs::create_directories(sandbox.WatchDir() / "deeper");
    for (const auto& file : staged) {
        copied.push_back(sandbox.WatchDir() / "deeper" / file.filename());
        fs::copy_file(file, copied.back());
    }
    ExpectUploadedOnceThenStop(*agent, copied);
    EXPECT_NE(ReadFile(sandbox.LogFile())
                  .find("[Warning]: WatchDirectory " + sandbox.WatchDir().string() +
                        " is listed at every step instead of watched"),
              std::string::npos);
}

}  // namespace
}  // namespace tavrinel::testing
