/*
 * Exercises one folder watcher with notifications pushed by hand and a clock under the test's
 * control. A reported path enters the change set, waits there until it has been quiet for a settle
 * wait, passes through staging and the file filter, and reaches the intake queue once that is
 * empty; ServeWatcher drives each of these steps. Further tests cover the progress mark, kept in a
 * state file so that the next start can find what changed in between, the rescan after lost
 * notifications, and the listing that replaces a watch that cannot be had. Notifications and scans
 * run on the watcher's threads, so tests wait for its counters before reading its sets.
 */
#include "tavrinel/intake/watch/DirectoryWatcher.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

#include "intake/watch/WatchTestSupport.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using tavrinel::FolderChangeAction;
using tavrinel::testing::ReadFile;
using tavrinel::testing::ScriptedClock;
using tavrinel::testing::ScriptedNotifier;
using tavrinel::testing::WaitUntil;

// One watcher on a real temporary folder, fed by a scripted notifier.
class WatcherFixture {
public:
    WatcherFixture() : log(programDir.dir()) {
        fs::create_directory(programDir.path() / "Logs");
        auto scripted = std::make_unique<ScriptedNotifier>();
        // The address is taken before ownership moves into the watcher, so this pointer is valid
        // only as long as the watcher lives.
        notifier = scripted.get();
        watcher = std::make_unique<tavrinel::DirectoryWatcher>(1, log, clock, filter, queue,
                                                               std::move(scripted));
    }
    std::string Path(const std::string& name) const { return folder.dir() + name; }
    // Opens for appending, so a second Write to the same name makes the file grow; the tests for
    // changed files rely on it.
    void Write(const std::string& name, const std::string& bytes = "DICM") {
        fs::create_directories(fs::path(Path(name)).parent_path());
        std::ofstream(Path(name), std::ios::binary | std::ios::app) << bytes;
    }
    // Pushes a change and waits until the watcher has taken it.
    void Notify(FolderChangeAction action, const std::string& name, bool isFolder = false) {
        // Read before the push, since the watcher's thread may take the change before the next
        // line runs. A failed ASSERT_TRUE in this helper ends only the helper, not the calling
        // test.
        const auto before = watcher->NotificationCount();
        notifier->Push(action, name, isFolder);
        ASSERT_TRUE(WaitUntil([&] { return watcher->NotificationCount() > before; }));
    }
    std::string LogText() const { return ReadFile(log.logFilePath()); }

    // The order of these fields matters: log is built from programDir, and watcher comes last so
    // that it is destroyed first, while the log, clock, filter and queue it was given still exist.
    tavrinel::testing::TempDir programDir;
    tavrinel::testing::TempDir folder;
    tavrinel::AppLog log;
    ScriptedClock clock;
    tavrinel::WatchedFileFilter filter;
    tavrinel::WatchIntakeQueue queue;
    ScriptedNotifier* notifier = nullptr;
    std::unique_ptr<tavrinel::DirectoryWatcher> watcher;
};

TEST(DirectoryWatcher, Start_refuses_root_missing_and_non_folders_with_their_log_lines) {
    struct Case {
        std::string folder;
        const char* logLine;  // nullptr: nothing logged
    };
    // Supplies real paths for the table only. Each case starts a watcher of its own, so its log
    // holds nothing but the lines of that case.
    WatcherFixture paths;
    paths.Write("plain-file");
    const Case cases[] = {
        {"/", nullptr},
        {"/.", nullptr},
        {paths.Path("missing"), "[Error]:WatchDirectory is not Exists !"},
        {paths.Path("plain-file"), "[Error]:WatchDirectoryPath is not Directory !"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        WatcherFixture f;
        EXPECT_FALSE(f.watcher->StartDirectoryWatch(c.folder));
        EXPECT_FALSE(f.watcher->IsStarted());
        // A refused folder must be turned down before the notifier is asked to open it.
        EXPECT_TRUE(f.notifier->openedFolder.empty());
        if (c.logLine == nullptr) {
            EXPECT_EQ(f.LogText(), "");
        } else {
            EXPECT_NE(f.LogText().find(std::string("] ") + c.logLine + "\n"), std::string::npos);
        }
    }
}

TEST(DirectoryWatcher, Settles_filters_and_hands_over_only_into_an_empty_queue) {
    WatcherFixture f;
    fs::create_directories(f.Path("series2"));
    ASSERT_TRUE(f.watcher->StartDirectoryWatch(f.folder.path().string()));
    EXPECT_TRUE(f.watcher->IsStarted());
    EXPECT_EQ(f.notifier->openedFolder, f.folder.path().string());

    f.Notify(FolderChangeAction::Added, "IM0001");
    f.Notify(FolderChangeAction::Added, "scan.jpg");
    f.Notify(FolderChangeAction::Added, "series2", true);
    f.Notify(FolderChangeAction::Added, "series2/IM0002");
    // Taken before the removal is pushed. The removal does not raise the count, so Notify would
    // wait for it in vain; the Modified pushed after it shows that the watcher has passed it by,
    // with the count up by one and not two.
    const auto taken = f.watcher->NotificationCount();
    f.notifier->Push(FolderChangeAction::Removed, "gone.dcm");  // not taken
    f.Notify(FolderChangeAction::Modified, "IM0001");           // already there: kept once
    EXPECT_EQ(f.watcher->NotificationCount(), taken + 1);
    // The folder and the jpg are in here as well, because filtering comes later. The four are
    // IM0001, scan.jpg, series2 and series2/IM0002.
    EXPECT_EQ(f.watcher->ChangeSet().size(), 4u);
    // The change set holds the source as text; the intake queue hands it on as the number 222.
    EXPECT_EQ(f.watcher->ChangeSet().at(f.Path("IM0001")), "222");

    // A notification during the settle wait holds back its own path only.
    f.clock.onSleep = [&](std::uint32_t) { f.Notify(FolderChangeAction::Modified, "IM0001"); };
    f.watcher->ServeWatcher();
    // One wait covers the whole change set, not one per path.
    EXPECT_EQ(f.clock.Sleeps(), std::vector<std::uint32_t>{2000});
    EXPECT_EQ(f.watcher->ChangeSet(),
              (std::map<std::string, std::string>{{f.Path("IM0001"), "222"}}));
    EXPECT_TRUE(f.watcher->StagingSet().empty());
    // Settled, filtered (the folder and the jpg refused), handed over.
    EXPECT_EQ(f.queue.TakeAll(), (std::map<std::string, int>{{f.Path("series2/IM0002"), 222}}));

    // Quiet for one wait: the held-back path follows.
    f.clock.onSleep = nullptr;
    // No notification arrives in this wait, so IM0001 now counts as settled.
    f.watcher->ServeWatcher();
    EXPECT_TRUE(f.watcher->ChangeSet().empty());
    EXPECT_TRUE(f.watcher->StagingSet().empty());
    EXPECT_EQ(f.queue.TakeAll(), (std::map<std::string, int>{{f.Path("IM0001"), 222}}));

    // While the intake has not taken the previous batch, settled paths wait in staging.
    f.Notify(FolderChangeAction::Added, "IM0003");
    // Fills the queue with a foreign path, as if the intake were still busy, so that the settled
    // IM0003 cannot be handed over.
    f.queue.OfferToIntake({{"/elsewhere/pending", 222}});
    f.watcher->ServeWatcher();
    EXPECT_EQ(f.watcher->StagingSet().size(), 1u);
    f.Notify(FolderChangeAction::Added, "IM0004");
    f.watcher->ServeWatcher();  // staging not empty: no settle wait, the change set waits too
    // The waits were for the first batch, for the held-back IM0001 and for IM0003. The call that
    // found staging filled added none.
    EXPECT_EQ(f.clock.Sleeps().size(), 3u);
    EXPECT_EQ(f.watcher->ChangeSet().size(), 1u);
    EXPECT_EQ(f.queue.Size(), 1u);

    f.queue.TakeAll();
    // With the queue free again this call only hands over what was staged. IM0004 needs the next
    // call, which settles it first.
    f.watcher->ServeWatcher();
    EXPECT_EQ(f.queue.TakeAll(), (std::map<std::string, int>{{f.Path("IM0003"), 222}}));
    f.watcher->ServeWatcher();
    EXPECT_EQ(f.queue.TakeAll(), (std::map<std::string, int>{{f.Path("IM0004"), 222}}));

    // Nothing pending: no wait at all.
    const auto sleeps = f.clock.Sleeps().size();
    f.watcher->ServeWatcher();
    EXPECT_EQ(f.clock.Sleeps().size(), sleeps);
}

TEST(DirectoryWatcher, A_busy_file_stays_behind_without_holding_the_others) {
    WatcherFixture f;
    ASSERT_TRUE(f.watcher->StartDirectoryWatch(f.folder.path().string()));
    // A log file written every second while 50 images are copied over ten seconds: each image
    // goes on once it has been quiet for a settle wait, whatever the log does.
    int copied = 0;
    // Reports up to count new images and stops at 50 in total. The captured counter carries the
    // numbering on from call to call, so names do not repeat.
    auto copy = [&](int count) {
        for (int i = 0; i < count && copied < 50; ++i, ++copied) {
            f.Notify(FolderChangeAction::Added, "IM" + std::to_string(1000 + copied));
        }
    };
    copy(5);
    // Runs inside each settle wait, so the log file is never quiet and the ten images reported
    // here are too fresh for the current tick.
    f.clock.onSleep = [&](std::uint32_t) {
        f.Notify(FolderChangeAction::Modified, "scanner");  // no extension: the filter takes it
        copy(10);
    };
    std::size_t offered = 0;
    for (int tick = 0; tick < 6; ++tick) {
        f.watcher->ServeWatcher();
        const auto batch = f.queue.TakeAll();
        EXPECT_EQ(batch.count(f.Path("scanner")), 0u) << "tick " << tick;
        offered += batch.size();
        // A tick offers what was reported before its wait began. The running totals are 5, 15, 25,
        // 35, 45 and then 50, where the formula would give 55 but only 50 images exist.
        EXPECT_EQ(offered, std::min<std::size_t>(5 + 10 * tick, 50)) << "tick " << tick;
    }
    EXPECT_EQ(f.watcher->ChangeSet().count(f.Path("scanner")), 1u);
    f.clock.onSleep = nullptr;  // the log falls quiet
    f.watcher->ServeWatcher();
    EXPECT_EQ(f.queue.TakeAll(), (std::map<std::string, int>{{f.Path("scanner"), 222}}));
}

std::int64_t ChangeTimeAfter(WatcherFixture& f, std::int64_t after) {
    return tavrinel::testing::ChangeTimeAfter(f.folder.path().string(), after);
}

// Places a state file where the tests point SetStateFile. It has to be written before the start,
// which reads it.
void WriteMark(WatcherFixture& f, std::int64_t mark, const std::string& folder) {
    tavrinel::testing::WriteWatchMark(f.programDir.dir() + "watch1.mark", mark, folder);
}

TEST(DirectoryWatcher, A_start_offers_what_changed_since_the_last_run_or_the_program_start) {
    WatcherFixture f;
    f.Write("old/a.dcm");
    f.Write("old/b.dcm");
    // Lies after the change time of old/b.dcm, the later of the two old files, so both count as
    // seen. Whatever is written from here on counts as new, including the appended bytes in
    // old/b.dcm.
    const std::int64_t mark =
        ChangeTimeAfter(f, tavrinel::StampFile(f.Path("old/b.dcm")).changeTimeNs);
    f.Write("new.dcm");  // copied while the agent was stopped
    f.Write("deeper/new2");
    f.Write("old/b.dcm", "appended");  // changed meanwhile

    // An empty storedFolder means no earlier run, and a programStart without a value means
    // SetUnmarkedStart is not called.
    struct Case {
        const char* name;
        std::string storedFolder;  // empty: no state file
        std::optional<std::int64_t> programStart;
        std::vector<std::string> offered;
    };
    const std::string folder = f.folder.path().string();
    // Listed in path order, because the change set is a sorted map and the comparison below is
    // exact.
    const std::vector<std::string> sinceMark = {f.Path("deeper/new2"), f.Path("new.dcm"),
                                                f.Path("old/b.dcm")};
    const std::vector<std::string> everything = {f.Path("deeper/new2"), f.Path("new.dcm"),
                                                 f.Path("old/a.dcm"), f.Path("old/b.dcm")};
    constexpr std::int64_t kWhole = tavrinel::DirectoryWatcher::kWholeFolder;
    // The rule behind the table: a stored mark counts only for the same folder and then wins over
    // the program's start, even a start one hour later. Without such a mark the program's start
    // decides, and with neither nothing old is offered. kWhole overrides them all.
    const Case cases[] = {
        {"the last run's mark", folder, std::nullopt, sinceMark},
        {"the last run's mark before the program's start", folder,
         mark + 3600 * tavrinel::kNsPerSecond, sinceMark},
        {"no earlier run", "", std::nullopt, {}},
        {"a mark of another folder", "/elsewhere", std::nullopt, {}},
        // Files that arrived while the program waited for its login.
        {"no earlier run, since the program's start", "", mark, sinceMark},
        {"a mark of another folder, since the program's start", "/elsewhere", mark, sinceMark},
        {"no earlier run, the program started later", "", mark + 3600 * tavrinel::kNsPerSecond, {}},
        {"the whole folder asked for", "", kWhole, everything},
        {"the whole folder asked for, whatever the mark", folder, kWhole, everything},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the watcher and the state file of this fixture are used. The folder it watches is
        // the one in f, so all cases look at the same files.
        WatcherFixture run;
        fs::remove(run.programDir.dir() + "watch1.mark");
        if (!c.storedFolder.empty()) WriteMark(run, mark, c.storedFolder);
        run.watcher->SetStateFile(run.programDir.dir() + "watch1.mark");
        if (c.programStart) run.watcher->SetUnmarkedStart(*c.programStart);
        ASSERT_TRUE(run.watcher->StartDirectoryWatch(folder));
        // The scan goes on after the start has returned; reading the change set earlier could miss
        // files.
        ASSERT_TRUE(WaitUntil([&] { return run.watcher->StartScanDone(); }));
        std::vector<std::string> changed;
        for (const auto& entry : run.watcher->ChangeSet()) changed.push_back(entry.first);
        EXPECT_EQ(changed, c.offered);
        EXPECT_EQ(run.watcher->RecentFileCount(), c.offered.size()) << "no entry per old file";
        // Every start leaves a mark for the next one, also the first.
        run.watcher->StopDirectoryWatch();
        // The state file has the mark on its first line and the folder on its second. Only the
        // folder is compared, since the mark differs from run to run.
        const std::string stored = ReadFile(run.programDir.dir() + "watch1.mark");
        EXPECT_EQ(stored.substr(stored.find('\n') + 1), folder + "\n");
    }
}

TEST(DirectoryWatcher, The_mark_waits_for_the_intake_to_record_what_it_was_handed) {
    WatcherFixture f;
    const std::int64_t start = 2000000000;  // seconds
    // The wall clock counts seconds while marks count nanoseconds, hence the factor in the checks
    // below.
    f.clock.wall = start;
    f.watcher->SetStateFile(f.programDir.dir() + "watch1.mark");
    ASSERT_TRUE(f.watcher->StartDirectoryWatch(f.folder.path().string()));
    ASSERT_TRUE(WaitUntil([&] { return f.watcher->StartScanDone(); }));
    const std::int64_t ns = tavrinel::kNsPerSecond;
    const std::int64_t slack = tavrinel::kWatchMarkSlackNs;
    // The mark is kept a little behind the clock, so a change close to it is offered again rather
    // than missed.
    EXPECT_EQ(f.watcher->ProgressMark(), start * ns - slack);

    f.clock.wall = start + 100;
    f.Notify(FolderChangeAction::Added, "a.dcm");
    f.clock.wall = start + 200;
    f.watcher->ServeWatcher();
    ASSERT_EQ(f.queue.Size(), 1u);
    // The clock stands at start + 200, but the mark stays at the time a.dcm was reported. If the
    // program ended now, the next start would still find that file.
    EXPECT_EQ(f.watcher->ProgressMark(), (start + 100) * ns - slack) << "a.dcm is on its way";

    f.queue.TakeAll();
    f.clock.wall = start + 300;
    f.watcher->ServeWatcher();
    EXPECT_EQ(f.watcher->ProgressMark(), (start + 100) * ns - slack) << "taken, not recorded";

    // Only this releases the mark. Taking the paths from the queue is not enough, because the
    // intake could still end before it has recorded them.
    f.queue.ConfirmRecorded();
    f.clock.wall = start + 400;
    f.watcher->ServeWatcher();
    EXPECT_EQ(f.watcher->ProgressMark(), (start + 400) * ns - slack);

    // An orderly stop stores a mark that leaves only unread notifications to cover.
    f.Notify(FolderChangeAction::Added, "b.dcm");  // not settled yet
    f.clock.wall = start + 500;
    f.watcher->StopDirectoryWatch();
    // Counted from the last serve at start + 400, not from the stop at start + 500, so b.dcm,
    // reported but never handed over, is found by the next start. A stop has its own slack.
    const std::int64_t stored = (start + 400) * ns - tavrinel::kWatchStopSlackNs;
    EXPECT_EQ(ReadFile(f.programDir.dir() + "watch1.mark"),
              std::to_string(stored) + "\n" + f.folder.path().string() + "\n");
}

TEST(DirectoryWatcher, Overflow_rescan_offers_new_and_changed_files_but_not_older_ones) {
    WatcherFixture f;
    f.Write("before/unchanged.dcm");
    f.Write("before/grown.dcm");
    const std::int64_t mark =
        ChangeTimeAfter(f, tavrinel::StampFile(f.Path("before/grown.dcm")).changeTimeNs);
    WriteMark(f, mark, f.folder.dir());
    f.watcher->SetStateFile(f.programDir.dir() + "watch1.mark");
    ASSERT_TRUE(f.watcher->StartDirectoryWatch(f.folder.dir()));  // trailing "/" as configured
    ASSERT_TRUE(WaitUntil([&] { return f.watcher->StartScanDone(); }));
    EXPECT_TRUE(f.watcher->ChangeSet().empty());
    // Reported first and written afterwards, so the rescan meets a path that is already in the
    // change set and must not add a second entry.
    f.Notify(FolderChangeAction::Added, "first.dcm");
    f.Write("first.dcm");

    // Changes the platform never reported.
    f.Write("lost.dcm");
    f.Write("newdir/deeper/lost2");
    f.Write("before/grown.dcm", "more bytes");

    // Pushed directly and without a name, since an overflow concerns the whole folder. Progress is
    // read from RescanCount here.
    f.notifier->Push(FolderChangeAction::Overflow, "");
    ASSERT_TRUE(WaitUntil([&] { return f.watcher->RescanCount() == 1; }));
    std::vector<std::string> changed;
    for (const auto& entry : f.watcher->ChangeSet()) changed.push_back(entry.first);
    // before/unchanged.dcm is missing because its change time lies before the mark, while the
    // grown file beside it has a newer one. The new folders are not listed themselves, only the
    // files in them.
    EXPECT_EQ(changed,
              (std::vector<std::string>{f.Path("before/grown.dcm"), f.Path("first.dcm"),
                                        f.Path("lost.dcm"), f.Path("newdir/deeper/lost2")}));
    EXPECT_NE(f.LogText().find("[Warning]: WatchDirectory changes were lost"), std::string::npos);

    // A second overflow offers nothing twice.
    const auto count = f.watcher->NotificationCount();
    f.notifier->Push(FolderChangeAction::Overflow, "");
    ASSERT_TRUE(WaitUntil([&] { return f.watcher->RescanCount() == 2; }));
    // An unchanged notification count shows that the second scan recognised all four files.
    EXPECT_EQ(f.watcher->NotificationCount(), count);

    f.watcher->ServeWatcher();
    EXPECT_EQ(f.queue.Size(), 4u);
}

TEST(DirectoryWatcher, A_folder_without_a_whole_watch_is_listed_at_every_step) {
    for (const bool noWatchAtAll : {false, true}) {
        SCOPED_TRACE(noWatchAtAll ? "no watch" : "past the watch limit");
        WatcherFixture f;
        // wholeTree is false in both rounds; this flag decides which of the two reasons the log
        // must give.
        f.notifier->failOpen = noWatchAtAll;
        f.notifier->wholeTree = false;
        ASSERT_TRUE(f.watcher->StartDirectoryWatch(f.folder.path().string()));
        EXPECT_TRUE(f.watcher->IsListed());
        EXPECT_NE(f.LogText().find(
                      "[Warning]: WatchDirectory " + f.folder.path().string() +
                      " is listed at every step instead of watched (" +
                      (noWatchAtAll ? "no watch could be added" : "the watch limit is reached")),
                  std::string::npos);
    }

    WatcherFixture f;
    f.notifier->failOpen = true;
    f.watcher->SetStateFile(f.programDir.dir() + "watch1.mark");
    ASSERT_TRUE(f.watcher->StartDirectoryWatch(f.folder.path().string()));
    ASSERT_TRUE(WaitUntil([&] { return f.watcher->StartScanDone(); }));

    // No notification is pushed in this part. The file can only be found by the listing that
    // ServeWatcher makes.
    f.Write("sub/IM1");
    f.watcher->ServeWatcher();  // seen, not yet known to be quiet
    EXPECT_EQ(f.watcher->ChangeSet().size(), 1u);
    EXPECT_TRUE(f.queue.IsIntakeQueueEmpty());
    f.Write("sub/IM1", "still being written");
    // Moves the clock on by one timer step, as a listed file is judged by comparing two listings
    // some time apart: seen first, grown at the second, unchanged at the third and therefore
    // offered.
    f.clock.SleepMs(2500);
    f.watcher->ServeWatcher();
    EXPECT_TRUE(f.queue.IsIntakeQueueEmpty()) << "it grew since the last listing";
    f.clock.SleepMs(2500);
    f.watcher->ServeWatcher();
    EXPECT_EQ(f.queue.TakeAll(), (std::map<std::string, int>{{f.Path("sub/IM1"), 222}}));
    f.clock.SleepMs(2500);
    f.watcher->ServeWatcher();
    EXPECT_TRUE(f.watcher->ChangeSet().empty()) << "an unchanged file is offered once";
    EXPECT_TRUE(f.queue.IsIntakeQueueEmpty());
}

TEST(DirectoryWatcher, Stop_ends_the_threads_and_a_failed_wait_is_logged) {
    {
        WatcherFixture f;
        ASSERT_TRUE(f.watcher->StartDirectoryWatch(f.folder.path().string()));
        f.Notify(FolderChangeAction::Added, "a.dcm");
        f.watcher->StopDirectoryWatch();
        // Once the control thread has ended, a start can no longer be posted.
        EXPECT_TRUE(WaitUntil([&] { return !f.watcher->StartDirectoryWatch(f.folder.dir()); }));
        // An orderly stop must not look like a failed wait, which does leave an error line, as the
        // next block shows.
        EXPECT_EQ(f.LogText(), "");
    }
    {
        WatcherFixture f;
        ASSERT_TRUE(f.watcher->StartDirectoryWatch(f.folder.path().string()));
        // Makes the notifier's wait fail while the watcher is running. The error is written by the
        // watcher's thread, so the log is polled.
        f.notifier->Fail();
        EXPECT_TRUE(WaitUntil([&] {
            return f.LogText().find(
                       "] [Error]:[GetOverlappedResult() Error!] WatchDirectory "
                       "Class.\n") != std::string::npos;
        }));
    }
    {
        WatcherFixture f;  // destroyed while running: the destructor ends and joins everything
        ASSERT_TRUE(f.watcher->StartDirectoryWatch(f.folder.path().string()));
    }
}

}  // namespace
