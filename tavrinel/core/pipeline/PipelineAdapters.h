#pragma once

// The pipeline's view of the real workers: the study manager, the two intake loops, the upload
// scheduler, the session heartbeat thread and the set of three directory watches.

#include <functional>

#include "tavrinel/cloud/Session.h"
#include "tavrinel/cloud/upload/SessionRenewal.h"
#include "tavrinel/cloud/upload/UploadScheduler.h"
#include "tavrinel/config/SystemConfig.h"
#include "tavrinel/core/pipeline/PipelineParts.h"
#include "tavrinel/intake/manager/IntakeLoops.h"
#include "tavrinel/intake/manager/StudyManager.h"
#include "tavrinel/intake/watch/DirectoryWatchSet.h"

namespace tavrinel {

class StudyManagerLoader final : public StoredStudyLoader {
public:
    explicit StudyManagerLoader(StudyManager& manager) : m_manager(manager) {}
    bool LoadStoredStudies() override { return m_manager.LoadStoredStudies(); }

private:
    StudyManager& m_manager;
};

// The loops' control threads are made when the program starts (CreateManager), before this.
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

class UploadSchedulerControl final : public UploadScheduling {
public:
    using Prepare = std::function<void(const CSystemConfig&)>;
    UploadSchedulerControl(UploadScheduler& scheduler, Prepare prepare = {}, Prepare changed = {})
        : m_scheduler(scheduler), m_prepare(std::move(prepare)), m_changed(std::move(changed)) {}
    void PrepareUploads(const CSystemConfig& settings) override {
        if (m_prepare) m_prepare(settings);
    }
    void SettingsChanged(const CSystemConfig& settings) override {
        if (m_changed) m_changed(settings);
    }
    void ScheduleUploads() override { m_scheduler.ScheduleUploads(); }
    void DrainResultQueue() override { m_scheduler.DrainResultQueue(); }
    void RecordFinishedUploads() override { m_scheduler.RecordFinishedUploads(); }
    void StopAllWorkers() override { m_scheduler.CancelAllWorkers(); }

private:
    UploadScheduler& m_scheduler;
    Prepare m_prepare;
    Prepare m_changed;
};

class SessionHeartbeat final : public HeartbeatControl {
public:
    explicit SessionHeartbeat(SessionHeartThread& thread) : m_thread(thread) {}
    void StartHeartbeat(const std::string& fileServerBase, const std::string& cookie) override;
    void StopHeartbeat() override;
    // Off for targets without a cloud session: nothing is started.
    void SetEnabled(bool enabled) { m_enabled = enabled; }

private:
    SessionHeartThread& m_thread;
    bool m_enabled = true;
};

// Logs in again through `login` (the stored login of the program) and hands the new session to
// the heartbeat as well as to the scheduler.
class HeartbeatFollowingRenewal final : public SessionRenewal {
public:
    using Login = std::function<LoginResult(SessionValues& fresh)>;
    HeartbeatFollowingRenewal(Login login, SessionHeartThread& thread)
        : m_login(std::move(login)), m_thread(thread) {}
    bool RenewSession(SessionValues& session) override;

private:
    Login m_login;
    SessionHeartThread& m_thread;
};

class DirectoryWatchSetControl final : public DirectoryWatchControl {
public:
    explicit DirectoryWatchSetControl(DirectoryWatchSet& watches) : m_watches(watches) {}
    void SetFileNameExtension(const std::string& fileNameExtension) override;
    bool StartDirectoryWatch(int number, const std::string& folder) override;
    void StopDirectoryWatch(int number) override;
    void ServeWatcher(int number) override;

private:
    DirectoryWatchSet& m_watches;
};

}  // namespace tavrinel
