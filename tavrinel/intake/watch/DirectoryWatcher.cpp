/*
 * Follows one folder tree and passes on the paths of files that have stopped changing. A path
 * comes in through a notification or a listing, both ending in TakeNotification, which files it in
 * m_changeSet; the timer step ServeWatcher moves quiet paths to m_stagingSet and offers those the
 * filter accepts to the sink. The control thread works through queued messages and starts and ends
 * the notification thread. m_setsLock guards the sets and the progress mark, m_runLock the run and
 * stop flags. Once a stop has been carried out, the watcher cannot be started again.
 */
#include "tavrinel/intake/watch/DirectoryWatcher.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "tavrinel/platform/SafeFile.h"

namespace tavrinel {

namespace {

namespace fs = std::filesystem;

// The root of the file system is never watched, however it is spelled.
bool IsRootFolder(const std::string& folder) {
    // The text compare settles the plain case; equivalent() compares the folders themselves, so
    // "//" and "/." are caught too. If it fails, as for a missing folder, the answer is false and
    // StartDirectoryWatch goes on to its own checks.
    if (folder == "/") return true;
    std::error_code error;
    return fs::equivalent(folder, "/", error) && !error;
}

// Regular files below `folder` (symbolic links to folders are not followed), with the folder
// each is in.
template <typename Visit>
void ForEachFileBelow(const std::string& folder, Visit visit) {
    std::error_code error;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied,
                                        error);
    // An error while opening the folder or stepping on ends the listing early and quietly; an
    // entry whose type cannot be read is skipped.
    for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        std::error_code typeError;
        if (!it->is_regular_file(typeError)) continue;
        // Entries are "<folder as given>/<relative>" (no second "/" when the folder ends in one).
        std::string relative = it->path().string().substr(folder.size());
        // For "/in/a/b.txt" below "/in" the cut leaves "/a/b.txt" and the slash goes here; below
        // "/in/" it leaves "a/b.txt" at once.
        if (!relative.empty() && relative.front() == '/') relative.erase(0, 1);
        visit(relative, it->path().parent_path().string());
    }
}

// The sets as the owners know them: each path with the text "222".
template <typename PathMap>
std::map<std::string, std::string> PathsWithSourceText(const PathMap& paths) {
    std::map<std::string, std::string> texts;
    for (const auto& entry : paths) texts.emplace(entry.first, "222");
    return texts;
}

bool CanList(const std::string& folder) {
    std::error_code error;
    fs::directory_iterator it(folder, error);
    return !error;
}

}  // namespace

DirectoryWatcher::DirectoryWatcher(int number, AppLog& log, Clock& clock,
                                   const WatchedFileFilter& filter, WatchIntakeSink& sink,
                                   std::unique_ptr<FolderChangeNotifier> notifier)
    : m_number(number),
      m_log(log),
      m_clock(clock),
      m_filter(filter),
      m_sink(sink),
      m_notifier(std::move(notifier)) {
    try {
        m_controlRunning = true;
        // Started in the body, not in the initializer list, because ControlLoop uses members
        // declared after m_controlThread, such as m_runLock. If no thread can be made,
        // PostControlMessage refuses every message and StartDirectoryWatch returns false.
        m_controlThread = std::thread([this] { ControlLoop(); });
    } catch (const std::system_error&) {
        m_controlRunning = false;
        m_log.WriteLog("[Error]:[AfxBeginThread() Error!] WathDirectory Thread Create Error!");
    }
}

DirectoryWatcher::~DirectoryWatcher() {
    if (m_controlThread.joinable()) {
        // The loop has to be told to end before the join, which would otherwise wait for ever.
        // After an earlier stop the message may be refused, and the join then just collects the
        // finished thread.
        PostControlMessage({kWatchEndMessage, nullptr, {}});
        m_controlThread.join();
    }
    // The control thread has joined the notification thread before it ended, so that thread can no
    // longer be waiting in the notifier.
    if (m_notifier) m_notifier->Close();
}

bool DirectoryWatcher::StartDirectoryWatch(const std::string& folder) {
    if (IsRootFolder(folder)) return false;
    std::error_code error;
    if (!fs::exists(folder, error)) {
        m_log.WriteLog("[Error]:WatchDirectory is not Exists !");
        return false;
    }
    if (!fs::is_directory(folder, error)) {
        m_log.WriteLog("[Error]:WatchDirectoryPath is not Directory !");
        return false;
    }
    // The first folder stays for the life of the watcher, whatever a later call passes. The
    // notification thread reads m_folder without a lock, so it must not change once that thread
    // runs.
    if (m_folder.empty()) m_folder = folder;
    m_rootDevice = StampFile(m_folder).device;
    std::string reason;
    if (FolderNeedsListing(m_folder, reason)) {
        SwitchToListing(reason);
    } else if (!m_notifier->IsOpen() && !m_notifier->Open(m_folder)) {
        // A folder that can still be read can be followed by listing it; only when that fails too
        // does the start fail.
        if (!CanList(m_folder)) {
            m_log.WriteLog("[Error]:[CreateFile() Error!] WatchDirectory Class.");
            return false;
        }
        SwitchToListing("no watch could be added");
    } else if (!m_notifier->WatchesWholeTree()) {
        SwitchToListing("the watch limit is reached");
    }
    m_started = PostControlMessage(
        {kWatchStartMessage, m_notifier.get(), [this](const FolderChange& c) { ReportChange(c); }});
    return m_started;
}

void DirectoryWatcher::StopDirectoryWatch() {
    // Stored before the threads are told to end. Paths still pending hold the mark back, so the
    // next start offers them again. If the start scan is not through yet, nothing is stored here.
    if (m_started) AdvanceMark(kWatchStopSlackNs, true);
    PostControlMessage({kWatchPauseMessage, nullptr, {}});
    if (!m_controlThread.joinable()) {
        m_log.WriteLog("[Error]:[StopDirectoryWatch() Error!] m_pThread is NULL !");
        return;
    }
    PostControlMessage({kWatchEndMessage, nullptr, {}});
}

void DirectoryWatcher::ServeWatcher() {
    // Watched first, listed second: nothing that arrives in between goes unseen.
    const bool watchedAgain = m_listing && m_watchLost && TryWatchAgain();
    if (m_listing) {
        bool scanned = false;
        {
            std::lock_guard<std::mutex> lock(m_setsLock);
            scanned = m_startScanDone;
        }
        // The listing of the last step, 2.5 s ago, is what proves a path quiet: no wait.
        if (scanned) OfferChangedFiles(false);
        // In this mode a path is renewed only when a listing meets a new stamp, so an unchanged
        // file ages from one step to the next.
        SettleQuietPaths(kWatchSettleMs);
        if (watchedAgain) ResumeNotifications();
    } else {
        bool settle = false;
        {
            std::lock_guard<std::mutex> lock(m_setsLock);
            // SettleQuietPaths moves nothing during a scan or while staged paths are left over, so
            // a wait would be wasted then.
            settle = !m_inserting && !m_changeSet.empty() && m_stagingSet.empty();
        }
        if (settle) {
            // Slept without the lock, so that notifications keep coming in. A path last notified
            // at 10,000 ms is staged when the step wakes at 12,500 ms; one notified again at
            // 11,500 ms has only 1,000 ms of quiet and stays for a later step.
            m_clock.SleepMs(kWatchSettleMs);
            SettleQuietPaths(kWatchSettleMs);
        }
    }
    // Called even if nothing settled now, since a batch may be left from an earlier step that
    // found the intake queue occupied.
    HandOverStaged();
    AdvanceMark(kWatchMarkSlackNs, false);
}

// Each path on its own quiet time: one file changed every second (a log file) must not hold the
// others back.
void DirectoryWatcher::SettleQuietPaths(std::uint64_t quietMs) {
    const std::uint64_t now = m_clock.NowMs();
    std::lock_guard<std::mutex> lock(m_setsLock);
    if (m_inserting || !m_stagingSet.empty()) return;
    for (auto it = m_changeSet.begin(); it != m_changeSet.end();) {
        if (now - it->second.lastChangeMs >= quietMs) {
            // The staging set was empty on entry, so emplace meets no older entry. The file time
            // goes along because a staged path must still hold the mark back.
            m_stagingSet.emplace(it->first, it->second.since);
            it = m_changeSet.erase(it);
        } else {
            ++it;
        }
    }
}

void DirectoryWatcher::HandOverStaged() {
    {
        std::lock_guard<std::mutex> lock(m_setsLock);
        if (m_stagingSet.empty()) return;
    }
    // The batch stays staged for a later step, and new changes go on collecting in m_changeSet
    // meanwhile.
    if (!m_sink.IsIntakeQueueEmpty()) return;
    std::map<std::string, std::int64_t> staged;
    {
        std::lock_guard<std::mutex> lock(m_setsLock);
        // Taken out as a whole, so that the filter and the sink are called without the lock and
        // notifications are not held up.
        staged.swap(m_stagingSet);
    }
    std::map<std::string, int> accepted;
    std::optional<std::int64_t> oldest;
    for (const auto& [path, since] : staged) {
        // A rejected path is dropped here and no longer holds the mark back.
        if (!m_filter.AcceptWatchedFile(path)) continue;
        accepted.emplace(path, kWatchedFolderSourceCode);
        oldest = oldest ? std::min(*oldest, since) : since;
    }
    if (accepted.empty()) return;
    {
        std::lock_guard<std::mutex> lock(m_setsLock);
        // The queue may be empty while an earlier batch is taken but not yet recorded, so the
        // older time wins: with 40 s noted and a new batch from 50 s, 40 s stays.
        m_handedOverSince = m_handedOverSince ? std::min(*m_handedOverSince, *oldest) : *oldest;
    }
    m_sink.OfferToIntake(accepted);
}

// Moves the mark up to the oldest file time that is still on its way (waiting to settle, or
// handed over and not recorded), less the slack.
void DirectoryWatcher::AdvanceMark(std::int64_t slackNs, bool store) {
    std::int64_t toSave = -1;
    {
        std::lock_guard<std::mutex> lock(m_setsLock);
        // Before the start scan is done the mark is not settled, and during a rescan files not yet
        // met would not hold it back.
        if (m_inserting || !m_startScanDone) return;
        // A listed share's file times come from its server's clock; only they are compared.
        std::int64_t oldest = m_listing ? m_newestSeen : WallNs();
        for (const auto& [path, pending] : m_changeSet) oldest = std::min(oldest, pending.since);
        for (const auto& [path, since] : m_stagingSet) oldest = std::min(oldest, since);
        if (m_sink.IsIntakeDone()) {
            m_handedOverSince.reset();
        } else if (m_handedOverSince) {
            oldest = std::min(oldest, *m_handedOverSince);
        }
        // With the wall clock at 1,000 s, a path pending since 970 s and a slack of 60 s, the
        // candidate is 910 s.
        const std::int64_t candidate = oldest - slackNs;
        // The mark only moves forward here; a smaller candidate, after a clock step back for
        // instance, is ignored.
        if (candidate > m_mark) {
            m_mark = candidate;
            for (auto it = m_recentFiles.begin(); it != m_recentFiles.end();) {
                // OfferChangedFiles passes over change times before the mark, so their stamps are
                // no longer needed. A time equal to the mark is still looked at there and
                // therefore kept here.
                it = it->second.changeTimeNs < m_mark ? m_recentFiles.erase(it) : std::next(it);
            }
        }
        // With 910 s stored, a mark of 939 s is not written yet, while one of 940 s is.
        if (store || m_mark - m_savedMark >= kWatchMarkSaveNs) {
            m_savedMark = m_mark;
            toSave = m_mark;
        }
    }
    // Written after the lock is released, so that a slow disk does not hold up notifications; -1
    // means there is nothing to write.
    if (toSave >= 0) SaveMark(toSave);
}

std::map<std::string, std::string> DirectoryWatcher::ChangeSet() const {
    std::lock_guard<std::mutex> lock(m_setsLock);
    return PathsWithSourceText(m_changeSet);
}

std::map<std::string, std::string> DirectoryWatcher::StagingSet() const {
    std::lock_guard<std::mutex> lock(m_setsLock);
    return PathsWithSourceText(m_stagingSet);
}

// Counts files found by listings and scans as well, since these also go through TakeNotification.
std::uint64_t DirectoryWatcher::NotificationCount() const {
    std::lock_guard<std::mutex> lock(m_setsLock);
    return m_notificationCount;
}

std::uint64_t DirectoryWatcher::RescanCount() const {
    std::lock_guard<std::mutex> lock(m_setsLock);
    return m_rescanCount;
}

bool DirectoryWatcher::StartScanDone() const {
    std::lock_guard<std::mutex> lock(m_setsLock);
    return m_startScanDone;
}

std::int64_t DirectoryWatcher::ProgressMark() const {
    std::lock_guard<std::mutex> lock(m_setsLock);
    return m_mark;
}

std::size_t DirectoryWatcher::RecentFileCount() const {
    std::lock_guard<std::mutex> lock(m_setsLock);
    return m_recentFiles.size();
}

bool DirectoryWatcher::PostControlMessage(ControlMessage message) {
    std::lock_guard<std::mutex> lock(m_controlLock);
    // The flag and the queue share one lock, so no message can slip in behind the clear() that
    // ends the loop.
    if (!m_controlRunning) return false;
    m_messages.push_back(std::move(message));
    m_controlWake.notify_one();
    return true;
}

void DirectoryWatcher::ControlLoop() {
    for (;;) {
        ControlMessage message;
        {
            std::unique_lock<std::mutex> lock(m_controlLock);
            m_controlWake.wait(lock, [this] { return !m_messages.empty(); });
            // Moved out and handled without the lock: ending the notification thread can take a
            // while, and posting must not block on it.
            message = std::move(m_messages.front());
            m_messages.pop_front();
        }
        switch (message.id) {
            case kWatchStartMessage:
                if (message.notifier == nullptr || !message.report) break;
                // After a pause the thread still exists, so another start only sets the run event
                // and keeps the first notifier and callback. Both are assigned before the thread
                // is created, which is why it may read them without a lock.
                if (!m_notificationThread.joinable()) {
                    m_activeNotifier = message.notifier;
                    m_report = std::move(message.report);
                    {
                        std::lock_guard<std::mutex> lock(m_runLock);
                        m_stop = false;
                    }
                    try {
                        m_notificationThread = std::thread([this] { NotificationLoop(); });
                    } catch (const std::system_error&) {
                        m_log.WriteLog(
                            "[Error]:[AfxBeginThread() Error!] WathDirectory Thread Create Error!");
                        break;
                    }
                }
                SetRunEvent(true);
                break;
            case kWatchPauseMessage:
                SetRunEvent(false);
                break;
            case kWatchEndMessage: {
                // The notification thread is joined first; only then does the loop refuse further
                // messages and drop the queued ones, a late start among them.
                StopNotificationThread();
                std::lock_guard<std::mutex> lock(m_controlLock);
                m_controlRunning = false;
                m_messages.clear();
                return;
            }
            default:
                break;
        }
    }
}

void DirectoryWatcher::StopNotificationThread() {
    {
        std::lock_guard<std::mutex> lock(m_runLock);
        m_runEvent = true;
        // Set before the wake and the interrupt, so that the notification thread, on leaving any
        // of its waits, finds the flag and does not take the interrupt for a failed watch. A scan
        // under way does not look at the flag; the join waits until it is through.
        m_stop = true;
    }
    m_runWake.notify_all();
    // The notification thread may sit in its wait for changes; wake it.
    if (m_activeNotifier != nullptr) m_activeNotifier->Interrupt();
    if (m_notificationThread.joinable()) m_notificationThread.join();
}

void DirectoryWatcher::SetRunEvent(bool set) {
    {
        std::lock_guard<std::mutex> lock(m_runLock);
        m_runEvent = set;
    }
    m_runWake.notify_all();
}

bool DirectoryWatcher::WaitForRunEvent() {
    std::unique_lock<std::mutex> lock(m_runLock);
    m_runWake.wait(lock, [this] { return m_runEvent || m_stop; });
    return !m_stop;
}

bool DirectoryWatcher::RunEventIsSet() {
    std::lock_guard<std::mutex> lock(m_runLock);
    return m_runEvent;
}

void DirectoryWatcher::NotificationLoop() {
    // A folder followed by notifications was opened before this thread started, so the scan
    // overlaps the watch and leaves no gap between them.
    StartScan();
    std::vector<FolderChange> changes;
    for (;;) {
        if (!WaitForRunEvent()) return;
        if (m_listing) {
            // The timer step lists the folder; this thread waits for the end, or for the folder
            // to be watched again.
            std::unique_lock<std::mutex> lock(m_runLock);
            m_runWake.wait(lock, [this] { return m_stop || !m_listing; });
            if (m_stop) return;
            // Goes back to the run event first, as a pause may have come while the folder was
            // listed.
            continue;
        }
        if (!m_activeNotifier->WaitForChanges(changes)) {
            {
                std::lock_guard<std::mutex> lock(m_runLock);
                if (m_stop) return;
            }
            m_log.WriteLog("[Error]:[GetOverlappedResult() Error!] WatchDirectory Class.");
            // A folder unmounted or replaced: listing finds its files again once it is back.
            m_watchLost = true;
            SwitchToListing("its watch failed");
            continue;
        }
        for (const auto& change : changes) {
            // Asked for each change, so a pause in the middle of a batch keeps the rest from being
            // reported.
            if (RunEventIsSet()) m_report(change);
        }
        if (!m_activeNotifier->WatchesWholeTree()) SwitchToListing("the watch limit is reached");
        std::lock_guard<std::mutex> lock(m_runLock);
        if (m_stop) return;
    }
}

bool DirectoryWatcher::TryWatchAgain() {
    // An unmounted share leaves its empty mount point behind: only the folder back on the file
    // system it was on is the one to watch.
    const FileStamp root = StampFile(m_folder);
    // If the share was on device 50 and its bare mount point lies on device 8, the numbers differ
    // and the folder stays listed.
    if (root.kind != FileStamp::Kind::Folder || root.device != m_rootDevice) return false;
    m_notifier->Close();  // the notification thread does not use it while the folder is listed
    if (!m_notifier->Open(m_folder) || !m_notifier->WatchesWholeTree()) {
        // m_watchLost stays set, so the next timer step tries again.
        m_notifier->Close();
        return false;
    }
    m_watchLost = false;
    m_log.WriteLog("[Warning]: WatchDirectory " + m_folder + " is watched again");
    return true;
}

void DirectoryWatcher::ResumeNotifications() {
    {
        std::lock_guard<std::mutex> lock(m_runLock);
        // Changed under m_runLock although it is atomic: otherwise the wake could fall between the
        // waiting thread's test and its sleep, and be missed.
        m_listing = false;
    }
    m_runWake.notify_all();
}

void DirectoryWatcher::SwitchToListing(const std::string& reason) {
    // The exchange lets only the first switch through, so the warning appears once for each change
    // to listing.
    if (m_listing.exchange(true)) return;
    m_log.WriteLog("[Warning]: WatchDirectory " + m_folder +
                   " is listed at every step instead of watched (" + reason + ")");
}

void DirectoryWatcher::ReportChange(const FolderChange& change) {
    switch (change.action) {
        case FolderChangeAction::Added:
        case FolderChangeAction::Modified:
            // The time is that of reading the notification, which may be later than the file's own
            // change time; the slack of the mark covers the difference.
            TakeNotification(FullPath(change.name), WallNs());
            break;
        case FolderChangeAction::Removed:
            // A path already pending stays pending; its removal takes nothing out of the sets.
            break;
        case FolderChangeAction::Overflow:
            RescanAfterOverflow();
            break;
    }
}

void DirectoryWatcher::TakeNotification(const std::string& fullPath, std::int64_t since) {
    std::lock_guard<std::mutex> lock(m_setsLock);
    auto [entry, added] = m_changeSet.try_emplace(fullPath);
    // The earliest file time is kept for the mark and the latest clock time for settling. A new
    // entry starts with 0, which the minimum would keep, so it is assigned directly.
    entry->second.since = added ? since : std::min(entry->second.since, since);
    entry->second.lastChangeMs = m_clock.NowMs();
    ++m_notificationCount;
}

void DirectoryWatcher::OfferChangedFiles(bool quietFoldersToo) {
    std::int64_t mark = 0;
    {
        std::lock_guard<std::mutex> lock(m_setsLock);
        // Copied once, so that the whole listing is measured against the same mark.
        mark = m_mark;
    }
    std::string lastFolder;
    bool folderChanged = true;
    ForEachFileBelow(m_folder, [&](const std::string& relative, const std::string& folder) {
        const std::string fullPath = FullPath(relative);
        if (!quietFoldersToo) {
            // A new file changes its folder; only files of changed folders and files seen
            // changing lately need a look of their own.
            if (folder != lastFolder) {
                lastFolder = folder;
                folderChanged = StampFile(folder).changeTimeNs >= mark;
            }
            if (!folderChanged) {
                std::lock_guard<std::mutex> lock(m_setsLock);
                if (m_recentFiles.count(fullPath) == 0) return;
            }
        }
        const FileStamp stamp = StampFile(fullPath);
        if (stamp.kind != FileStamp::Kind::RegularFile || stamp.changeTimeNs < mark) return;
        {
            std::lock_guard<std::mutex> lock(m_setsLock);
            m_newestSeen = std::max(m_newestSeen, stamp.changeTimeNs);
            auto known = m_recentFiles.find(fullPath);
            // The same stamp means this state of the file was offered before; a different one
            // offers it again.
            if (known != m_recentFiles.end() && known->second == stamp) return;
            m_recentFiles[fullPath] = stamp;
        }
        // TakeNotification takes m_setsLock itself, and the mutex is not recursive, so the block
        // above has to end first.
        TakeNotification(fullPath, stamp.changeTimeNs);
    });
}

// Files that arrived while the agent was not running, or that it had seen but not recorded
// when it was stopped or killed, are offered now; the rest of the tree costs a listing only.
void DirectoryWatcher::StartScan() {
    std::int64_t stored = 0;
    // An empty optional compares unequal to kWholeFolder, so only an explicit request skips the
    // stored mark.
    const bool wholeFolder = m_unmarkedStartNs == kWholeFolder;
    const bool known = !wholeFolder && LoadMark(stored);
    const bool catchUp = known || m_unmarkedStartNs.has_value();
    {
        std::lock_guard<std::mutex> lock(m_setsLock);
        if (known) {
            m_mark = stored;
        } else if (wholeFolder) {
            m_mark = 0;
        } else if (m_unmarkedStartNs) {
            m_mark = *m_unmarkedStartNs;
        } else {
            // Nothing is offered in this case; the mark just starts 60 s back, at 940 s if the
            // clock shows 1,000 s.
            m_mark = WallNs() - kWatchMarkSlackNs;
        }
        m_savedMark = known ? stored : 0;
        m_newestSeen = m_mark;
        // Keeps SettleQuietPaths from staging part of the scan while the rest is still being
        // collected.
        m_inserting = catchUp;
    }
    if (catchUp) OfferChangedFiles(true);
    std::int64_t mark = 0;
    {
        std::lock_guard<std::mutex> lock(m_setsLock);
        m_inserting = false;
        m_startScanDone = true;
        mark = m_mark;
    }
    // Gives the next start a mark even if the program is killed before the first timer step stores
    // one.
    if (!known) SaveMark(mark);
}

void DirectoryWatcher::RescanAfterOverflow() {
    m_log.WriteLog("[Warning]: WatchDirectory changes were lost (queue overflow), rescanning " +
                   m_folder);
    {
        std::lock_guard<std::mutex> lock(m_setsLock);
        m_inserting = true;
    }
    // A lost change may lie in a folder whose own time did not move, so every file is looked at.
    // Files known only from notifications are not in m_recentFiles and can be offered a second
    // time.
    OfferChangedFiles(true);
    std::lock_guard<std::mutex> lock(m_setsLock);
    m_inserting = false;
    ++m_rescanCount;
}

// The state file: the mark in decimal seconds, then the folder it belongs to. A mark of another
// folder does not count.
bool DirectoryWatcher::LoadMark(std::int64_t& mark) const {
    if (m_stateFile.empty()) return false;
    std::string text;
    if (ReadWholeFile(m_stateFile, text, 64 * 1024) != ReadResult::Ok) return false;
    const auto lineEnd = text.find('\n');
    // The folder must match to the letter, closing newline included, so a file cut short counts as
    // no mark, and so does "/in/" against "/in".
    if (lineEnd == std::string::npos || text.substr(lineEnd + 1) != m_folder + "\n") return false;
    const char* first = text.data();
    const auto [end, error] = std::from_chars(first, first + lineEnd, mark);
    // The digits must reach up to the line end: "12x" is refused, though `mark` may already hold
    // 12, so callers may use it only on true.
    return error == std::errc() && end == first + lineEnd;
}

void DirectoryWatcher::SaveMark(std::int64_t mark) {
    if (m_stateFile.empty()) return;
    // The number is the mark as held in memory, in nanoseconds: 910 s in "/in" gives
    // "910000000000" and then "/in". A failed write is only logged and the watch goes on.
    if (!ReplaceFileContents(m_stateFile, std::to_string(mark) + "\n" + m_folder + "\n",
                             FileAccess::Shared)) {
        m_log.WriteLog("[Error]: WatchDirectory state file " + m_stateFile + " cannot be written");
    }
}

std::int64_t DirectoryWatcher::WallNs() {
    return m_clock.WallSeconds() * kNsPerSecond;
}

std::string DirectoryWatcher::FullPath(const std::string& name) const {
    // Notifications and listings both build their paths here, so one file has one spelling and one
    // entry in the maps.
    if (!m_folder.empty() && m_folder.back() == '/') return m_folder + name;
    return m_folder + "/" + name;
}

}  // namespace tavrinel
