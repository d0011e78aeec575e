#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "tavrinel/base/AppLog.h"
#include "tavrinel/intake/watch/WatchIntakeQueue.h"
#include "tavrinel/intake/watch/WatchedFileFilter.h"
#include "tavrinel/platform/Clock.h"
#include "tavrinel/platform/FolderChangeNotifier.h"

namespace tavrinel {

// Messages of a watcher's control thread.
enum DirectoryWatchMessage : int {
    kWatchStartMessage = 1073,  // remember notifier and report callback, run
    kWatchPauseMessage = 1074,
    kWatchEndMessage = 1075,  // end the notification thread, then the control thread
};

// Milliseconds a change set must stay quiet before its paths go on (one timer step).
inline constexpr std::uint32_t kWatchSettleMs = 2000;

// One watched folder tree. Notifications arrive on the notification thread and collect in the
// change set; the timer step (ServeWatcher) settles them into the staging set and hands the
// paths the filter accepts to the intake sink. A control thread starts, pauses and ends the
// notification thread. Stop the watch before destroying the sink, the filter or the log.
class DirectoryWatcher {
public:
    DirectoryWatcher(int number, AppLog& log, Clock& clock, const WatchedFileFilter& filter,
                     WatchIntakeSink& sink, std::unique_ptr<FolderChangeNotifier> notifier);
    ~DirectoryWatcher();
    DirectoryWatcher(const DirectoryWatcher&) = delete;
    DirectoryWatcher& operator=(const DirectoryWatcher&) = delete;

    // True when the watch runs. The root folder is never watched.
    bool StartDirectoryWatch(const std::string& folder);
    // Pauses and then ends the watch threads (asynchronously, on the control thread).
    void StopDirectoryWatch();
    // The timer step; waits kWatchSettleMs through the clock when there are changes.
    void ServeWatcher();

    int Number() const { return m_number; }
    bool IsStarted() const { return m_started; }
    const std::string& Folder() const { return m_folder; }

    // Observation for owners and tests.
    std::map<std::string, std::string> ChangeSet() const;
    std::map<std::string, std::string> StagingSet() const;
    std::uint64_t NotificationCount() const;  // notifications taken into the change set
    std::uint64_t RescanCount() const;        // overflow rescans finished

private:
    struct ControlMessage {
        int id = 0;
        FolderChangeNotifier* notifier = nullptr;
        std::function<void(const FolderChange&)> report;
    };
    // Size and time of a file when last seen, to tell on a rescan what is new or changed.
    struct FileMark {
        std::int64_t writeTime = 0;
        std::uintmax_t size = 0;
        bool operator==(const FileMark&) const = default;
    };

    bool PostControlMessage(ControlMessage message);
    void ControlLoop();
    void NotificationLoop();
    void StopNotificationThread();
    void SetRunEvent(bool set);
    bool WaitForRunEvent();  // false when the stop flag ends the wait
    bool RunEventIsSet();

    void ReportChange(const FolderChange& change);
    void TakeNotification(const std::string& fullPath);
    void RescanAfterOverflow();
    void RememberAllFiles();
    std::string FullPath(const std::string& name) const;
    static FileMark MarkOf(const std::string& fullPath);

    const int m_number;
    AppLog& m_log;
    Clock& m_clock;
    const WatchedFileFilter& m_filter;
    WatchIntakeSink& m_sink;
    std::unique_ptr<FolderChangeNotifier> m_notifier;
    std::string m_folder;
    std::atomic<bool> m_started{false};  // read by the timer thread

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

    // Change and staging sets, guarded by m_setsLock.
    mutable std::mutex m_setsLock;
    std::map<std::string, std::string> m_changeSet;
    std::map<std::string, std::string> m_stagingSet;
    bool m_inserting = false;  // set while an overflow rescan fills the change set
    std::uint64_t m_notificationCount = 0;
    std::uint64_t m_rescanCount = 0;

    // Files known to this watch (present at the start or reported since), so that a rescan after
    // lost notifications offers only what is new or changed. One entry per file of the tree;
    // only the notification thread touches it.
    std::map<std::string, FileMark> m_knownFiles;
};

}  // namespace tavrinel
