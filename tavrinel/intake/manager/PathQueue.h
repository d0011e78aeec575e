#pragma once

#include <atomic>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tavrinel/platform/Clock.h"

namespace tavrinel {

// Full path -> source code, in path order, under the queue's own lock. The intake path queues
// (receiver staging, receiver hand-over, hand-picked, intake map) are all of this kind.
class PathQueue {
public:
    using Entries = std::map<std::string, int>;

    std::size_t Size() const;
    bool Empty() const;
    // A path already queued keeps the source it had.
    void Add(const std::string& path, int source);
    void AddAll(const Entries& entries);
    // Every entry, leaving the queue empty.
    Entries TakeAll();
    Entries Snapshot() const;
    void Clear();
    // Woken after every addition, so that the loop that takes this queue sees it at once.
    void SetAddedSignal(std::shared_ptr<WakeSignal> signal);
    // Drops the given paths (others added meanwhile stay).
    void RemoveAll(const std::vector<std::string>& paths);

private:
    void Added(std::unique_lock<std::mutex>& lock);

    mutable std::mutex m_lock;
    Entries m_entries;
    std::shared_ptr<WakeSignal> m_added;
};

// The path queues of the intake loops, one lock each.
struct IntakeQueues {
    PathQueue receiverStaging;   // taken from the receiver's buffer database (source 111)
    PathQueue receiverHandOver;  // handed from the receiver loop to the local loop
    PathQueue handPicked;        // picked by hand in the data collection window
    PathQueue intakeMap;         // the batch the study manager works on
    // Set by the upload list while it deletes studies: the local loop takes no batch meanwhile.
    std::atomic<bool> uiBusy{false};
};

}  // namespace tavrinel
