#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <string>

namespace tavrinel {

// Source code of files found in a watched folder.
inline constexpr int kWatchedFolderSourceCode = 222;

// Where a watcher offers its filtered paths: its intake queue, emptied by the local intake
// loop. Implementations take the queue's own lock in each call.
class WatchIntakeSink {
public:
    virtual ~WatchIntakeSink() = default;
    // True when the intake loop has taken the previous hand-over.
    virtual bool IsIntakeQueueEmpty() = 0;
    // Adds the paths (path -> source code); a path already queued keeps its entry.
    virtual void OfferToIntake(const std::map<std::string, int>& paths) = 0;
    // True when every path offered so far has been taken and recorded by the intake (or
    // refused by it): nothing offered is still on its way.
    virtual bool IsIntakeDone() = 0;
};

// A watcher's intake queue: an ordered map under its own lock.
class WatchIntakeQueue final : public WatchIntakeSink {
public:
    bool IsIntakeQueueEmpty() override;
    void OfferToIntake(const std::map<std::string, int>& paths) override;
    bool IsIntakeDone() override;

    // For the intake loop: every entry, leaving the queue empty; the entries count as on their
    // way until ConfirmRecorded.
    std::map<std::string, int> TakeAll();
    // The intake has recorded everything it took.
    void ConfirmRecorded();
    std::size_t Size();

private:
    std::mutex m_lock;
    std::map<std::string, int> m_paths;
    bool m_taken = false;  // taken and not yet recorded
};

}  // namespace tavrinel
