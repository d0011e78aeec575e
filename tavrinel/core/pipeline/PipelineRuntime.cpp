/*
 * Builds the parts of the upload pipeline, connects them and owns them for the whole run. The
 * controller gets references to them and works on the loop thread, where the timers for the rate
 * cap and the study hand-over run too. Two callbacks given to the upload control lead back here:
 * one chooses between cloud and DICOMweb archive, the other takes over changed settings. Finished
 * uploads and newly queued files wake the scheduler through a task posted to the loop. On
 * destruction the loop stops first, then the threads and workers it was driving.
 */
#include "tavrinel/core/pipeline/PipelineRuntime.h"

#include "tavrinel/core/AgentContext.h"
#include "tavrinel/platform/LocalTime.h"

namespace tavrinel {

// Members are initialized in the order the header declares them, not in the order written here.
// Many initializers pass on references to other members, so check that order before moving a
// declaration.
PipelineRuntime::PipelineRuntime(AgentContext& context, PipelinePlatform platform, HttpOptions http,
                                 PipelineWindowHooks hooks)
    : m_log(context.Log()),
      m_clock(platform.clock),
      m_studies(context.Studies()),
      m_cloud(m_log, m_sequence, std::move(http)),
      m_studyDatabase(m_log, m_clock, m_receiverDatabase),
      m_watches(m_log, m_clock),
      m_studyManager(StudyManager::Services{m_log, context.Studies(), context.FileIds(),
                                            m_uploadQueues, m_studyDatabase,
                                            m_intakeQueues.intakeMap}),
      m_localIntake(LocalIntake::Services{m_log, m_clock, m_loopSettings, m_intakeQueues,
                                          m_studyManager, context.Studies(), &m_watches}),
      m_receiverIntake(ReceiverIntake::Services{m_log, m_clock, m_loopSettings, m_intakeQueues,
                                                m_receiverDatabase, m_studyDatabase}),
      m_scheduler(UploadScheduler::Services{m_log, m_clock, context.Studies(), m_uploadQueues,
                                            m_resultQueue, m_studyDatabase, m_loopSettings, m_cloud,
                                            m_session, m_fileOpenLock}),
      m_heartThread(m_cloud, m_clock),
      m_loader(m_studyManager),
      m_localControl(m_localIntake),
      m_receiverControl(m_receiverIntake),
      m_uploadControl(
          m_scheduler, [this](const CSystemConfig& settings) { ChooseUploadTarget(settings); },
          [this](const CSystemConfig& settings) { TakeChangedSettings(settings); }),
      m_heartbeat(m_heartThread),
      m_watchControl(m_watches),
      m_rateLimit(std::make_shared<UploadRateLimit>(m_clock)),
      m_handOver(context.Studies(), m_intakeQueues.intakeMap),
      m_loop(m_clock) {
    // The intake loops' control threads exist from the program's start; each logs its failure.
    m_watches.SetStateDirectory(context.Paths().configDirectory);
    // Files that arrive while the program waits for its login are the watches' from here on.
    m_watches.SetUnmarkedStart(context.TakesWhatFoldersHold()
                                   ? DirectoryWatcher::kWholeFolder
                                   : m_clock.WallSeconds() * kNsPerSecond);
    m_localIntake.CreateManager();
    m_receiverIntake.CreateManager();
    // Sharing the object once is enough: LookAtUploadRateCap later changes the rate inside it.
    m_scheduler.SetRateLimit(m_rateLimit);
    // Many workers ending together need one look; none once the uploads were stopped.
    const auto wakeUploads = [this] {
        // The first caller sets the flag and posts; if ten workers end before that task runs, the
        // other nine return here.
        if (m_uploadsWakePending.exchange(true)) return;
        m_loop.Post([this] {
            // Cleared before the look, so that an upload ending during it posts another one.
            // Cleared afterwards, that wake-up would be lost.
            m_uploadsWakePending = false;
            // The steady pace keeps to its timers.
            if (m_loop.IsTimerSet(kResultTimerId) && m_scheduler.FastPace()) {
                m_scheduler.RecordFinishedUploads();
            }
        });
    };
    // Both sources share the one pending flag, so an ended upload and newly queued files can be
    // served by the same look.
    m_scheduler.SetWakeUp(wakeUploads);
    m_studyManager.SetFilesQueuedNotice(wakeUploads);
    AgentContext* contextPointer = &context;
    // The services are filled by position and must follow the field order of PipelineServices. The
    // local and the receiver control go into fields of the same type, so swapping them would still
    // compile.
    m_controller = std::make_unique<PipelineController>(
        PipelineServices{context.Paths(),
                         context.DefaultAddresses(),
                         [contextPointer] { return contextPointer->LanguageCode(); },
                         m_log,
                         m_clock,
                         m_loop,
                         platform.messageBox,
                         platform.mounter,
                         platform.launcher,
                         platform.autostart,
                         platform.executablePath,
                         m_sharedSettings,
                         m_loopSettings,
                         m_studyDatabase,
                         m_receiverDatabase,
                         m_session,
                         m_loader,
                         m_localControl,
                         m_receiverControl,
                         m_uploadControl,
                         m_heartbeat,
                         m_watchControl},
        std::move(hooks));
    // Started last, so nothing runs on the loop thread before the controller exists; a wake-up
    // posted earlier waits in the queue.
    m_loop.Start();
}

void PipelineRuntime::SetSessionLogin(HeartbeatFollowingRenewal::Login login) {
    // Invoke waits, so capturing `login` by reference is fine. On the loop thread no timer action
    // can use the scheduler between the old renewal's end and the new pointer.
    m_loop.Invoke([&] {
        m_renewal = std::make_unique<HeartbeatFollowingRenewal>(std::move(login), m_heartThread);
        m_scheduler.SetSessionRenewal(m_renewal.get());
    });
}

void PipelineRuntime::ChooseUploadTarget(const CSystemConfig& settings) {
    const bool dicomWeb = settings.dicomWeb.enabled;
    // The scheduler lets go of the target before it is destroyed, and the target goes before the
    // receipts it points to. Below they are built in the opposite order.
    m_scheduler.SetUploadTarget(nullptr);
    m_dicomWebTarget.reset();
    m_receipts.reset();
    if (dicomWeb) {
        m_receipts = std::make_unique<DeliveryReceipts>(
            DeliveryReceipts::Services{m_log, m_clock, m_studyDatabase, m_studies, m_uploadQueues},
            settings.dicomWeb, m_cloud.http());
        m_dicomWebTarget =
            std::make_unique<DicomWebTarget>(m_resultQueue, m_log, settings.dicomWeb,
                                             m_cloud.http(), m_fileOpenLock, m_receipts.get());
        m_scheduler.SetUploadTarget(m_dicomWebTarget.get());
        // A problem in the settings is only logged here; the target stays set.
        const std::string problem = settings.dicomWeb.Problem();
        m_log.WriteLog(problem.empty()
                           ? "Uploading to the DICOMweb archive at " + settings.dicomWeb.baseUrl
                           : "[Error]: The DICOMweb archive cannot be used: " + problem);
    }
    // An archive's refusals are no sign of a lost cloud session.
    m_scheduler.SetSessionRenewal(dicomWeb ? nullptr : m_renewal.get());
    m_scheduler.SetFastPace(settings.UsesFastPace());
    m_heartbeat.SetEnabled(!dicomWeb);
    m_usesDicomWeb.store(dicomWeb);
    // The cap holds before the first worker starts; the timer follows the schedule from here.
    LookAtUploadRateCap();
    // Setting an id that is already set restarts it, so a repeated start still leaves one timer.
    m_loop.SetTimer(kUploadRateCapTimerId, kUploadRateCapPeriodMs,
                    [this] { LookAtUploadRateCap(); });
}

void PipelineRuntime::LookAtUploadRateCap() {
    WeekTime now;
    // Without a local time the rate set last stays in force.
    if (!ToLocalWeekTime(m_clock.WallSeconds(), now)) return;
    // The schedule is read from the shared settings at each look, so a changed one takes effect at
    // the next timer tick.
    const auto look = m_rateCap.Update(m_sharedSettings.Snapshot()->uploadRateSchedule, now);
    for (const std::string& line : look.logLines) m_log.WriteLog(line);
    m_rateLimit->SetRate(look.bytesPerSecond);
    // The lock covers just this copy, so a reader of it need not touch m_rateCap, which Update
    // changes without the lock.
    std::lock_guard<std::mutex> hold(m_rateCapLock);
    m_rateCapShown = m_rateCap.InForce();
}

// The pace and the archive's address, login and request limits change at once; the target
// itself (cloud or archive) only at a start: the settings window restarts the program for it.
void PipelineRuntime::TakeChangedSettings(const CSystemConfig& settings) {
    if (m_scheduler.FastPace() != settings.UsesFastPace()) {
        m_scheduler.SetFastPace(settings.UsesFastPace());
        m_log.WriteLog(settings.UsesFastPace() ? "Uploads go at the fast pace"
                                               : "Uploads go at the scheduler's 3 s tick");
    }
    // If the run started on the cloud there is no archive target, so enabling the archive now
    // changes nothing here; nor does disabling it while a target exists.
    if (!m_dicomWebTarget || !settings.dicomWeb.enabled) return;
    // Saving unchanged archive settings still releases the held uploads.
    if (settings.dicomWeb == m_dicomWebTarget->Settings()) {
        m_scheduler.ReleaseHeldUploads();
        return;
    }
    // Target and receipts were each built with these settings, so both get the new ones, and
    // before the held uploads are released to use them.
    m_dicomWebTarget->SetSettings(settings.dicomWeb);
    m_receipts->SetSettings(settings.dicomWeb);
    m_log.WriteLog("The DICOMweb archive's settings changed; uploads go to " +
                   settings.dicomWeb.baseUrl);
    m_scheduler.ReleaseHeldUploads();
}

void PipelineRuntime::StartStudyHandOver() {
    // Steps run on the loop thread and so never overlap the controller's operations there.
    m_loop.SetTimer(kStudyHandOverTimerId, StudyHandOver::kPeriodMs, [this] { m_handOver.Step(); });
}

void PipelineRuntime::StopStudyHandOver() {
    // This does not wait for a step that is already running on the loop thread.
    m_loop.KillTimer(kStudyHandOverTimerId);
}

void PipelineRuntime::ReportToServiceManager(ServiceNotifier& notifier) {
    // Made once: a status look already posted to the loop may still use it.
    if (!m_serviceReporter) {
        m_serviceReporter = std::make_unique<ServiceReporter>(
            m_loop, m_clock, notifier, [this](UploadSummary& summary) {
                return m_studyDatabase.SelectUploadSummary(0, summary);
            });
    }
    // A later call starts the existing reporter again; the notifier passed then is not used.
    m_serviceReporter->Start();
}

void PipelineRuntime::StopServiceReports() {
    if (m_serviceReporter) m_serviceReporter->Stop();
}

PipelineRuntime::~PipelineRuntime() {
    // Once the loop thread has ended, no timer action or posted task can start work while the
    // parts below are stopped. A wake-up posted after this stays in the queue and is dropped with
    // the loop.
    m_loop.Stop();
    m_heartThread.Stop();
    // Only loops still running: stopping an ended one is logged as an error.
    if (m_receiverIntake.manager() != nullptr) m_receiverIntake.StopProcessSCPInfo();
    if (m_localIntake.manager() != nullptr) m_localIntake.StopProcessInfo();
    // The local intake was given a pointer to the watches, so it is stopped before them.
    m_watches.StopStartedWatchers();
    m_scheduler.CancelAllWorkers();
}

}  // namespace tavrinel
