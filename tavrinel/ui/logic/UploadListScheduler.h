#pragma once

#include <cstdint>
#include <functional>

#include "tavrinel/core/BackgroundWork.h"
#include "tavrinel/ui/logic/Deferral.h"

namespace tavrinel {

class Clock;
class UploadListController;
struct UploadListBusy;

// When the upload list refreshes (the timing state of the data collection page): throttled
// requests, the periodic check and the retention pass of taken-over files.
class UploadListScheduler {
public:
    // A throttled request within this time of the last refresh does nothing.
    static constexpr std::uint64_t kThrottleMs = 3000;
    // Wait after a retention pass that removed files, before the list refreshes.
    static constexpr std::uint32_t kRetentionRefreshDelayMs = 500;

    struct Services {
        Clock& clock;
        UploadListController& list;
        UploadListBusy& busy;
        std::function<bool()> isPruning;  // the study database's pruning mark
        UiDeferrer& deferrer;
        BackgroundWork& background;
        // Cleans the taken-over files older than the given days; runs on the background runner.
        std::function<bool(int days)> cleanTransferredFiles;
    };

    explicit UploadListScheduler(Services services);

    // Refreshes unless the database is pruning, a delete or retention pass runs, or (throttled)
    // the last refresh was at most 3000 ms ago.
    void RequestRefresh(bool rebuild, bool throttled);
    // Every second: an unthrottled request once the interval of the refresh code has passed
    // since the last attempt.
    void PeriodicCheck(int refreshTimeInterval);
    // The interval in milliseconds of a RefreshTimeInterval code.
    static std::uint32_t RefreshIntervalMs(int refreshTimeInterval);
    // Cleans the taken-over files after the days of a SortDicomFileTerm code; false when it did
    // not start (pruning, a delete, a pass already running, or keep for ever).
    bool RunRetentionPass(int sortDicomFileTerm);

    std::uint64_t LastAttemptMs() const { return m_lastAttemptMs; }
    std::uint64_t LastRefreshMs() const { return m_lastRefreshMs; }

private:
    Services m_services;
    std::uint64_t m_lastAttemptMs;
    std::uint64_t m_lastRefreshMs = 0;
};

}  // namespace tavrinel
