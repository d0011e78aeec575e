#include "tavrinel/intake/watch/DirectoryWatcher.h"

#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

namespace tavrinel {

namespace {

namespace fs = std::filesystem;

// The root of the file system is never watched, however it is spelled.
bool IsRootFolder(const std::string& folder) {
    if (folder == "/") return true;
    std::error_code error;
    return fs::equivalent(folder, "/", error) && !error;
}

// Regular files below `folder` (symbolic links to folders are not followed).
template <typename Visit>
void ForEachFileBelow(const std::string& folder, Visit visit) {
    std::error_code error;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied,
                                        error);
    for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        std::error_code typeError;
        if (!it->is_regular_file(typeError)) continue;
        // Entries are "<folder as given>/<relative>" (no second "/" when the folder ends in one).
        std::string relative = it->path().string().substr(folder.size());
        if (!relative.empty() && relative.front() == '/') relative.erase(0, 1);
        visit(relative);
    }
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
        m_controlThread = std::thread([this] { ControlLoop(); });
    } catch (const std::system_error&) {
        m_controlRunning = false;
        m_log.WriteLog("[Error]:[AfxBeginThread() Error!] WathDirectory Thread Create Error!");
    }
}

DirectoryWatcher::~DirectoryWatcher() {
    if (m_controlThread.joinable()) {
        PostControlMessage({kWatchEndMessage, nullptr, {}});
        m_controlThread.join();
    }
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
    if (m_folder.empty()) m_folder = folder;
    if (!m_notifier->IsOpen() && !m_notifier->Open(m_folder)) {
        m_log.WriteLog("[Error]:[CreateFile() Error!] WatchDirectory Class.");
        return false;
    }
    m_started = PostControlMessage(
        {kWatchStartMessage, m_notifier.get(), [this](const FolderChange& c) { ReportChange(c); }});
    return m_started;
}

void DirectoryWatcher::StopDirectoryWatch() {
    PostControlMessage({kWatchPauseMessage, nullptr, {}});
    if (!m_controlThread.joinable()) {
        m_log.WriteLog("[Error]:[StopDirectoryWatch() Error!] m_pThread is NULL !");
        return;
    }
    PostControlMessage({kWatchEndMessage, nullptr, {}});
}

void DirectoryWatcher::ServeWatcher() {
    bool settle = false;
    std::size_t sizeBefore = 0;
    std::uint64_t countBefore = 0;
    {
        std::lock_guard<std::mutex> lock(m_setsLock);
        if (!m_inserting && !m_changeSet.empty() && m_stagingSet.empty()) {
            settle = true;
            sizeBefore = m_changeSet.size();
            countBefore = m_notificationCount;
        }
    }
    if (settle) {
        m_clock.SleepMs(kWatchSettleMs);
        std::lock_guard<std::mutex> lock(m_setsLock);
        // Quiet means no notification at all, not only no new path: a file still being
        // written keeps reporting modifications and must wait.
        if (!m_inserting && m_changeSet.size() == sizeBefore &&
            m_notificationCount == countBefore) {
            m_stagingSet.insert(m_changeSet.begin(), m_changeSet.end());
            m_changeSet.clear();
        }
    }
    {
        std::lock_guard<std::mutex> lock(m_setsLock);
        if (m_stagingSet.empty()) return;
    }
    if (!m_sink.IsIntakeQueueEmpty()) return;
    std::map<std::string, std::string> staged;
    {
        std::lock_guard<std::mutex> lock(m_setsLock);
        staged.swap(m_stagingSet);
    }
    std::map<std::string, int> accepted;
    for (const auto& entry : staged) {
        if (m_filter.AcceptWatchedFile(entry.first)) {
            accepted.emplace(entry.first, kWatchedFolderSourceCode);
        }
    }
    if (!accepted.empty()) m_sink.OfferToIntake(accepted);
}

std::map<std::string, std::string> DirectoryWatcher::ChangeSet() const {
    std::lock_guard<std::mutex> lock(m_setsLock);
    return m_changeSet;
}

std::map<std::string, std::string> DirectoryWatcher::StagingSet() const {
    std::lock_guard<std::mutex> lock(m_setsLock);
    return m_stagingSet;
}

std::uint64_t DirectoryWatcher::NotificationCount() const {
    std::lock_guard<std::mutex> lock(m_setsLock);
    return m_notificationCount;
}

std::uint64_t DirectoryWatcher::RescanCount() const {
    std::lock_guard<std::mutex> lock(m_setsLock);
    return m_rescanCount;
}

bool DirectoryWatcher::PostControlMessage(ControlMessage message) {
    std::lock_guard<std::mutex> lock(m_controlLock);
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
            message = std::move(m_messages.front());
            m_messages.pop_front();
        }
        switch (message.id) {
            case kWatchStartMessage:
                if (message.notifier == nullptr || !message.report) break;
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
    RememberAllFiles();
    std::vector<FolderChange> changes;
    for (;;) {
        if (!WaitForRunEvent()) return;
        if (!m_activeNotifier->WaitForChanges(changes)) {
            m_log.WriteLog("[Error]:[GetOverlappedResult() Error!] WatchDirectory Class.");
            return;
        }
        for (const auto& change : changes) {
            if (RunEventIsSet()) m_report(change);
        }
        std::lock_guard<std::mutex> lock(m_runLock);
        if (m_stop) return;
    }
}

void DirectoryWatcher::ReportChange(const FolderChange& change) {
    switch (change.action) {
        case FolderChangeAction::Added:
        case FolderChangeAction::Modified: {
            const std::string fullPath = FullPath(change.name);
            if (!change.isFolder) m_knownFiles[fullPath] = MarkOf(fullPath);
            TakeNotification(fullPath);
            break;
        }
        case FolderChangeAction::Removed: {
            const std::string fullPath = FullPath(change.name);
            m_knownFiles.erase(fullPath);
            if (change.isFolder) {
                const std::string prefix = fullPath + "/";
                auto it = m_knownFiles.lower_bound(prefix);
                while (it != m_knownFiles.end() &&
                       it->first.compare(0, prefix.size(), prefix) == 0) {
                    it = m_knownFiles.erase(it);
                }
            }
            break;
        }
        case FolderChangeAction::Overflow:
            RescanAfterOverflow();
            break;
    }
}

void DirectoryWatcher::TakeNotification(const std::string& fullPath) {
    std::lock_guard<std::mutex> lock(m_setsLock);
    m_changeSet.emplace(fullPath, "222");
    ++m_notificationCount;
}

void DirectoryWatcher::RescanAfterOverflow() {
    m_log.WriteLog("[Warning]: WatchDirectory changes were lost (queue overflow), rescanning " +
                   m_folder);
    {
        std::lock_guard<std::mutex> lock(m_setsLock);
        m_inserting = true;
    }
    ForEachFileBelow(m_folder, [this](const std::string& relative) {
        const std::string fullPath = FullPath(relative);
        const FileMark mark = MarkOf(fullPath);
        auto known = m_knownFiles.find(fullPath);
        if (known != m_knownFiles.end() && known->second == mark) return;
        m_knownFiles[fullPath] = mark;
        TakeNotification(fullPath);
    });
    std::lock_guard<std::mutex> lock(m_setsLock);
    m_inserting = false;
    ++m_rescanCount;
}

void DirectoryWatcher::RememberAllFiles() {
    ForEachFileBelow(m_folder, [this](const std::string& relative) {
        const std::string fullPath = FullPath(relative);
        m_knownFiles.emplace(fullPath, MarkOf(fullPath));
    });
}

std::string DirectoryWatcher::FullPath(const std::string& name) const {
    if (!m_folder.empty() && m_folder.back() == '/') return m_folder + name;
    return m_folder + "/" + name;
}

DirectoryWatcher::FileMark DirectoryWatcher::MarkOf(const std::string& fullPath) {
    FileMark mark;
    std::error_code error;
    const auto time = fs::last_write_time(fullPath, error);
    if (!error) mark.writeTime = static_cast<std::int64_t>(time.time_since_epoch().count());
    const auto size = fs::file_size(fullPath, error);
    if (!error) mark.size = size;
    return mark;
}

}  // namespace tavrinel
