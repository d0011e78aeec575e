/*
 * Turns the upload counts of the study database into one line of text and sends it, along with
 * watchdog pings, to the service manager. The pipeline loop drives it: each status is built afresh
 * from the summary callback and the wall clock. The callbacks capture this object, so it has to
 * outlive the posted status and both timers.
 */
#include "tavrinel/core/pipeline/ServiceReporter.h"

#include "tavrinel/core/pipeline/PipelineLoop.h"
#include "tavrinel/platform/LocalTime.h"

namespace tavrinel {
namespace {

std::string Count(int number, const char* one, const char* many) {
    return std::to_string(number) + " " + (number == 1 ? one : many);
}

}  // namespace

std::string AgeText(std::int64_t seconds) {
    if (seconds < 0) seconds = 0;  // a clock set back: not in the future
    // Each unit lasts until two of the next are full, so 119 s stays "119 s", 120 s becomes "2
    // min" and 48 hours "2 days". Division drops the rest: 179 s is still "2 min".
    if (seconds < 120) return std::to_string(seconds) + " s";
    if (seconds < 120 * 60) return std::to_string(seconds / 60) + " min";
    if (seconds < 48 * 3600) return std::to_string(seconds / 3600) + " h";
    return std::to_string(seconds / 86400) + " days";
}

std::string ServiceStatusText(const UploadSummary& summary, std::int64_t nowWallSeconds) {
    std::string text;
    // Failed files alone also get the counts: "0 studies, 0 files waiting, 2 failed".
    if (summary.filesWaiting == 0 && summary.filesFailed == 0) {
        text = "nothing waiting";
    } else {
        text = Count(summary.studiesWaiting, "study", "studies") + ", " +
               Count(summary.filesWaiting, "file", "files") + " waiting";
        if (summary.filesFailed > 0) text += ", " + std::to_string(summary.filesFailed) + " failed";
    }
    std::int64_t uploaded = 0;
    if (FromLocalTimeText(summary.lastUploadTime, uploaded)) {
        text += ", last upload " + AgeText(nowWallSeconds - uploaded) + " ago";
    } else {
        text += ", no upload recorded yet";
    }
    return text;
}

ServiceReporter::ServiceReporter(PipelineLoop& loop, Clock& clock, ServiceNotifier& notifier,
                                 Summary summary)
    : m_loop(loop), m_clock(clock), m_notifier(notifier), m_summary(std::move(summary)) {}

void ServiceReporter::Start() {
    const std::uint32_t pingMs = m_notifier.WatchdogPeriodMs();
    if (pingMs > 0) {
        m_notifier.Watchdog();
        m_loop.SetTimer(kWatchdogTimerId, pingMs, [this] { m_notifier.Watchdog(); });
    }
    // Posted, not called, so that the database is read on the pipeline thread whichever thread
    // calls Start.
    m_loop.Post([this] { ReportStatus(); });
    m_loop.SetTimer(kStatusTimerId, kStatusPeriodMs, [this] { ReportStatus(); });
}

void ServiceReporter::Stop() {
    m_loop.KillTimer(kWatchdogTimerId);
    m_loop.KillTimer(kStatusTimerId);
}

void ServiceReporter::ReportStatus() {
    UploadSummary summary;
    if (!m_summary(summary)) {
        m_notifier.Status("the study database cannot be read; see the application log");
        return;
    }
    m_notifier.Status(ServiceStatusText(summary, m_clock.WallSeconds()));
}

}  // namespace tavrinel
