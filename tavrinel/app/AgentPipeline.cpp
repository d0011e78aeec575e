#include "tavrinel/app/AgentPipeline.h"

#include "ordwell/DBManagerEx.h"
#include "tavrinel/cloud/upload/UploadScheduler.h"
#include "tavrinel/config/PipelineSettings.h"
#include "tavrinel/core/AgentContext.h"
#include "tavrinel/core/pipeline/PipelineAdapters.h"
#include "tavrinel/core/pipeline/PipelineController.h"
#include "tavrinel/intake/manager/IntakeLoops.h"
#include "tavrinel/intake/manager/StudyManager.h"
#include "tavrinel/intake/watch/DirectoryWatchSet.h"
#include "tavrinel/platform/linux/CifsNetworkDriveMounter.h"
#include "tavrinel/platform/linux/PosixProcessLauncher.h"
#include "tavrinel/platform/linux/XdgAutostartEntry.h"
#include "tavrinel/store/DBManager.h"

namespace tavrinel {
namespace {

class StudyManagerLoader final : public StoredStudyLoader {
public:
    explicit StudyManagerLoader(StudyManager& manager) : m_manager(manager) {}
    bool LoadStoredStudies() override { return m_manager.LoadStoredStudies(); }

private:
    StudyManager& m_manager;
};

class LocalIntakeControl final : public IntakeLoopControl {
public:
    explicit LocalIntakeControl(LocalIntake& intake) : m_intake(intake) {}
    void StartIntake() override { m_intake.StartProcessInfo(); }
    void StopIntake() override { m_intake.StopProcessInfo(); }

private:
    LocalIntake& m_intake;
};

class ReceiverIntakeControl final : public IntakeLoopControl {
public:
    explicit ReceiverIntakeControl(ReceiverIntake& intake) : m_intake(intake) {}
    void StartIntake() override { m_intake.StartProcessSCPInfo(); }
    void StopIntake() override { m_intake.StopProcessSCPInfo(); }

private:
    ReceiverIntake& m_intake;
};

class SchedulerControl final : public UploadScheduling {
public:
    explicit SchedulerControl(UploadScheduler& scheduler) : m_scheduler(scheduler) {}
    void ScheduleUploads() override { m_scheduler.ScheduleUploads(); }
    void DrainResultQueue() override { m_scheduler.DrainResultQueue(); }
    void StopAllWorkers() override { m_scheduler.CancelAllWorkers(); }

private:
    UploadScheduler& m_scheduler;
};

// Owns, in the order they are made, what the main window and the process own for the pipeline.
// Members are destroyed in reverse order, after the destructor has stopped the threads.
class AgentPipeline final : public HeadlessPipeline {
public:
    AgentPipeline(AgentContext& context, const CloudContext& cloud, MessageBox& box)
        : m_context(context),
          m_log(context.Paths().programDirectory),
          m_database(m_log, m_clock, m_receiverDatabase),
          m_watches(m_log, m_clock),
          m_studyManager({m_log, context.Studies(), context.FileIds(), m_uploadQueues, m_database,
                          m_intakeQueues.intakeMap}),
          m_localIntake({m_log, m_clock, m_workerSettings, m_intakeQueues, m_studyManager,
                         context.Studies(), &m_watches}),
          m_receiverIntake(
              {m_log, m_clock, m_workerSettings, m_intakeQueues, m_receiverDatabase, m_database}),
          m_scheduler({m_log, m_clock, context.Studies(), m_uploadQueues, m_resultQueue, m_database,
                       m_workerSettings, cloud, m_session, m_fileOpenLock}),
          m_heartThread(cloud, m_clock),
          m_studyLoader(m_studyManager),
          m_localControl(m_localIntake),
          m_receiverControl(m_receiverIntake),
          m_schedulerControl(m_scheduler),
          m_heartbeat(m_heartThread),
          m_watchControl(m_watches),
          m_mounter(DefaultMountBase(), DefaultMountPrograms()),
          m_autostart(DefaultAutostartFolder()),
          m_loop(m_clock),
          m_controller(PipelineServices{context.Paths(),
                                        context.DefaultAddresses(),
                                        [&context] { return context.LanguageCode(); },
                                        m_log,
                                        m_clock,
                                        m_loop,
                                        box,
                                        m_mounter,
                                        m_launcher,
                                        m_autostart,
                                        RunningExecutablePath(),
                                        m_sharedSettings,
                                        m_database,
                                        m_receiverDatabase,
                                        m_session,
                                        m_studyLoader,
                                        m_localControl,
                                        m_receiverControl,
                                        m_schedulerControl,
                                        m_heartbeat,
                                        m_watchControl}) {
        m_localIntake.CreateManager();
        m_receiverIntake.CreateManager();
        m_loop.Start();
    }

    ~AgentPipeline() override {
        // The timers reach the controller and the engine: they end first. The receiver intake
        // runs until the process ends.
        m_loop.Stop();
        m_receiverIntake.StopProcessSCPInfo();
        if (m_controller.IsRunning()) {
            m_localIntake.StopProcessInfo();
            m_scheduler.CancelAllWorkers();
            m_heartThread.Stop();
        }
    }

    bool PreparePipeline() override {
        const bool prepared = m_controller.PreparePipeline();
        m_workerSettings.CopyFrom(m_controller.Settings());
        return prepared;
    }

    CSystemConfig Settings() override { return m_controller.Settings(); }

    bool StartPipeline(const SessionValues& session) override {
        m_session = session;
        const bool started = m_controller.StartPipeline();
        m_workerSettings.CopyFrom(m_controller.Settings());
        return started;
    }

    void StopPipeline() override { m_controller.StopPipeline(); }

private:
    AgentContext& m_context;
    AppLog m_log;
    SystemClock m_clock;
    PipelineSettings m_workerSettings;
    SystemConfigHolder m_sharedSettings;
    SessionValues m_session;
    DBManagerEx m_receiverDatabase;
    DBManager m_database;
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
    StudyManagerLoader m_studyLoader;
    LocalIntakeControl m_localControl;
    ReceiverIntakeControl m_receiverControl;
    SchedulerControl m_schedulerControl;
    SessionHeartbeat m_heartbeat;
    DirectoryWatchSetControl m_watchControl;
    CifsNetworkDriveMounter m_mounter;
    PosixProcessLauncher m_launcher;
    XdgAutostartEntry m_autostart;
    PipelineLoop m_loop;
    PipelineController m_controller;
};

}  // namespace

std::unique_ptr<HeadlessPipeline> MakeAgentPipeline(AgentContext& context,
                                                    const CloudContext& cloud, MessageBox& box) {
    return std::make_unique<AgentPipeline>(context, cloud, box);
}

}  // namespace tavrinel
