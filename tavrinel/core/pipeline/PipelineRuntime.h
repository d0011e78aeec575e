#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "halvane/MsgQueue.h"
#include "ordwell/DBManagerEx.h"
#include "tavrinel/base/AppLog.h"
#include "tavrinel/cloud/CloudContext.h"
#include "tavrinel/cloud/Session.h"
#include "tavrinel/cloud/UploadRateCapTracker.h"
#include "tavrinel/cloud/UploadRateLimit.h"
#include "tavrinel/cloud/dicomweb/DicomWebUploader.h"
#include "tavrinel/cloud/upload/UploadScheduler.h"
#include "tavrinel/config/PipelineSettings.h"
#include "tavrinel/config/SystemConfig.h"
#include "tavrinel/core/pipeline/PipelineAdapters.h"
#include "tavrinel/core/pipeline/PipelineController.h"
#include "tavrinel/core/pipeline/PipelineLoop.h"
#include "tavrinel/core/pipeline/ServiceReporter.h"
#include "tavrinel/core/pipeline/StudyHandOver.h"
#include "tavrinel/intake/manager/IntakeLoops.h"
#include "tavrinel/intake/manager/StudyManager.h"
#include "tavrinel/intake/watch/DirectoryWatchSet.h"
#include "tavrinel/store/DBManager.h"

namespace tavrinel {

class AgentContext;
class AutostartEntry;
class MessageBox;
class NetworkDriveMounter;
class ProcessLauncher;

// The platform services the pipeline uses; the program's entry point makes the Linux ones.
struct PipelinePlatform {
    Clock& clock;
    MessageBox& messageBox;
    NetworkDriveMounter& mounter;
    ProcessLauncher& launcher;
    AutostartEntry& autostart;
    std::string executablePath;  // what the automatic start runs
};

// Every process-wide object of the pipeline, made once when the program starts and wired as
// the program wires them: both databases, the queues, the study manager, the two intake loops
// (their control threads made here), the three watches, the upload scheduler, the session and
// its heartbeat thread, the pipeline thread and the controller. The study model and the file
// ids are the context's.
//
// The owner logs in (Session() and Cloud()), then calls the controller; the pipeline thread is
// started here. Destruction stops the pipeline thread and ends the receiver loop, which
// otherwise runs until the process ends.
class PipelineRuntime {
public:
    PipelineRuntime(AgentContext& context, PipelinePlatform platform, HttpOptions http = {},
                    PipelineWindowHooks hooks = {});
    ~PipelineRuntime();
    PipelineRuntime(const PipelineRuntime&) = delete;
    PipelineRuntime& operator=(const PipelineRuntime&) = delete;

    PipelineController& Controller() { return *m_controller; }
    // How the uploads log in again once the file server has forgotten the session (the stored
    // login); without one they keep failing until the program is restarted. Runs on the
    // pipeline thread.
    void SetSessionLogin(HeartbeatFollowingRenewal::Login login);
    // Without an upload list, the pipeline thread does its work on the study model once a
    // second (StudyHandOver), from the start to the stop of the pipeline.
    void StartStudyHandOver();
    void StopStudyHandOver();
    // Once the pipeline runs: watchdog pings and the status line for the service manager, from
    // the pipeline thread, until StopServiceReports (the stop's first step).
    void ReportToServiceManager(ServiceNotifier& notifier);
    void StopServiceReports();
    static constexpr int kStudyHandOverTimerId = 3;  // the list's refresh timer
    // From the first start of the uploads on: the cap of UploadRateSchedule in force, looked
    // at every second.
    static constexpr int kUploadRateCapTimerId = 9;
    static constexpr std::uint32_t kUploadRateCapPeriodMs = 1000;
    // The cap of the last look (0 kbit/s: none), for a status text; any thread.
    RateCapInForce UploadRateCap() const {
        std::lock_guard<std::mutex> hold(m_rateCapLock);
        return m_rateCapShown;
    }
    PipelineLoop& Loop() { return m_loop; }
    // Filled by the login before StartPipeline.
    SessionValues& Session() { return m_session; }
    const CloudContext& Cloud() const { return m_cloud; }
    // The settings the workers read (copied from the window's settings at every change).
    SystemConfigHolder& SharedSettings() { return m_sharedSettings; }
    // The hand-picked queue of the data collection window and the user-interface busy flag.
    IntakeQueues& Queues() { return m_intakeQueues; }
    DBManager& StudyDatabase() { return m_studyDatabase; }
    DBManagerEx& ReceiverDatabase() { return m_receiverDatabase; }
    DirectoryWatchSet& Watches() { return m_watches; }
    UploadScheduler& Scheduler() { return m_scheduler; }
    // The upload queues; every access holds the study model's lock.
    UploadQueues& Uploads() { return m_uploadQueues; }
    LocalIntake& Local() { return m_localIntake; }
    // True once the start chose a DICOMweb archive as the upload target.
    bool UsesDicomWeb() const { return m_usesDicomWeb.load(); }
    ReceiverIntake& Receiver() { return m_receiverIntake; }

private:
    // At the start (pipeline thread): the cloud, or the DICOMweb archive of the settings at
    // the fast pace without a cloud session or heartbeat.
    void ChooseUploadTarget(const CSystemConfig& settings);
    void TakeChangedSettings(const CSystemConfig& settings);
    // Pipeline thread: applies the cap of the schedule in force now and logs its changes.
    void LookAtUploadRateCap();

    AppLog m_log;
    Clock& m_clock;
    CStudyObjectContainer& m_studies;
    RequestSequence m_sequence;
    CloudContext m_cloud;
    SessionValues m_session;
    SystemConfigHolder m_sharedSettings;
    PipelineSettings m_loopSettings;
    DBManagerEx m_receiverDatabase;
    DBManager m_studyDatabase;
    UploadQueues m_uploadQueues;
    IntakeQueues m_intakeQueues;
    Csafemsgqueue m_resultQueue;
    FileOpenLock m_fileOpenLock;
    DirectoryWatchSet m_watches;
    StudyManager m_studyManager;
    LocalIntake m_localIntake;
    ReceiverIntake m_receiverIntake;
    UploadScheduler m_scheduler;
    SessionHeartThread m_heartThread;
    StudyManagerLoader m_loader;
    LocalIntakeControl m_localControl;
    ReceiverIntakeControl m_receiverControl;
    UploadSchedulerControl m_uploadControl;
    SessionHeartbeat m_heartbeat;
    DirectoryWatchSetControl m_watchControl;
    std::unique_ptr<HeartbeatFollowingRenewal> m_renewal;
    std::unique_ptr<DeliveryReceipts> m_receipts;
    std::unique_ptr<DicomWebTarget> m_dicomWebTarget;
    std::atomic<bool> m_usesDicomWeb{false};
    std::shared_ptr<UploadRateLimit> m_rateLimit;
    UploadRateCapTracker m_rateCap;  // pipeline thread
    mutable std::mutex m_rateCapLock;
    RateCapInForce m_rateCapShown;
    StudyHandOver m_handOver;
    PipelineLoop m_loop;
    std::unique_ptr<ServiceReporter> m_serviceReporter;
    std::atomic<bool> m_uploadsWakePending{false};
    std::unique_ptr<PipelineController> m_controller;
};

}  // namespace tavrinel
