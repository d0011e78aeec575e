/*
 * Runs the folder watcher on real inotify events in a temporary tree, where the kernel decides
 * when and in what pieces changes arrive. The tests change files, wait until the change set or a
 * notifier counter shows it, and then call ServeWatcher to pass settled files to the intake queue.
 * An inotify watch covers one folder and not those below it, so much here is about folders that
 * appear, move away or return, and whether their files are still found. Only the clock is
 * scripted, which keeps settle waits short and lets a test act inside them.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "intake/watch/WatchTestSupport.h"
#include "support/TempDir.h"
#include "tavrinel/intake/watch/DirectoryWatcher.h"
#include "tavrinel/platform/linux/InotifyFolderNotifier.h"

namespace {

namespace fs = std::filesystem;
using tavrinel::testing::ReadFile;
using tavrinel::testing::ScriptedClock;
using tavrinel::testing::WaitUntil;

// A watcher over real inotify on a real folder; only the clock is scripted.
class InotifyFixture {
public:
    InotifyFixture() : log(programDir.dir()) {
        fs::create_directory(programDir.path() / "Logs");
        auto real = std::make_unique<tavrinel::InotifyFolderNotifier>();
        notifier = real.get();
        watcher = std::make_unique<tavrinel::DirectoryWatcher>(2, log, clock, filter, queue,
                                                               std::move(real));
    }
    std::string Path(const std::string& name) const { return folder.dir() + name; }
    // Takes a full path, because tests also write outside the watched folder. An existing file is
    // replaced, not appended to.
    static void WriteFile(const std::string& path, const std::string& bytes = "DICM") {
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
    }
    // Works on one copy of the change set, so all names are judged at the same moment. Further
    // entries do not matter; tests that must exclude a path check that separately.
    bool ChangeSetHas(const std::vector<std::string>& names) const {
        const auto changes = watcher->ChangeSet();
        for (const auto& name : names) {
            if (changes.count(Path(name)) == 0) return false;
        }
        return true;
    }

    // As watcher is declared last it is destroyed first, while the folders, the log and the queue
    // still exist.
    tavrinel::testing::TempDir programDir;
    tavrinel::testing::TempDir folder;
    // Never watched itself: trees are prepared here to be moved in, or moved here to leave the
    // watched folder. fs::rename cannot cross file systems, so it must lie on the same one as
    // folder.
    tavrinel::testing::TempDir outside;
    tavrinel::AppLog log;
    ScriptedClock clock;
    tavrinel::WatchedFileFilter filter;
    tavrinel::WatchIntakeQueue queue;
    tavrinel::InotifyFolderNotifier* notifier = nullptr;
    std::unique_ptr<tavrinel::DirectoryWatcher> watcher;
};

TEST(InotifyWatch, Files_in_new_and_moved_in_subfolders_are_offered_folders_are_not) {
    InotifyFixture f;
    f.WriteFile(f.Path("old/IM_BEFORE"));  // present before the start: never offered
    ASSERT_TRUE(f.watcher->StartDirectoryWatch(f.folder.path().string()));

    f.WriteFile(f.Path("IM0001"));
    // The file may exist before a watch on a/b/c does, and then no event names it. It is found
    // only if a new folder is also searched when its watch is added.
    f.WriteFile(f.Path("a/b/c/IM0002"));  // three folders made at once, file written at once
    f.WriteFile(f.Path("a/b/scan.jpg"));
    // A folder tree prepared elsewhere and moved in whole.
    f.WriteFile(f.outside.dir() + "study/series/IM0003.DCM");
    // A move reports just the top folder, study. The series folder and the file in it have to be
    // discovered by walking the tree.
    fs::rename(f.outside.path() / "study", f.Path("study"));
    ASSERT_TRUE(WaitUntil([&] {
        return f.ChangeSetHas({"IM0001", "a/b/c/IM0002", "a/b/scan.jpg", "study/series/IM0003.DCM",
                               "a", "a/b", "study"});
    }));
    // Files written later into the new folders are seen through their own watches.
    f.WriteFile(f.Path("study/series/IM0004"));
    ASSERT_TRUE(WaitUntil([&] { return f.ChangeSetHas({"study/series/IM0004"}); }));
    EXPECT_EQ(f.watcher->ChangeSet().count(f.Path("old/IM_BEFORE")), 0u);

    f.watcher->ServeWatcher();
    // The change set also held the new folders and scan.jpg; the filter drops them on the way to
    // the queue.
    const std::map<std::string, int> expected = {{f.Path("IM0001"), 222},
                                                 {f.Path("a/b/c/IM0002"), 222},
                                                 {f.Path("study/series/IM0003.DCM"), 222},
                                                 {f.Path("study/series/IM0004"), 222}};
    EXPECT_EQ(f.queue.TakeAll(), expected);
    f.watcher->StopDirectoryWatch();
}

TEST(InotifyWatch, A_slowly_written_file_is_offered_only_once_quiet) {
    InotifyFixture f;
    ASSERT_TRUE(f.watcher->StartDirectoryWatch(f.folder.path().string()));
    std::ofstream slow(f.Path("IM_SLOW"), std::ios::binary);
    // Without the flush the bytes could stay in the stream's buffer, and the kernel would have no
    // write to report.
    slow << std::string(4096, 'a') << std::flush;
    ASSERT_TRUE(WaitUntil([&] { return f.ChangeSetHas({"IM_SLOW"}); }));

    // Two timer steps during which more bytes arrive in the settle wait.
    f.clock.onSleep = [&](std::uint32_t) {
        const auto before = f.watcher->NotificationCount();
        slow << std::string(4096, 'b') << std::flush;
        // Keeps the settle wait open until the new bytes have been reported; otherwise the event
        // could arrive after the wait and the file would pass as quiet.
        ASSERT_TRUE(WaitUntil([&] { return f.watcher->NotificationCount() > before; }));
    };
    for (int tick = 0; tick < 2; ++tick) {
        f.watcher->ServeWatcher();
        EXPECT_TRUE(f.queue.IsIntakeQueueEmpty()) << "tick " << tick;
        EXPECT_TRUE(f.watcher->StagingSet().empty());
    }
    f.clock.onSleep = nullptr;
    const auto before = f.watcher->NotificationCount();
    slow.close();  // reported once more (closed after writing)
    ASSERT_TRUE(WaitUntil([&] { return f.watcher->NotificationCount() > before; }));

    f.watcher->ServeWatcher();
    EXPECT_EQ(f.queue.TakeAll(), (std::map<std::string, int>{{f.Path("IM_SLOW"), 222}}));
    // One block of 'a' and one block of 'b' from each of the two ticks: 3 * 4096 = 12288 bytes, so
    // the file was offered only when complete.
    EXPECT_EQ(fs::file_size(f.Path("IM_SLOW")), 3u * 4096u);
}

TEST(InotifyWatch, Queue_overflow_rescans_the_tree_so_no_file_is_lost) {
    InotifyFixture f;
    f.WriteFile(f.Path("IM_BEFORE"));  // taken in by an earlier run
    const std::string stateFile = f.programDir.dir() + "watch2.mark";
    // A mark later than the change time of IM_BEFORE stands for the earlier run. Without it the
    // checks could not tell a file already taken in from one that was lost.
    tavrinel::testing::WriteWatchMark(
        stateFile,
        tavrinel::testing::ChangeTimeAfter(f.folder.path().string(),
                                           tavrinel::StampFile(f.Path("IM_BEFORE")).changeTimeNs),
        f.folder.path().string());
    f.watcher->SetStateFile(stateFile);
    ASSERT_TRUE(f.watcher->StartDirectoryWatch(f.folder.path().string()));
    f.WriteFile(f.Path("IM_SEEN"));  // the start snapshot is done once this is reported
    ASSERT_TRUE(WaitUntil([&] { return f.ChangeSetHas({"IM_SEEN"}); }));

    // Everything that happens now is dropped, as by a full kernel queue.
    f.notifier->BeginSimulatedOverflow();
    f.WriteFile(f.Path("IM_LOST1"));
    f.WriteFile(f.Path("newdir/deeper/IM_LOST2"));
    // Waits until the notifier has read and dropped all events. If the overflow ended sooner, the
    // rest would be reported normally and the rescan would prove nothing.
    ASSERT_TRUE(WaitUntil([&] { return f.notifier->PendingChangeBytes() == 0; }));
    EXPECT_FALSE(f.ChangeSetHas({"IM_LOST1"}));
    // Only the top folder is watched at this point.
    EXPECT_EQ(f.notifier->WatchedFolderCount(), 1u);  // the new folders were never reported
    f.notifier->EndSimulatedOverflow();

    ASSERT_TRUE(WaitUntil([&] { return f.watcher->RescanCount() == 1; }));
    EXPECT_TRUE(f.ChangeSetHas({"IM_SEEN", "IM_LOST1", "newdir/deeper/IM_LOST2"}));
    EXPECT_EQ(f.watcher->ChangeSet().count(f.Path("IM_BEFORE")), 0u);
    // The top folder, newdir and newdir/deeper. A rescan that only listed files would leave later
    // changes in the new folders unseen.
    EXPECT_EQ(f.notifier->WatchedFolderCount(), 3u);  // the rescan watches the new folders

    // Later files in the folders that appeared during the overflow are reported again.
    f.WriteFile(f.Path("newdir/deeper/IM_AFTER"));
    ASSERT_TRUE(WaitUntil([&] { return f.ChangeSetHas({"newdir/deeper/IM_AFTER"}); }));

    f.watcher->ServeWatcher();
    // IM_SEEN, the two lost files and IM_AFTER, each handed over once.
    EXPECT_EQ(f.queue.Size(), 4u);
    EXPECT_NE(ReadFile(f.log.logFilePath()).find("[Warning]: WatchDirectory changes were lost"),
              std::string::npos);
}

TEST(InotifyWatch, Removed_folders_lose_their_watches_and_stop_is_prompt) {
    InotifyFixture f;
    ASSERT_TRUE(f.watcher->StartDirectoryWatch(f.folder.path().string()));
    fs::create_directories(f.Path("x/y"));
    // The top folder, x and x/y. Waiting here makes sure that both new watches exist before the
    // tree is moved away.
    ASSERT_TRUE(WaitUntil([&] { return f.notifier->WatchedFolderCount() == 3; }));
    // An inotify watch follows the folder itself and not its path, so after the move the watches
    // on x and x/y would go on reporting under names that no longer exist here. They have to be
    // removed explicitly, including the one on the subfolder.
    fs::rename(f.Path("x"), f.outside.path() / "x");  // moved away: no longer part of the tree
    ASSERT_TRUE(WaitUntil([&] { return f.notifier->WatchedFolderCount() == 1; }));
    f.WriteFile(f.outside.dir() + "x/y/IM_OUTSIDE");
    // Written after IM_OUTSIDE and used as a marker: inotify delivers events in order, so once
    // this file is reported, an event for the outside one would have arrived too.
    f.WriteFile(f.Path("IM_INSIDE"));
    ASSERT_TRUE(WaitUntil([&] { return f.ChangeSetHas({"IM_INSIDE"}); }));
    for (const auto& entry : f.watcher->ChangeSet()) {
        EXPECT_EQ(entry.first.find("IM_OUTSIDE"), std::string::npos) << entry.first;
    }
    // Stopping does not wait for a further change to arrive.
    f.watcher->StopDirectoryWatch();
    // Destroying a watcher that has already been stopped has to work as well.
    f.watcher.reset();
}

TEST(InotifyWatch, A_watched_folder_that_goes_away_and_comes_back_is_watched_again) {
    for (const bool moveAway : {true, false}) {
        SCOPED_TRACE(moveAway ? "moved away" : "deleted");
        InotifyFixture f;
        // A subfolder of the temporary folder is watched, so that it can be moved or deleted while
        // its parent remains.
        const std::string watched = f.Path("watched");
        fs::create_directories(watched + "/sub");
        ASSERT_TRUE(f.watcher->StartDirectoryWatch(watched));
        ASSERT_TRUE(WaitUntil([&] { return f.watcher->StartScanDone(); }));
        if (moveAway) {
            fs::rename(watched, f.outside.path() / "watched");
        } else {
            fs::remove_all(watched);
        }
        EXPECT_TRUE(WaitUntil([&] {
            return ReadFile(f.log.logFilePath())
                       .find("] [Error]:[GetOverlappedResult() Error!] WatchDirectory Class.\n") !=
                   std::string::npos;
        }));
        // Losing the watch does not stop the watcher; it changes over to listing, and each
        // ServeWatcher from then on looks whether the folder is back.
        ASSERT_TRUE(WaitUntil([&] { return f.watcher->IsListed(); }));
        f.watcher->ServeWatcher();  // the folder is gone: nothing to list

        // Back: what arrived meanwhile is found by listing, and the folder is watched again.
        f.WriteFile(watched + "/sub/IM_BACK");
        f.watcher->ServeWatcher();
        EXPECT_FALSE(f.watcher->IsListed());
        EXPECT_NE(ReadFile(f.log.logFilePath())
                      .find("[Warning]: WatchDirectory " + watched + " is watched again"),
                  std::string::npos);
        // The listing has seen IM_BACK only once so far. A further look one timer step later has
        // to find it quiet before it is offered.
        f.clock.SleepMs(2500);
        f.watcher->ServeWatcher();
        EXPECT_EQ(f.queue.TakeAll(), (std::map<std::string, int>{{watched + "/sub/IM_BACK", 222}}));
        // ServeWatcher is not called after this write, so only a notification from the renewed
        // watch on sub can bring the file into the change set.
        f.WriteFile(watched + "/sub/IM_NOTIFIED");
        EXPECT_TRUE(WaitUntil([&] { return f.ChangeSetHas({"watched/sub/IM_NOTIFIED"}); }));
    }
}

}  // namespace
