#include "tavrinel/intake/watch/DirectoryWatcher.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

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
        notifier = scripted.get();
        watcher = std::make_unique<tavrinel::DirectoryWatcher>(1, log, clock, filter, queue,
                                                               std::move(scripted));
    }
    std::string Path(const std::string& name) const { return folder.dir() + name; }
    void Write(const std::string& name, const std::string& bytes = "DICM") {
        fs::create_directories(fs::path(Path(name)).parent_path());
        std::ofstream(Path(name), std::ios::binary | std::ios::app) << bytes;
    }
    // Pushes a change and waits until the watcher has taken it.
    void Notify(FolderChangeAction action, const std::string& name, bool isFolder = false) {
        const auto before = watcher->NotificationCount();
        notifier->Push(action, name, isFolder);
        ASSERT_TRUE(WaitUntil([&] { return watcher->NotificationCount() > before; }));
    }
    std::string LogText() const { return ReadFile(log.logFilePath()); }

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
        EXPECT_TRUE(f.notifier->openedFolder.empty());
        if (c.logLine == nullptr) {
            EXPECT_EQ(f.LogText(), "");
        } else {
            EXPECT_NE(f.LogText().find(std::string("] ") + c.logLine + "\n"), std::string::npos);
        }
    }

    WatcherFixture f;
    f.notifier->failOpen = true;
    EXPECT_FALSE(f.watcher->StartDirectoryWatch(f.folder.path().string()));
    EXPECT_NE(f.LogText().find("] [Error]:[CreateFile() Error!] WatchDirectory Class.\n"),
              std::string::npos);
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
    const auto taken = f.watcher->NotificationCount();
    f.notifier->Push(FolderChangeAction::Removed, "gone.dcm");  // not taken
    f.Notify(FolderChangeAction::Modified, "IM0001");           // already there: kept once
    EXPECT_EQ(f.watcher->NotificationCount(), taken + 1);
    EXPECT_EQ(f.watcher->ChangeSet().size(), 4u);
    EXPECT_EQ(f.watcher->ChangeSet().at(f.Path("IM0001")), "222");

    // A notification during the settle wait: nothing moves on.
    f.clock.onSleep = [&](std::uint32_t) { f.Notify(FolderChangeAction::Modified, "IM0001"); };
    f.watcher->ServeWatcher();
    EXPECT_EQ(f.clock.Sleeps(), std::vector<std::uint32_t>{2000});
    EXPECT_EQ(f.watcher->ChangeSet().size(), 4u);
    EXPECT_TRUE(f.watcher->StagingSet().empty());
    EXPECT_TRUE(f.queue.IsIntakeQueueEmpty());

    // Quiet for one wait: settled, filtered (the folder and the jpg refused), handed over.
    f.clock.onSleep = nullptr;
    f.watcher->ServeWatcher();
    EXPECT_TRUE(f.watcher->ChangeSet().empty());
    EXPECT_TRUE(f.watcher->StagingSet().empty());
    const std::map<std::string, int> first = {{f.Path("IM0001"), 222},
                                              {f.Path("series2/IM0002"), 222}};
    EXPECT_EQ(f.queue.TakeAll(), first);

    // While the intake has not taken the previous batch, settled paths wait in staging.
    f.Notify(FolderChangeAction::Added, "IM0003");
    f.queue.OfferToIntake({{"/elsewhere/pending", 222}});
    f.watcher->ServeWatcher();
    EXPECT_EQ(f.watcher->StagingSet().size(), 1u);
    f.Notify(FolderChangeAction::Added, "IM0004");
    f.watcher->ServeWatcher();  // staging not empty: no settle wait, the change set waits too
    EXPECT_EQ(f.clock.Sleeps().size(), 3u);
    EXPECT_EQ(f.watcher->ChangeSet().size(), 1u);
    EXPECT_EQ(f.queue.Size(), 1u);

    f.queue.TakeAll();
    f.watcher->ServeWatcher();
    EXPECT_EQ(f.queue.TakeAll(), (std::map<std::string, int>{{f.Path("IM0003"), 222}}));
    f.watcher->ServeWatcher();
    EXPECT_EQ(f.queue.TakeAll(), (std::map<std::string, int>{{f.Path("IM0004"), 222}}));

    // Nothing pending: no wait at all.
    const auto sleeps = f.clock.Sleeps().size();
    f.watcher->ServeWatcher();
    EXPECT_EQ(f.clock.Sleeps().size(), sleeps);
}

TEST(DirectoryWatcher, Files_copied_over_ten_seconds_are_offered_together_once_quiet) {
    WatcherFixture f;
    ASSERT_TRUE(f.watcher->StartDirectoryWatch(f.folder.path().string()));
    // 50 files over 10 s; timer steps every 2.5 s, each with a 2 s settle wait during which
    // more files arrive.
    int copied = 0;
    auto copyFor = [&](int count) {
        for (int i = 0; i < count && copied < 50; ++i, ++copied) {
            f.Notify(FolderChangeAction::Added, "IM" + std::to_string(1000 + copied));
        }
    };
    copyFor(5);
    f.clock.onSleep = [&](std::uint32_t) { copyFor(10); };
    for (int tick = 0; tick < 5 && copied < 50; ++tick) {
        f.watcher->ServeWatcher();
        EXPECT_TRUE(f.queue.IsIntakeQueueEmpty()) << "tick " << tick;
        copyFor(2);
    }
    ASSERT_EQ(copied, 50);
    f.clock.onSleep = nullptr;
    f.watcher->ServeWatcher();
    EXPECT_EQ(f.queue.Size(), 50u);
}

TEST(DirectoryWatcher, Overflow_rescan_offers_new_and_changed_files_but_not_known_ones) {
    WatcherFixture f;
    f.Write("before/unchanged.dcm");
    f.Write("before/grown.dcm");
    ASSERT_TRUE(f.watcher->StartDirectoryWatch(f.folder.dir()));  // trailing "/" as configured
    f.Notify(FolderChangeAction::Added, "first.dcm");  // the start snapshot is taken before this
    f.Write("first.dcm");

    // Changes the platform never reported.
    f.Write("lost.dcm");
    f.Write("newdir/deeper/lost2");
    f.Write("before/grown.dcm", "more bytes");

    f.notifier->Push(FolderChangeAction::Overflow, "");
    ASSERT_TRUE(WaitUntil([&] { return f.watcher->RescanCount() == 1; }));
    std::vector<std::string> changed;
    for (const auto& entry : f.watcher->ChangeSet()) changed.push_back(entry.first);
    EXPECT_EQ(changed,
              (std::vector<std::string>{f.Path("before/grown.dcm"), f.Path("first.dcm"),
                                        f.Path("lost.dcm"), f.Path("newdir/deeper/lost2")}));
    EXPECT_NE(f.LogText().find("[Warning]: WatchDirectory changes were lost"), std::string::npos);

    // A second overflow offers nothing twice.
    const auto count = f.watcher->NotificationCount();
    f.notifier->Push(FolderChangeAction::Overflow, "");
    ASSERT_TRUE(WaitUntil([&] { return f.watcher->RescanCount() == 2; }));
    EXPECT_EQ(f.watcher->NotificationCount(), count);

    f.watcher->ServeWatcher();
    EXPECT_EQ(f.queue.Size(), 4u);
}

TEST(DirectoryWatcher, Stop_ends_the_threads_and_a_failed_wait_is_logged) {
    {
        WatcherFixture f;
        ASSERT_TRUE(f.watcher->StartDirectoryWatch(f.folder.path().string()));
        f.Notify(FolderChangeAction::Added, "a.dcm");
        f.watcher->StopDirectoryWatch();
        // Once the control thread has ended, a start can no longer be posted.
        EXPECT_TRUE(WaitUntil([&] { return !f.watcher->StartDirectoryWatch(f.folder.dir()); }));
        EXPECT_EQ(f.LogText(), "");
    }
    {
        WatcherFixture f;
        ASSERT_TRUE(f.watcher->StartDirectoryWatch(f.folder.path().string()));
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
