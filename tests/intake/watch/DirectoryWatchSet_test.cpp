/*
 * Checks the set of three folder watchers, from the settings through scripted notifications to the
 * intake queues, and the timer that calls a step function at a fixed interval. Both run on a
 * scripted clock, so waits are recorded instead of slowing the test. Notifications and timer steps
 * are handled on other threads, which is why the tests wait for a count before they compare
 * anything.
 */
#include "tavrinel/intake/watch/DirectoryWatchSet.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

#include "intake/watch/WatchTestSupport.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using tavrinel::FolderChangeAction;
using tavrinel::testing::ReadFile;
using tavrinel::testing::ScriptedClock;
using tavrinel::testing::ScriptedNotifier;
using tavrinel::testing::WaitUntil;

TEST(DirectoryWatchSet, Starts_configured_folders_serves_only_started_watchers) {
    tavrinel::testing::TempDir programDir;
    tavrinel::testing::TempDir folder;
    fs::create_directory(programDir.path() / "Logs");
    tavrinel::AppLog log(programDir.dir());
    ScriptedClock clock;
    std::vector<ScriptedNotifier*> notifiers;
    // The set calls this factory once per watcher while it is constructed and owns the results.
    // The raw pointers kept here let the test push changes, with notifiers[1] feeding watcher 2.
    tavrinel::DirectoryWatchSet watches(log, clock, [&] {
        auto notifier = std::make_unique<ScriptedNotifier>();
        notifiers.push_back(notifier.get());
        return notifier;
    });
    ASSERT_EQ(notifiers.size(), 3u);

    tavrinel::WatchFolderSettings settings;
    settings.WatchDirPathOne = "/";
    settings.WatchDirPathTwo = folder.path().string();
    settings.WatchDirPathThr = folder.dir() + "missing";
    settings.FileNameExtension = ".dcm;.img";
    EXPECT_FALSE(watches.StartDirectoryWatches(settings));  // watching switched off
    EXPECT_FALSE(watches.IsStarted(2));

    settings.isWatchDirectory = true;
    EXPECT_TRUE(watches.StartDirectoryWatches(settings));
    EXPECT_FALSE(watches.IsStarted(1));
    EXPECT_TRUE(watches.IsStarted(2));
    EXPECT_FALSE(watches.IsStarted(3));
    EXPECT_NE(ReadFile(log.logFilePath()).find("[Error]:WatchDirectory is not Exists !"),
              std::string::npos);

    auto& second = watches.Watcher(2);
    notifiers[1]->Push(FolderChangeAction::Added, "a.img");
    notifiers[1]->Push(FolderChangeAction::Added, "b.png");
    // b.png counts too, as the extension filter is applied only when the watcher is served.
    ASSERT_TRUE(WaitUntil([&] { return second.NotificationCount() == 2; }));
    watches.ServeStartedWatchers();
    EXPECT_EQ(clock.Sleeps(), std::vector<std::uint32_t>{2000});  // only watcher 2 had changes
    EXPECT_EQ(watches.IntakeQueue(2).TakeAll(),
              (std::map<std::string, int>{{folder.dir() + "a.img", 222}}));

    // The new extension applies to a watcher that is already running: c.img, accepted under the
    // old setting, is now refused.
    watches.SetFileNameExtension(".png");
    notifiers[1]->Push(FolderChangeAction::Added, "c.img");
    notifiers[1]->Push(FolderChangeAction::Added, "d.png");
    // The count runs on from before: 2 + 2 = 4.
    ASSERT_TRUE(WaitUntil([&] { return second.NotificationCount() == 4; }));
    watches.ServeStartedWatchers();
    EXPECT_EQ(watches.IntakeQueue(2).TakeAll(),
              (std::map<std::string, int>{{folder.dir() + "d.png", 222}}));
    EXPECT_TRUE(watches.IntakeQueue(1).IsIntakeQueueEmpty());
    watches.StopStartedWatchers();
}

TEST(WatchTimer, Steps_every_2500_ms_and_once_at_once_after_an_overrun) {
    ScriptedClock clock;
    const std::uint64_t start = clock.NowMs();
    std::mutex lock;
    std::vector<std::uint64_t> stepTimes;
    std::atomic<bool> release{false};
    tavrinel::WatchTimer timer(clock, [&] {
        std::size_t count;
        {
            // The guard must end before the SleepMs below, because onSleep locks the same mutex on
            // this thread and would deadlock.
            std::lock_guard<std::mutex> guard(lock);
            stepTimes.push_back(clock.NowMs() - start);
            count = stepTimes.size();
        }
        if (count == 2) clock.SleepMs(6000);  // three watchers settling in one step
    });
    // Holds the timer thread once four steps are in, so it does not spin on the free sleeps.
    clock.onSleep = [&](std::uint32_t) {
        for (;;) {
            {
                std::lock_guard<std::mutex> guard(lock);
                if (stepTimes.size() < 4 || release) return;
            }
            std::this_thread::yield();
        }
    };
    timer.Start();
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard<std::mutex> guard(lock);
        return stepTimes.size() >= 4;
    }));
    // Has to come before Stop: a timer thread still held in onSleep could not end.
    release = true;
    timer.Stop();
    EXPECT_FALSE(timer.IsRunning());
    std::lock_guard<std::mutex> guard(lock);
    // The step at 5000 takes 6000 ms and so misses 7500 and 10000. One step follows at once at
    // 11000, and the interval counts from there: 13500, not 12500.
    EXPECT_EQ(std::vector<std::uint64_t>(stepTimes.begin(), stepTimes.begin() + 4),
              (std::vector<std::uint64_t>{2500, 5000, 11000, 13500}));
    // Apart from the test's own 6000, the timer sleeps in short slices, so it never waits out a
    // whole interval in one piece.
    for (auto sleep : clock.Sleeps()) {
        if (sleep != 6000) {
            EXPECT_LE(sleep, tavrinel::WatchTimer::kSliceMs);
        }
    }
}

}  // namespace
