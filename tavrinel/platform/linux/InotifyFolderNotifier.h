#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "tavrinel/platform/FolderChangeNotifier.h"

namespace tavrinel {

// inotify over a whole tree: one watch per folder, added for every folder that appears (its
// existing contents are reported as added, since they may be written before the watch exists).
// A kernel queue overflow re-adds watches for the whole tree and reports Overflow.
class InotifyFolderNotifier final : public FolderChangeNotifier {
public:
    InotifyFolderNotifier() = default;
    ~InotifyFolderNotifier() override;
    InotifyFolderNotifier(const InotifyFolderNotifier&) = delete;
    InotifyFolderNotifier& operator=(const InotifyFolderNotifier&) = delete;

    bool Open(const std::string& folder) override;
    bool IsOpen() const override { return m_inotify >= 0; }
    bool WaitForChanges(std::vector<FolderChange>& changes) override;
    void Interrupt() override;
    void Close() override;
    bool WatchesWholeTree() const override { return !m_limitReached.load(); }

    // Test seam for a kernel queue overflow: between Begin and End every change read from the
    // kernel is thrown away; after End the next wait reports the overflow record, as the kernel
    // does once the queue has room again.
    void BeginSimulatedOverflow() { m_dropping = true; }
    void EndSimulatedOverflow();
    // Bytes of changes the kernel holds that no wait has read yet.
    std::size_t PendingChangeBytes() const;
    std::size_t WatchedFolderCount() const;

private:
    void AddTreeWatches(const std::string& relative, std::vector<FolderChange>* found);
    bool AddWatch(const std::string& relative, bool followLink);
    void ForgetWatchesUnder(const std::string& relative);
    void Decode(const char* data, std::size_t length, std::vector<FolderChange>& changes);
    std::string FullPath(const std::string& relative) const;

    int m_inotify = -1;
    int m_wake = -1;
    std::string m_root;
    mutable std::mutex m_watchesLock;  // the table is read by tests from other threads
    std::unordered_map<int, std::string> m_relativeOfWatch;
    bool m_rootGone = false;  // waits fail from then on
    std::atomic<bool> m_limitReached{false};
    std::atomic<bool> m_dropping{false};
    std::atomic<bool> m_overflowPending{false};
    std::vector<char> m_buffer;  // used by the one waiting thread
};

}  // namespace tavrinel
