#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "tavrinel/platform/Clock.h"
#include "tavrinel/platform/ServiceNotifier.h"
#include "tavrinel/store/UploadSummary.h"

namespace tavrinel {

class PipelineLoop;

// "4 s", "12 min", "3 h", "2 days": how long ago, in the unit an operator reads at a glance.
std::string AgeText(std::int64_t seconds);

// The service's status line: "3 studies, 120 files waiting, 2 failed, last upload 4 s ago";
// "nothing waiting" when nothing is; "no upload recorded yet" without one.
// `nowWallSeconds` as Clock::WallSeconds.
std::string ServiceStatusText(const UploadSummary& summary, std::int64_t nowWallSeconds);

// Keeps the service manager told while the pipeline runs, from the pipeline thread: a watchdog
// ping at the period the manager asks for, so that a pipeline thread that hangs stops them and
// the manager restarts the agent, and the status line every kStatusPeriodMs.
class ServiceReporter {
public:
    static constexpr int kWatchdogTimerId = 10;
    static constexpr int kStatusTimerId = 11;
    static constexpr std::uint32_t kStatusPeriodMs = 10000;

    // `summary` reads the study database on the pipeline thread; false when it cannot.
    using Summary = std::function<bool(UploadSummary&)>;

    ServiceReporter(PipelineLoop& loop, Clock& clock, ServiceNotifier& notifier, Summary summary);

    // Sets both timers; the first status goes at once.
    void Start();
    // The stop has begun: no more pings or status lines.
    void Stop();

private:
    void ReportStatus();

    PipelineLoop& m_loop;
    Clock& m_clock;
    ServiceNotifier& m_notifier;
    Summary m_summary;
};

}  // namespace tavrinel
