/*
 * Runs the pipeline's life on one loop thread: it loads the settings, opens the databases, starts
 * intakes, heartbeat, timers and watches, and takes them down again. Public operations hand their
 * work to the loop, waiting for it with Invoke or returning at once with Post. The loop thread
 * works on its own settings object and publishes copies for other readers, while drive names are
 * shared under a mutex. Prepare has to come before start, which uses the settings and the study
 * database that prepare set up.
 */
#include "tavrinel/core/pipeline/PipelineController.h"

#include <memory>
#include <utility>

#include "ordwell/DBManagerEx.h"
#include "tavrinel/base/AppLog.h"
#include "tavrinel/cloud/Session.h"
#include "tavrinel/platform/AutostartEntry.h"
#include "tavrinel/platform/MessageBox.h"
#include "tavrinel/platform/NetworkDriveMounter.h"
#include "tavrinel/platform/ProcessLauncher.h"
#include "tavrinel/platform/ServiceControl.h"
#include "tavrinel/store/DBManager.h"

namespace tavrinel {

namespace {

// "bin/recv" gives "recv", the form in which the launcher is asked about processes; a path without
// a slash is returned whole.
std::string BaseName(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string FillRemoteName(const char* format, const std::string& remoteName) {
    std::string line = format;
    const auto at = line.find("%s");
    // The name is put in as plain text instead of through a printf call, so a percent sign inside
    // it does no harm. Only the first "%s" is replaced.
    if (at != std::string::npos) line.replace(at, 2, remoteName);
    return line;
}

}  // namespace

std::string NetDriveMountFailureLogLine(int resultCode, const std::string& remoteName) {
    const char* format = nullptr;
    switch (resultCode) {
        case kNetDriveDeviceInUse:
            format =
                "[Error]: 本地设备名称已在使用中!(The local device name is already in use.) "
                "映射服务:%s";
            break;
        case kNetDriveBadPassword:
            format =
                "[Error]: 指定的网络密码不正确!(The specified network password is not "
                "correct.) 映射服务:%s";
            break;
        case kNetDriveInvalidDevice:
            format =
                "[Error]: 指定的设备名无效!(The specified device name is invalid.) 映射服务:%s";
            break;
        case kNetDriveRememberedConnection:
            format =
                "[Error]: 本地设备名称具有与另一网络资源的已记住连接!(The local device name has "
                "a remembered connection to another network resource.) 映射服务:%s";
            break;
        case kNetDriveMultipleUserNames:
            format =
                "[Error]: 不允许使用多于一个用户名的同一用户对服务器或共享资源的多个连接。"
                "断开与服务器或共享资源的所有以前连接，然后重试 !(Multiple connections to a "
                "server or shared resource by the same user, using more than one user name, "
                "are not allowed. Disconnect all previous connections to the server or shared "
                "resource and try again.) 映射服务:%s";
            break;
        case kNetDriveBadUserName:
            format = "[Error]: 指定的用户名无效!(The specified username is invalid.) 映射服务:%s";
            break;
        // Any code without a case of its own ends here, kNetDriveOk included, so the function is
        // meant to be called only after a failed mount.
        default:
            format = "[Error]: 挂载失败!(Mount Failed!) 映射服务:%s";
            break;
    }
    return FillRemoteName(format, remoteName);
}

// The three configuration objects take the log's address out of `m_services`, so that member has
// to be initialised before them. Members are initialised in the order of their declaration,
// whatever the order of this list.
PipelineController::PipelineController(PipelineServices services, PipelineWindowHooks hooks)
    : m_services(std::move(services)),
      m_hooks(std::move(hooks)),
      m_settings(&m_services.log),
      m_dicomConfig(&m_services.log),
      m_netDriveConfig(&m_services.log) {}

// --- Operations, each on the loop thread --------------------------------------------------------

bool PipelineController::PreparePipeline() {
    bool prepared = false;
    // The local is captured by reference and read right afterwards, which relies on Invoke
    // returning only after the lambda has run. A lambda given to Post must own its locals instead.
    m_services.loop.Invoke([&] { prepared = DoPrepare(); });
    return prepared;
}

bool PipelineController::StartPipeline() {
    bool started = false;
    m_services.loop.Invoke([&] { started = DoStart(); });
    return started;
}

void PipelineController::StartPipelineAsync(std::function<void(bool)> done) {
    m_services.loop.Post([this, done = std::move(done)] {
        const bool started = DoStart();
        // Called on the loop thread, so a window has to switch to its own thread before it touches
        // controls. An empty callback is allowed.
        if (done) done(started);
    });
}

void PipelineController::ReloadSettings() {
    m_services.loop.Invoke([this] {
        m_settings.loadSettings();
        PublishSettings();
        // Before the start there is nothing to tell: DoStart itself prepares the uploads with the
        // current settings and applies the autostart entry.
        if (m_running.load()) {
            m_services.uploads.SettingsChanged(m_settings);
            ApplyAutostart();
        }
        m_services.watches.SetFileNameExtension(m_settings.FileNameExtension);
        // Only the timer that serves the watches is started; changed folders take effect through
        // RestartWatchAsync.
        if (m_settings.isWatchDirectory) StartWatchTimer();
    });
}

void PipelineController::ReloadReceiverSettings() {
    m_services.loop.Invoke([this] { m_dicomConfig.loadDicomConfig(); });
}

void PipelineController::SwitchReceiverAsync(bool on, ServiceControl& serviceControl) {
    // `serviceControl` is captured by reference and used after this method has returned, so it
    // must outlive the posted task. The two delayed steps further down no longer use it.
    m_services.loop.Post([this, on, &serviceControl] {
        m_settings.isDicomFileTransfer = on;
        PublishSettings();
        const std::string program = BaseName(m_services.paths.receiverProgram);
        if (!on) {
            // The intake is stopped before the buffer database it reads is closed.
            m_services.receiverIntake.StopIntake();
            m_services.receiverDatabase.close();
            if (m_services.launcher.IsProcessRunning(program)) EndReceiverProgram(serviceControl);
            return;
        }
        // A receiver program that already runs (a service, an earlier switch) still needs
        // its buffer database read, as at a start with the receiver on.
        if (!m_services.receiverDatabase.isOpen()) {
            // A database that fails to open is logged without a box, and the receiver program is
            // still started or restarted below. One that is already open skips this block, so the
            // intake is not started a second time.
            if (!m_services.receiverDatabase.open(m_services.paths.receiverBufferDatabase)) {
                m_services.log.WriteLog("[Error]: 打开SCP-DB-File is Failed !");
            } else {
                m_services.receiverIntake.StartIntake();
            }
        }
        if (!m_services.launcher.IsProcessRunning(program)) {
            StartReceiverProgram();
            return;
        }
        const std::string service = m_settings.DicomTransferServeName;
        if (serviceControl.ServiceExists(service)) serviceControl.StopAndDeleteService(service);
        // The restart runs in stages: the service goes first, after one wait the processes are
        // ended, and after a second wait the program starts again. PostAfter keeps the loop free
        // for timers and other tasks in between, where a sleep would hold them up.
        m_services.loop.PostAfter(kReceiverRestartWaitMs, [this, program] {
            m_services.launcher.TerminateProcesses(program);
            // StartReceiverProgram looks for a running process again, so a receiver that survived
            // the termination does not get a second copy beside it.
            m_services.loop.PostAfter(kReceiverRestartWaitMs, [this] { StartReceiverProgram(); });
        });
    });
}

void PipelineController::EndReceiverProgram(ServiceControl& serviceControl) {
    // Unlike RemoveRunningCompanion this does not check for a running process; SwitchReceiverAsync
    // has done so before calling.
    const std::string service = m_settings.DicomTransferServeName;
    if (serviceControl.ServiceExists(service)) serviceControl.StopAndDeleteService(service);
    m_services.launcher.TerminateProcesses(BaseName(m_services.paths.receiverProgram));
}

void PipelineController::StopWatchAsync(int number) {
    // A number out of range is dropped here, before the posted task uses it as an index.
    if (!IsDriveNumber(number)) return;
    m_services.loop.Post([this, number] {
        // exchange reads and clears the flag in one step, so a watch that was never started, or
        // was stopped before, is not stopped again.
        if (m_watcherStarted[Index(number)].exchange(false)) {
            m_services.watches.StopDirectoryWatch(number);
        }
    });
}

void PipelineController::RestartWatchAsync(int number, std::string folder) {
    if (!IsDriveNumber(number)) return;
    m_services.loop.Post([this, number, folder = std::move(folder)] {
        if (m_watcherStarted[Index(number)].exchange(false)) {
            m_services.watches.StopDirectoryWatch(number);
        }
        // The delayed lambda holds its own copy of the folder. Until it runs the flag stays false,
        // so OnWatchTimer passes this watch over.
        m_services.loop.PostAfter(kWatchRestartWaitMs,
                                  [this, number, folder] { StartWatch(number, folder); });
    });
}

void PipelineController::StartWatch(int number, const std::string& folder) {
    // An empty folder leaves the watch stopped, and so does "/", which would mean watching from
    // the root of the file system.
    if (folder.empty() || folder == "/") return;
    // The flag takes the result of the start, so a watch that could not be started is not served
    // by the timer.
    m_watcherStarted[Index(number)] = m_services.watches.StartDirectoryWatch(number, folder);
}

void PipelineController::StopPipeline() {
    m_services.loop.Invoke([this] { DoStop(); });
}

void PipelineController::StopPipelineAsync(std::function<void()> done) {
    m_services.loop.Post([this, done = std::move(done)] {
        // The callback comes after the whole stop, when the study database is closed and m_running
        // is false.
        DoStop();
        if (done) done();
    });
}

CSystemConfig PipelineController::Settings() {
    // The published copy: the pipeline thread may be in a long step (mounts, the scheduler's
    // wait), and a window asking must not wait for it.
    return *m_services.sharedSettings.Snapshot();
}

void PipelineController::AdoptSettings(const CSystemConfig& settings) {
    // Readers see it at once; the pipeline's own copy follows when its thread is free.
    m_services.sharedSettings.Replace(settings);
    // The settings are captured by value because the task may run after the caller's object is
    // gone. Publishing again is needed: a step already under way on the loop may have published
    // the old settings after the Replace above, and loopSettings is updated only in
    // PublishSettings.
    auto adopt = [this, settings] {
        m_settings = settings;
        PublishSettings();
    };
    if (m_services.loop.IsRunning()) {
        m_services.loop.Post(adopt);
    } else {
        m_services.loop.Invoke(adopt);
    }
}

DicomSCPSettings PipelineController::ReceiverSettings() {
    DicomSCPSettings copy;
    // Unlike Settings(), this waits for the loop thread, because the receiver settings have no
    // published copy; a caller may be held up by a long step such as a mount.
    m_services.loop.Invoke([&] { copy = m_dicomConfig.settings(); });
    return copy;
}

NetDriveNames PipelineController::DriveNames(int number) {
    if (!IsDriveNumber(number)) return {};
    // A mutex guards the names instead of the loop, so they can be read while the loop thread is
    // busy mounting.
    std::lock_guard<std::mutex> lock(m_driveNamesMutex);
    return m_driveNames[Index(number)];
}

void PipelineController::SetDriveNames(int number, NetDriveNames names) {
    if (!IsDriveNumber(number)) return;
    std::lock_guard<std::mutex> lock(m_driveNamesMutex);
    m_driveNames[Index(number)] = std::move(names);
}

// --- Prepare ------------------------------------------------------------------------------------

bool PipelineController::DoPrepare() {
    // The settings come first because they decide whether the receiver's database is opened at
    // all. The study database is opened before the receiver intake starts, since that intake takes
    // no batch without it.
    LoadAllSettings();
    PublishSettings();

    if (!m_services.studyDatabase.openStudyDatabase(m_services.paths.configDirectory)) {
        return ShowDatabaseFailure("[Error]: Open DataBase Failed !");
    }
    if (m_settings.isDicomFileTransfer) {
        if (!m_services.receiverDatabase.open(m_services.paths.receiverBufferDatabase)) {
            return ShowDatabaseFailure("[Error]: 打开SCP-DB-File is Failed !");
        }
        m_services.receiverIntake.StartIntake();
    }
    m_prepared = true;
    return true;
}

void PipelineController::LoadAllSettings() {
    const GlobalPaths& paths = m_services.paths;
    // The paths must be set before loadSettings, and the default addresses are applied after it,
    // because they are compared with the loaded values.
    m_settings.setInstallPaths(paths.logDirectory, paths.systemDirectory);
    m_settings.setConfigPaths(paths.configDirectory);
    m_settings.loadSettings();
    m_services.watches.SetFileNameExtension(m_settings.FileNameExtension);
    ApplyDefaultAddresses();

    m_dicomConfig.initDicomConfig(paths.configDirectory);
    m_dicomConfig.loadDicomConfig();

    m_netDriveConfig.setConfigPath(paths.configDirectory);
    m_netDriveConfig.loadNetDriveConfig();
    for (int number = 1; number <= CNetDriveConfig::kDriveCount; ++number) {
        if (!m_netDriveConfig.isMountNetDrive(number)) continue;
        // MountNetworkDrive reads these names at the start, so names set through SetDriveNames in
        // the meantime are the ones that get mounted. A drive not marked for mounting gets no
        // names here.
        SetDriveNames(number, {MakeRemoteName(m_netDriveConfig.serviceName(number),
                                              m_netDriveConfig.shareDirName(number)),
                               m_netDriveConfig.localDeviceName(number)});
    }
}

// DefaultInfo.xml governs the server addresses at every start; a file that names none empties
// them.
void PipelineController::ApplyDefaultAddresses() {
    const DefaultServerAddresses& defaults = m_services.defaultAddresses;
    if (m_settings.WebLoginURL != defaults.webLoginUrl) {
        m_settings.resetWebLoginURL(defaults.webLoginUrl);
    }
    if (m_settings.RegisterURL != defaults.registerUrl) {
        m_settings.resetRegisterURL(defaults.registerUrl);
    }
    if (m_settings.RetrievalPWDURL != defaults.retrievalPwdUrl) {
        m_settings.resetRetrievalPWDURL(defaults.retrievalPwdUrl);
    }
    if (m_settings.VersionManageURL != defaults.versionManageUrl) {
        m_settings.resetVersionManageURL(defaults.versionManageUrl);
    }
}

void PipelineController::PublishSettings() {
    // A change to m_settings reaches other readers only through this method, so each place that
    // changes it on the loop has to publish afterwards.
    m_services.sharedSettings.Replace(m_settings);
    m_services.loopSettings.CopyFrom(m_settings);
}

bool PipelineController::ShowDatabaseFailure(const char* logLine) {
    const bool english = m_services.languageCode() == kLanguageEnglish;
    m_services.messageBox.Show(english ? "Open DataBase Failed !" : "打开数据库失败 !",
                               english ? "Error-Prompt" : "错误提示", MessageBoxIcon::Error,
                               MessageBoxButtons::Ok);
    m_services.log.WriteLog(logLine);
    // The result is false in every case, so DoPrepare can return the call directly.
    return false;
}

// --- Start --------------------------------------------------------------------------------------

bool PipelineController::DoStart() {
    // This is the one step that can make the start fail. It comes before anything is started, so
    // there is nothing to undo.
    if (!m_services.studies.LoadStoredStudies()) return false;  // logged by the loader
    if (m_hooks.storedStudiesLoaded) m_hooks.storedStudiesLoaded();

    // Drives are mounted before the watches start, since a watched folder may lie on one of them.
    MountNetworkDrives();

    m_services.uploads.PrepareUploads(m_settings);
    // The session values are read at this moment, so a login must have filled them before the
    // start.
    m_services.heartbeat.StartHeartbeat(m_services.session.fileServerBase,
                                        m_services.session.sessionCookie);
    m_services.localIntake.StartIntake();

    m_services.loop.SetTimer(kPruneTimerId, kPruneTimerMs, [this] { OnPruneTimer(); });
    m_services.loop.SetTimer(kUploadTimerId, kUploadTimerMs, [this] { OnUploadTimer(); });
    m_services.loop.SetTimer(kResultTimerId, kResultTimerMs,
                             [this] { m_services.uploads.RecordFinishedUploads(); });
    if (m_hooks.timersStarted) m_hooks.timersStarted();

    if (m_settings.isWatchDirectory) {
        // Watch numbers run from 1 to 3 and Index turns them into array positions: 1 takes
        // WatchDirPathOne, 3 takes WatchDirPathThr. One watch failing to start does not keep the
        // others from being tried.
        const std::string* folders[] = {&m_settings.WatchDirPathOne, &m_settings.WatchDirPathTwo,
                                        &m_settings.WatchDirPathThr};
        for (int number = 1; number <= 3; ++number) {
            m_watcherStarted[Index(number)] =
                m_services.watches.StartDirectoryWatch(number, *folders[Index(number)]);
        }
        StartWatchTimer();
    }

    // DoPrepare has already opened the buffer database and started the intake for this setting, so
    // what the receiver delivers is picked up from the beginning.
    if (m_settings.isDicomFileTransfer) StartReceiverProgram();

    m_running = true;
    // DoStop sets this flag, so a start has to clear it and publish the change.
    m_settings.setExitApp(false);
    PublishSettings();
    ApplyAutostart();
    return true;
}

void PipelineController::MountNetworkDrives() {
    for (int number = 1; number <= CNetDriveConfig::kDriveCount; ++number) {
        if (m_netDriveConfig.isMountNetDrive(number)) MountNetworkDrive(number);
    }
}

// One retry, after freeing the local name and a pause; a drive that stays unmapped is logged
// and the start goes on.
void PipelineController::MountNetworkDrive(int number) {
    const NetDriveNames names = DriveNames(number);
    const NetworkDriveRequest request{names.remoteName, names.localName,
                                      m_netDriveConfig.userName(number),
                                      m_netDriveConfig.passWD(number)};
    // The first failure is not logged; only the code of the second attempt picks the log text.
    if (m_services.mounter.AddConnection(request) == kNetDriveOk) return;
    if (!names.localName.empty()) m_services.mounter.CancelConnection(names.localName);
    // This sleep holds up the loop thread, so the start is delayed by one such pause for each
    // drive whose first attempt fails.
    m_services.clock.SleepMs(kMountRetryWaitMs);
    const int result = m_services.mounter.AddConnection(request);
    if (result == kNetDriveOk) return;
    m_services.log.WriteLog(NetDriveMountFailureLogLine(result, names.remoteName));
    m_services.log.WriteLog(names.remoteName);
}

void PipelineController::StartReceiverProgram() {
    const std::string& program = m_services.paths.receiverProgram;
    // A receiver that already runs, for instance as a service, is left alone. A failed start is
    // logged and does not stop the pipeline's own start.
    if (m_services.launcher.IsProcessRunning(BaseName(program))) return;
    if (!m_services.launcher.StartProgram(program, {}, true)) {
        m_services.log.WriteLog("[Error]: Start " + BaseName(program) + " is Failed !");
    }
}

void PipelineController::ApplyAutostart() {
    if (m_settings.isAutoOpenApp) {
        // Done at each start and each reload while running, so the entry is installed with the
        // path of the program now running. A failure is only logged.
        if (!m_services.autostart.Install(kAutostartName, m_services.executablePath)) {
            m_services.log.WriteLog("[Error]: 系统参数错误，不能随系统启动!");
        }
    } else {
        m_services.autostart.Remove(kAutostartName);
    }
}

void PipelineController::StartWatchTimer() {
    m_services.loop.SetTimer(kWatchTimerId, kWatchTimerMs, [this] { OnWatchTimer(); });
}

// --- Timers -------------------------------------------------------------------------------------

void PipelineController::OnPruneTimer() {
    // The limit is read at each tick, so a reloaded value counts from the next tick on without a
    // new timer.
    m_services.studyDatabase.pruneUploadedRecords(m_settings.DataBaseHeightSize);
}

void PipelineController::OnUploadTimer() {
    // Scheduling and draining share this tick; recording finished uploads has a timer of its own.
    m_services.uploads.ScheduleUploads();
    m_services.uploads.DrainResultQueue();
}

void PipelineController::OnWatchTimer() {
    for (int number = 1; number <= 3; ++number) {
        // The flag is false for a watch that failed to start, was stopped or is waiting for its
        // restart.
        if (m_watcherStarted[Index(number)]) m_services.watches.ServeWatcher(number);
    }
}

// --- Stop ---------------------------------------------------------------------------------------

void PipelineController::DoStop() {
    // The upload timer goes first, so no tick can schedule new uploads once the workers are being
    // stopped.
    m_services.loop.KillTimer(kUploadTimerId);
    m_services.loop.KillTimer(kResultTimerId);
    for (int number = 1; number <= 3; ++number) {
        if (m_watcherStarted[Index(number)]) {
            m_services.watches.StopDirectoryWatch(number);
            m_watcherStarted[Index(number)] = false;
        }
    }
    m_services.loop.KillTimer(kWatchTimerId);

    // The receiver loop takes no batch once the study database is closed: what it marked taken
    // and did not hand over is offered again at the next start.
    m_services.receiverIntake.StopIntake();
    // Both intakes stop before the upload workers, so no new studies come in while those are
    // cancelled. The heartbeat goes last, which keeps the session alive for as long as workers may
    // still use it.
    m_services.localIntake.StopIntake();
    m_services.uploads.StopAllWorkers();
    m_services.heartbeat.StopHeartbeat();

    m_settings.setExitApp(true);
    PublishSettings();

    // The prune timer works on the study database, so it has to be gone before the database
    // closes.
    m_services.loop.KillTimer(kPruneTimerId);
    m_services.studyDatabase.close();
    // The study database is closed now and DoStart does not open it, so another start needs
    // PreparePipeline first.
    m_running = false;
}

}  // namespace tavrinel
