#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "tavrinel/config/DicomConfig.h"
#include "tavrinel/config/NetDriveConfig.h"
#include "tavrinel/config/PipelineSettings.h"
#include "tavrinel/config/SystemConfig.h"
#include "tavrinel/core/DefaultInfo.h"
#include "tavrinel/core/Globals.h"
#include "tavrinel/core/pipeline/PipelineLoop.h"
#include "tavrinel/core/pipeline/PipelineParts.h"

class DBManagerEx;

namespace tavrinel {

class AppLog;
class AutostartEntry;
class DBManager;
class MessageBox;
class NetworkDriveMounter;
class ProcessLauncher;
class ServiceControl;
struct SessionValues;

// Ids and periods of the pipeline timers (the main window's own timers are 1 to 3).
inline constexpr int kPruneTimerId = 5;
inline constexpr std::uint32_t kPruneTimerMs = 500000;
inline constexpr int kUploadTimerId = 6;
inline constexpr std::uint32_t kUploadTimerMs = 3000;
inline constexpr int kWatchTimerId = 7;
inline constexpr std::uint32_t kWatchTimerMs = 2500;
// Records finished uploads between the scheduler's ticks: an upload that ended is recorded
// within this time, not up to 3000 ms later, which is what a kill could repeat.
inline constexpr int kResultTimerId = 8;
inline constexpr std::uint32_t kResultTimerMs = 200;
// Wait before the second and last attempt to map a network drive.
inline constexpr std::uint32_t kMountRetryWaitMs = 1000;
// Waits of the settings window's changes: around ending a running receiver program, and
// between stopping a watch and starting it on its new folder.
inline constexpr std::uint32_t kReceiverRestartWaitMs = 1000;
inline constexpr std::uint32_t kWatchRestartWaitMs = 1500;
// The name of the automatic start entry.
inline constexpr const char* kAutostartName = "Tavrinel";

// Everything the pipeline reaches; all of it outlives the controller.
struct PipelineServices {
    const GlobalPaths& paths;
    const DefaultServerAddresses& defaultAddresses;
    std::function<int()> languageCode;  // 1 English, 0 Chinese
    const AppLog& log;
    Clock& clock;
    PipelineLoop& loop;
    MessageBox& messageBox;
    NetworkDriveMounter& mounter;
    ProcessLauncher& launcher;
    AutostartEntry& autostart;
    std::string executablePath;          // what the automatic start runs
    SystemConfigHolder& sharedSettings;  // the process-wide copy the workers read
    PipelineSettings& loopSettings;      // the values the intake loops and scheduler poll
    DBManager& studyDatabase;
    DBManagerEx& receiverDatabase;
    const SessionValues& session;  // filled by the login before StartPipeline
    StoredStudyLoader& studies;
    IntakeLoopControl& localIntake;
    IntakeLoopControl& receiverIntake;
    UploadScheduling& uploads;
    HeartbeatControl& heartbeat;
    DirectoryWatchControl& watches;
};

// The main window's steps inside StartPipeline. They run on the thread that runs StartPipeline
// (the pipeline thread when it is started), so a window marshals them to its own thread.
struct PipelineWindowHooks {
    std::function<void()> storedStudiesLoaded;  // after step 1: the upload list's rebuild
    std::function<void()> timersStarted;        // at step 6: the window's timer 3
};

// The remote and local name of one network drive, formed at start and kept for the whole run.
struct NetDriveNames {
    std::string remoteName;  // "//host/share"
    std::string localName;   // "Z:"
};

// The non-visual half of the main window: prepares the settings and databases, starts every
// background worker after the login, drives the pipeline timers 5, 6 and 7, takes over changed
// settings, and stops everything in order when the window closes.
//
// Each operation runs on the pipeline loop's thread (or on the caller while that thread is not
// started), so the operations, the timer actions and their waits never overlap and never hold
// up a window; the synchronous forms wait for the loop, the Async forms report through `done`
// on the loop thread. Boxes are shown from that thread. Its timers call back into it: stop the
// loop before destroying the controller.
class PipelineController {
public:
    PipelineController(PipelineServices services, PipelineWindowHooks hooks = {});
    PipelineController(const PipelineController&) = delete;
    PipelineController& operator=(const PipelineController&) = delete;

    // Settings, study database, receiver buffer database and receiver intake. False: the
    // window stays up and nothing is started.
    bool PreparePipeline();
    // After a confirmed login. False: the window ends with the cancel result.
    bool StartPipeline();
    void StartPipelineAsync(std::function<void(bool)> done);
    // The settings window saved: config.ini is read again; while running, the automatic start
    // follows it at once.
    void ReloadSettings();
    // The receiver settings windows saved: DicomConfig.ini is read again.
    void ReloadReceiverSettings();

    // The settings window's changes, run on the loop thread; none of them waits for it, and
    // their waits are deferred steps of the loop.
    // Receiver on: a running receiver program is ended (its service removed first when the
    // service manager knows it; 1000 ms before and after ending it) and started again; one that
    // does not run gets the buffer database opened and the receiver intake started first.
    // Off: the intake stops, the database closes, the service and the program are ended.
    void SwitchReceiverAsync(bool on, ServiceControl& serviceControl);
    // Stops watch `number` (1 to 3) if it runs.
    void StopWatchAsync(int number);
    // Stops watch `number` if it runs and starts it on `folder` 1500 ms later; never on the root.
    void RestartWatchAsync(int number, std::string folder);
    // The window closes (after its confirmation).
    void StopPipeline();
    void StopPipelineAsync(std::function<void()> done);

    bool IsPrepared() const { return m_prepared.load(); }
    bool IsRunning() const { return m_running.load(); }
    // Watch 1 to 3 started at the last start (false for other numbers).
    bool IsWatcherStarted(int number) const {
        return IsDriveNumber(number) && m_watcherStarted[Index(number)].load();
    }
    // A copy of the window's settings as last published; never waits for the loop thread.
    CSystemConfig Settings();
    // A copy taken with Settings() and changed by a window that wrote its changes to the files
    // (the login): Settings() and the workers see it at once, the loop's copy when the loop is
    // free; the caller does not wait.
    void AdoptSettings(const CSystemConfig& settings);
    DicomSCPSettings ReceiverSettings();
    // The names of drive 1 to 3 for the run: formed at start for the enabled drives; the drive
    // windows set them again when they map a drive. Safe from any thread, without waiting.
    NetDriveNames DriveNames(int number);
    void SetDriveNames(int number, NetDriveNames names);

    // The timer actions.
    void OnPruneTimer();
    void OnUploadTimer();
    void OnWatchTimer();

private:
    static std::size_t Index(int number) { return static_cast<std::size_t>(number - 1); }
    // Drives and watches are both numbered 1 to 3.
    static bool IsDriveNumber(int number) { return number >= 1 && number <= 3; }

    bool DoPrepare();
    bool DoStart();
    void DoStop();
    void LoadAllSettings();
    void ApplyDefaultAddresses();
    void PublishSettings();
    bool ShowDatabaseFailure(const char* logLine);
    void MountNetworkDrives();
    void MountNetworkDrive(int number);
    void StartReceiverProgram();
    void EndReceiverProgram(ServiceControl& serviceControl);
    void StartWatch(int number, const std::string& folder);
    void ApplyAutostart();
    void StartWatchTimer();

    PipelineServices m_services;
    PipelineWindowHooks m_hooks;
    CSystemConfig m_settings;
    CDicomConfig m_dicomConfig;
    CNetDriveConfig m_netDriveConfig;
    mutable std::mutex m_driveNamesMutex;
    std::array<NetDriveNames, CNetDriveConfig::kDriveCount> m_driveNames;
    std::array<std::atomic<bool>, 3> m_watcherStarted{};
    std::atomic<bool> m_prepared{false};
    std::atomic<bool> m_running{false};
};

// The start-up's log line for a drive that could not be mapped (its "%s" is the remote name).
std::string NetDriveMountFailureLogLine(int resultCode, const std::string& remoteName);

}  // namespace tavrinel
