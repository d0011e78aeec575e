#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "tavrinel/base/AppLog.h"
#include "tavrinel/intake/watch/WatchIntakeQueue.h"
#include "tavrinel/intake/watch/WatchedFileFilter.h"
#include "tavrinel/platform/Clock.h"
#include "tavrinel/platform/FileProbe.h"
#include "tavrinel/platform/FolderChangeNotifier.h"

namespace tavrinel {

// Messages of a watcher's control thread.
enum DirectoryWatchMessage : int {
    kWatchStartMessage = 1073,  // remember notifier and report callback, run
    kWatchPauseMessage = 1074,
    kWatchEndMessage = 1075,  // end the notification thread, then the control thread
};

// Milliseconds a path must stay quiet before it goes on; also the wait of a timer step.
inline constexpr std::uint32_t kWatchSettleMs = 2000;
// File times are in nanoseconds since 1970.
inline constexpr std::int64_t kNsPerSecond = 1000000000;
// How far a watch keeps its progress mark behind its progress: notifications read late, clock
// steps and a file server's clock a little off never push a file behind the mark unseen.
inline constexpr std::int64_t kWatchMarkSlackNs = 60 * kNsPerSecond;
// The slack of the mark stored at an orderly stop: only notifications not read yet are left to
// cover, so a restart reads again as little as possible (files whose records a pruning removed
// meanwhile would be sent again).
inline constexpr std::int64_t kWatchStopSlackNs = 5 * kNsPerSecond;
// How far the stored mark may lag behind the one in memory (one write per period at most).
inline constexpr std::int64_t kWatchMarkSaveNs = 30 * kNsPerSecond;

// One watched folder tree. Notifications arrive on the notification thread and collect in the
// change set; the timer step (ServeWatcher) settles each path on its own quiet time into the
// staging set and hands the paths the filter accepts to the intake sink. A control thread
// starts, pauses and ends the notification thread.
//
// Folders that change notification cannot follow (network file systems, the watch limit, a
// watch that failed) are listed at every timer step instead; a folder whose watch failed is
// watched again once it is back on the file system it was on (a remount).
//
// The watch keeps a progress mark: a file time such that every file of the tree changed before
// it has been recorded by the intake. It is stored in the state file and read at the next start,
// which offers the files changed since then (the agent was stopped or killed meanwhile). No
// state is kept per file of the tree, only for files changed since the mark.
//
// Stop the watch before destroying the sink, the filter or the log.
class DirectoryWatcher {
public:
    DirectoryWatcher(int number, AppLog& log, Clock& clock, const WatchedFileFilter& filter,
                     WatchIntakeSink& sink, std::unique_ptr<FolderChangeNotifier> notifier);
    ~DirectoryWatcher();
    DirectoryWatcher(const DirectoryWatcher&) = delete;
    DirectoryWatcher& operator=(const DirectoryWatcher&) = delete;

    // Where the progress mark is kept across runs; empty (the default) keeps none, so a start
    // offers nothing that is already there. Set before the start.
    void SetStateFile(const std::string& path) { m_stateFile = path; }
    // Where a watch without a stored mark begins: the files changed since this file time (ns)
    // are offered when it starts, so files that arrived while the program waited (for its
    // login, the network, the user) are not missed. kWholeFolder offers all the folder holds,
    // whatever mark is stored. Without it such a watch begins at its own start and offers
    // nothing already there.
    static constexpr std::int64_t kWholeFolder = 0;
    void SetUnmarkedStart(std::int64_t fileTimeNs) { m_unmarkedStartNs = fileTimeNs; }

    // True when the watch runs. The root folder is never watched.
    bool StartDirectoryWatch(const std::string& folder);
    // Pauses and then ends the watch threads (asynchronously, on the control thread), and
    // stores the progress mark.
    void StopDirectoryWatch();
    // The timer step; waits kWatchSettleMs through the clock when there are changes (a listed
    // folder is listed instead and needs no wait).
    void ServeWatcher();

    int Number() const { return m_number; }
    bool IsStarted() const { return m_started; }
    bool IsListed() const { return m_listing; }
    const std::string& Folder() const { return m_folder; }

    // Observation for owners and tests.
    std::map<std::string, std::string> ChangeSet() const;
    std::map<std::string, std::string> StagingSet() const;
    std::uint64_t NotificationCount() const;  // notifications taken into the change set
    std::uint64_t RescanCount() const;        // overflow rescans finished
    bool StartScanDone() const;
    std::int64_t ProgressMark() const;    // file time, ns
    std::size_t RecentFileCount() const;  // files remembered because they changed lately

private:
    struct ControlMessage {
        int id = 0;
        FolderChangeNotifier* notifier = nullptr;
        std::function<void(const FolderChange&)> report;
    };
    // A path waiting to settle.
    struct PendingPath {
        std::uint64_t lastChangeMs = 0;  // clock time of its last notification
        std::int64_t since = 0;          // file time (ns) from which it waits, for the mark
    };

    bool PostControlMessage(ControlMessage message);
    void ControlLoop();
    void NotificationLoop();
    void StopNotificationThread();
    void SetRunEvent(bool set);
    bool WaitForRunEvent();  // false when the stop flag ends the wait
    bool RunEventIsSet();
    void SwitchToListing(const std::string& reason);
    // After a lost watch: true when the folder is back on the file system it was on and is
    // watched again.
    bool TryWatchAgain();
    void ResumeNotifications();

    void ReportChange(const FolderChange& change);
    void TakeNotification(const std::string& fullPath, std::int64_t since);
    // Offers the files of the tree whose change time is at or after the mark and that are new
    // or changed since last seen; `quietFoldersToo` also looks into folders unchanged since.
    void OfferChangedFiles(bool quietFoldersToo);
    void StartScan();
    void RescanAfterOverflow();
    void SettleQuietPaths(std::uint64_t quietMs);
    void HandOverStaged();
    // Moves the mark as far as `slackNs` behind what is still on its way allows; stores it when
    // it moved far enough since the last write, or always with `store`.
    void AdvanceMark(std::int64_t slackNs, bool store);
    bool LoadMark(std::int64_t& mark) const;
    void SaveMark(std::int64_t mark);
    std::string FullPath(const std::string& name) const;
    std::int64_t WallNs();

    const int m_number;
    AppLog& m_log;
    Clock& m_clock;
    const WatchedFileFilter& m_filter;
    WatchIntakeSink& m_sink;
    std::unique_ptr<FolderChangeNotifier> m_notifier;
    std::string m_folder;
    std::string m_stateFile;
    std::atomic<bool> m_started{false};  // read by the timer thread
    std::atomic<bool> m_listing{false};
    std::atomic<bool> m_watchLost{false};  // listed because its watch failed
    std::uint64_t m_rootDevice = 0;        // file system of the folder at the start

    // Control thread and its message queue.
    std::mutex m_controlLock;
    std::condition_variable m_controlWake;
    std::deque<ControlMessage> m_messages;
    bool m_controlRunning = false;
    std::thread m_controlThread;

    // Notification thread, run event and stop flag (under m_runLock).
    std::thread m_notificationThread;
    FolderChangeNotifier* m_activeNotifier = nullptr;
    std::function<void(const FolderChange&)> m_report;
    std::mutex m_runLock;
    std::condition_variable m_runWake;
    bool m_runEvent = false;
    bool m_stop = false;

    // Everything below is guarded by m_setsLock.
    mutable std::mutex m_setsLock;
    std::map<std::string, PendingPath> m_changeSet;
    std::map<std::string, std::int64_t> m_stagingSet;  // path -> file time it waits from
    bool m_inserting = false;                          // set while a scan fills the change set
    bool m_startScanDone = false;
    std::uint64_t m_notificationCount = 0;
    std::uint64_t m_rescanCount = 0;
    // Oldest file time handed to the intake and not yet recorded by it.
    std::optional<std::int64_t> m_handedOverSince;
    std::int64_t m_mark = 0;  // file times before it are taken in for good
    std::optional<std::int64_t> m_unmarkedStartNs;
    std::int64_t m_savedMark = 0;   // the mark in the state file
    std::int64_t m_newestSeen = 0;  // newest change time a listing met
    // Files changed at or after the mark, as last seen, so that a scan offers each change once.
    std::map<std::string, FileStamp> m_recentFiles;
};

}  // namespace tavrinel
