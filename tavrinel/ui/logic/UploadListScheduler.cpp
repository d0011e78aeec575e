/*
 * Decides when the upload list may refresh and when old files are cleaned. Button clicks, the
 * periodic check and the end of a retention pass all meet in RequestRefresh, which tests the
 * pruning mark and the shared busy flags before it asks the list. Two times steer it: the last
 * attempt paces the periodic check, the last started refresh paces throttled requests. A retention
 * pass cleans on the background runner and keeps its busy flag until its follow-up refresh is due.
 */
#include "tavrinel/ui/logic/UploadListScheduler.h"

#include <memory>

#include "tavrinel/platform/Clock.h"
#include "tavrinel/store/DBManager.h"
#include "tavrinel/ui/logic/UploadListController.h"

namespace tavrinel {

UploadListScheduler::UploadListScheduler(Services services)
    : m_services(std::move(services)), m_lastAttemptMs(m_services.clock.NowMs()) {}

void UploadListScheduler::RequestRefresh(bool rebuild, bool throttled) {
    const std::uint64_t now = m_services.clock.NowMs();
    // Noted before the tests below, so a refused request also restarts the periodic interval.
    m_lastAttemptMs = now;
    if (m_services.isPruning() || m_services.busy.deleting || m_services.busy.retaining) return;
    // The first refresh after the start (last refresh 0) is never held back.
    if (throttled && m_lastRefreshMs != 0 && now - m_lastRefreshMs <= kThrottleMs) return;
    // Refresh returns false while an earlier one is not over; the time then stays, so that request
    // does not throttle the next.
    if (m_services.list.Refresh(rebuild)) m_lastRefreshMs = now;
}

std::uint32_t UploadListScheduler::RefreshIntervalMs(int refreshTimeInterval) {
    switch (refreshTimeInterval) {
        case 1:
            return 30000;
        case 2:
            return 20000;
        case 3:
            return 10000;
        case 4:
            return 5000;
        case 5:
            return 3000;
        default:
            return 60000;
    }
}

void UploadListScheduler::PeriodicCheck(int refreshTimeInterval) {
    // With code 5 and an attempt at 10000 ms, the next request comes at the first check from 13000
    // ms on.
    if (m_services.clock.NowMs() - m_lastAttemptMs >= RefreshIntervalMs(refreshTimeInterval)) {
        RequestRefresh(false, false);
    }
}

bool UploadListScheduler::RunRetentionPass(int sortDicomFileTerm) {
    if (m_services.isPruning()) return false;
    const int days = DBManager::TransferKeepDays(sortDicomFileTerm);
    // 0 days means keep for ever: cleaning with it would remove every uploaded file.
    if (days <= 0) return false;
    if (m_services.busy.deleting || m_services.busy.retaining) return false;
    m_services.busy.retaining = true;
    // A copy, so the background step does not reach into this object; the shared flag below
    // carries its result to the finishing step.
    auto clean = m_services.cleanTransferredFiles;
    auto cleaned = std::make_shared<bool>(false);
    m_services.background.Run([clean, days, cleaned] { *cleaned = clean(days); },
                              [this, cleaned] {
                                  if (!*cleaned) {
                                      m_services.busy.retaining = false;
                                      return;
                                  }
                                  m_services.deferrer.After(kRetentionRefreshDelayMs, [this] {
                                      // Cleared before the request, which would otherwise return
                                      // at once on this very flag.
                                      m_services.busy.retaining = false;
                                      RequestRefresh(false, false);
                                  });
                              });
    return true;
}

}  // namespace tavrinel
