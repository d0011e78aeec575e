/*
 * Turns inotify records into added, removed, modified and overflow changes for a folder and what
 * lies below it. Open watches the root and tries to watch each folder found under it; one thread
 * then calls WaitForChanges, which sleeps in poll, reads raw records and has Decode translate
 * them, while Interrupt wakes it through an eventfd. Since an inotify watch does not cover
 * subfolders, m_relativeOfWatch maps each watch to a path relative to the root (itself the empty
 * path), and Decode updates that map as folders come and go.
 */
#include "tavrinel/platform/linux/InotifyFolderNotifier.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>

namespace tavrinel {

namespace {

constexpr std::uint32_t kFolderMask = IN_CREATE | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE |
                                      IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_DELETE_SELF |
                                      IN_MOVE_SELF | IN_ONLYDIR;
// Large enough for a burst; the kernel queue (not this buffer) bounds what can be lost.
constexpr std::size_t kReadBufferSize = 64 * 1024;
// Reads per wait, so that a constant stream of changes still returns to the caller.
constexpr int kMaxReadsPerWait = 16;

std::string Join(const std::string& relative, const char* name) {
    return relative.empty() ? std::string(name) : relative + "/" + name;
}

}  // namespace

std::unique_ptr<FolderChangeNotifier> MakeFolderChangeNotifier() {
    return std::make_unique<InotifyFolderNotifier>();
}

InotifyFolderNotifier::~InotifyFolderNotifier() {
    Close();
}

bool InotifyFolderNotifier::Open(const std::string& folder) {
    Close();
    m_root = folder;
    while (m_root.size() > 1 && m_root.back() == '/') m_root.pop_back();
    m_rootGone = false;
    m_limitReached = false;
    m_inotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    m_wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    // Only the root may be a link that is followed. A root that cannot be watched fails Open; a
    // subfolder that cannot be watched does not.
    if (m_inotify < 0 || m_wake < 0 || !AddWatch("", true)) {
        Close();
        return false;
    }
    AddTreeWatches("", nullptr);
    return true;
}

void InotifyFolderNotifier::Close() {
    if (m_inotify >= 0) ::close(m_inotify);
    if (m_wake >= 0) ::close(m_wake);
    m_inotify = -1;
    m_wake = -1;
    std::lock_guard<std::mutex> lock(m_watchesLock);
    m_relativeOfWatch.clear();
}

// The eventfd keeps its count until a wait reads it, so a wake-up sent before WaitForChanges
// reaches poll is not lost.
void InotifyFolderNotifier::Interrupt() {
    if (m_wake < 0) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(m_wake, &one, sizeof one);
}

void InotifyFolderNotifier::EndSimulatedOverflow() {
    m_dropping = false;
    // Set before the wake-up; the other way round the woken wait could return without the overflow
    // record.
    m_overflowPending = true;
    Interrupt();
}

std::size_t InotifyFolderNotifier::PendingChangeBytes() const {
    int bytes = 0;
    if (m_inotify < 0 || ::ioctl(m_inotify, FIONREAD, &bytes) != 0) return 0;
    return static_cast<std::size_t>(bytes);
}

std::size_t InotifyFolderNotifier::WatchedFolderCount() const {
    std::lock_guard<std::mutex> lock(m_watchesLock);
    return m_relativeOfWatch.size();
}

std::string InotifyFolderNotifier::FullPath(const std::string& relative) const {
    if (relative.empty()) return m_root;
    return m_root == "/" ? m_root + relative : m_root + "/" + relative;
}

bool InotifyFolderNotifier::AddWatch(const std::string& relative, bool followLink) {
    const std::uint32_t mask = kFolderMask | (followLink ? 0 : IN_DONT_FOLLOW);
    const int watch = inotify_add_watch(m_inotify, FullPath(relative).c_str(), mask);
    if (watch < 0) {
        if (errno == ENOSPC || errno == ENOMEM) m_limitReached = true;
        return false;
    }
    std::lock_guard<std::mutex> lock(m_watchesLock);
    m_relativeOfWatch[watch] = relative;  // a folder seen again keeps its watch, new name
    return true;
}

void InotifyFolderNotifier::AddTreeWatches(const std::string& relative,
                                           std::vector<FolderChange>* found) {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path start = FullPath(relative);
    fs::recursive_directory_iterator it(start, fs::directory_options::skip_permission_denied,
                                        error);
    // Each folder is watched before the iterator descends into it, so a file made meanwhile shows
    // up in the listing, as an event, or as both.
    for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        const bool isFolder = it->is_directory(error) && !it->is_symlink(error);
        // Under root "/data" and relative "in", the entry "/data/in/a/b" is cut to "/a/b", then
        // "a/b", and named "in/a/b".
        std::string below = it->path().string().substr(start.string().size());
        if (!below.empty() && below.front() == '/') below.erase(0, 1);
        const std::string name = Join(relative, below.c_str());
        // Folders that cannot be watched (limit reached, gone again) are still listed.
        if (isFolder) AddWatch(name, false);
        if (found != nullptr) found->push_back({FolderChangeAction::Added, name, isFolder});
    }
}

// A folder moved out of the tree keeps its kernel watch and would go on reporting under its old
// name. The "/" in the prefix spares "logs2" when "logs" goes.
void InotifyFolderNotifier::ForgetWatchesUnder(const std::string& relative) {
    const std::string prefix = relative + "/";
    std::lock_guard<std::mutex> lock(m_watchesLock);
    for (auto it = m_relativeOfWatch.begin(); it != m_relativeOfWatch.end();) {
        if (it->second == relative || it->second.compare(0, prefix.size(), prefix) == 0) {
            // The kernel answers with an IN_IGNORED record for this watch; Decode finds no entry
            // for it and skips it.
            inotify_rm_watch(m_inotify, it->first);
            it = m_relativeOfWatch.erase(it);
        } else {
            ++it;
        }
    }
}

void InotifyFolderNotifier::Decode(const char* data, std::size_t length,
                                   std::vector<FolderChange>& changes) {
    std::size_t offset = 0;
    while (offset + sizeof(inotify_event) <= length) {
        inotify_event event;
        std::memcpy(&event, data + offset, sizeof event);
        const char* namePtr = data + offset + sizeof(inotify_event);
        // A record is a header followed by event.len name bytes: with a 16-byte header and len 16,
        // the next one starts 32 bytes on.
        offset += sizeof(inotify_event) + event.len;
        if (offset > length) break;
        if (event.mask & IN_Q_OVERFLOW) {
            // The lost records may have announced new folders, so the tree is watched again before
            // the overflow is reported.
            AddTreeWatches("", nullptr);
            changes.push_back({FolderChangeAction::Overflow, {}, false});
            continue;
        }
        std::string folder;
        {
            // Released at the end of this block, because AddWatch and ForgetWatchesUnder lock the
            // same non-recursive mutex further down.
            std::lock_guard<std::mutex> lock(m_watchesLock);
            const auto watch = m_relativeOfWatch.find(event.wd);
            if (watch == m_relativeOfWatch.end()) continue;
            // The watched folder itself deleted, moved away or unmounted: nothing more to see.
            const bool selfGone =
                (event.mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) != 0;
            if (selfGone && watch->second.empty()) m_rootGone = true;
            if (event.mask & IN_IGNORED) {
                m_relativeOfWatch.erase(watch);
                continue;
            }
            folder = watch->second;
        }
        if (event.len == 0 || namePtr[0] == '\0') continue;  // events of the folder itself
        const std::string name =
            Join(folder, std::string(namePtr, strnlen(namePtr, event.len)).c_str());
        const bool isFolder = (event.mask & IN_ISDIR) != 0;
        if (event.mask & (IN_CREATE | IN_MOVED_TO)) {
            changes.push_back({FolderChangeAction::Added, name, isFolder});
            if (isFolder && AddWatch(name, false)) AddTreeWatches(name, &changes);
        } else if (event.mask & (IN_DELETE | IN_MOVED_FROM)) {
            changes.push_back({FolderChangeAction::Removed, name, isFolder});
            if (isFolder) ForgetWatchesUnder(name);
        } else if (!isFolder && (event.mask & (IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB))) {
            changes.push_back({FolderChangeAction::Modified, name, false});
        }
    }
}

// True with an empty list is normal after Interrupt. When the root has gone the result is false,
// yet changes read in the same call are still in the list.
bool InotifyFolderNotifier::WaitForChanges(std::vector<FolderChange>& changes) {
    changes.clear();
    if (m_inotify < 0) return false;
    pollfd fds[2] = {{m_inotify, POLLIN, 0}, {m_wake, POLLIN, 0}};
    for (;;) {
        const int ready = ::poll(fds, 2, -1);
        if (ready >= 0) break;
        if (errno != EINTR) return false;
    }
    if (fds[1].revents & POLLIN) {
        // Reading sets the count back to zero, however many interrupts came; otherwise the next
        // poll would return at once.
        std::uint64_t count = 0;
        [[maybe_unused]] const auto got = ::read(m_wake, &count, sizeof count);
    }
    if (fds[0].revents & (POLLERR | POLLNVAL)) return false;
    if (fds[0].revents & POLLIN) {
        m_buffer.resize(kReadBufferSize);
        for (int reads = 0; reads < kMaxReadsPerWait; ++reads) {
            // Taken before the read, so that a batch read before EndSimulatedOverflow is not let
            // through when the flag changes right after.
            const bool drop = m_dropping.load();
            const ssize_t got = ::read(m_inotify, m_buffer.data(), m_buffer.size());
            if (got < 0) {
                if (errno == EINTR) continue;
                if (errno == EAGAIN) break;
                return false;
            }
            if (got == 0) break;
            if (!drop) Decode(m_buffer.data(), static_cast<std::size_t>(got), changes);
        }
    }
    // exchange clears the flag, so one simulated overflow gives one record, which takes the same
    // way through Decode as a kernel one.
    if (m_overflowPending.exchange(false)) {
        inotify_event overflow{};
        overflow.wd = -1;
        overflow.mask = IN_Q_OVERFLOW;
        Decode(reinterpret_cast<const char*>(&overflow), sizeof overflow, changes);
    }
    if (m_rootGone) return false;
    return true;
}

}  // namespace tavrinel
