#include "tavrinel/ui/main/WindowProgram.h"

#include <QApplication>
#include <QSystemTrayIcon>
#include <QThreadPool>

#include "shared/kit/KitIcons.h"
#include "shared/kit/QtPlatform.h"
#include "tavrinel/cloud/VersionCheck.h"
#include "tavrinel/config/SystemConfig.h"
#include "tavrinel/core/AgentContext.h"
#include "tavrinel/core/Globals.h"
#include "tavrinel/core/login/LoginSequence.h"
#include "tavrinel/platform/NetworkDriveMounter.h"
#include "tavrinel/platform/NetworkPath.h"
#include "tavrinel/platform/UiDispatcher.h"
#include "tavrinel/ui/CManagerControlDlg.h"
#include "tavrinel/ui/SettingsDialogs.h"
#include "tavrinel/ui/logic/PipelineSettingsEffects.h"
#include "tavrinel/ui/main/WindowShowListener.h"

namespace tavrinel {
namespace {

// The pipeline thread's window steps come back to the main window by queued calls.
PipelineWindowHooks WindowHooks(UiDispatcher& dispatcher, QPointer<CTavrinelDlg>& main) {
    auto relay = [&dispatcher, &main](void (CTavrinelDlg::*step)()) {
        return [&dispatcher, &main, step] {
            dispatcher.Post([&main, step] {
                if (main) (main->*step)();
            });
        };
    };
    return {relay(&CTavrinelDlg::OnStoredStudiesLoaded),
            relay(&CTavrinelDlg::OnPipelineTimersStarted)};
}

// "scheme://host:port" of an address: enough to recognise the archive, short enough for a title.
std::string ArchiveOrigin(const std::string& url) {
    const std::size_t scheme = url.find("://");
    if (scheme == std::string::npos) return url;
    return url.substr(0, url.find('/', scheme + 3));
}

}  // namespace

WindowProgram::WindowProgram(AgentContext& context, WindowProgramServices services,
                             HttpOptions http)
    : m_context(context),
      m_services(std::move(services)),
      m_box(m_services.box),
      m_opener(m_services.launcher, m_services.openerProgram),
      m_window{context.Resources(),
               context.LanguageCode(),
               m_box,
               m_services.picker,
               m_services.dispatcher,
               m_opener,
               QString::fromStdString(context.Paths().programDirectory)},
      m_runtime(context,
                PipelinePlatform{m_services.clock, m_box, m_services.mounter, m_services.launcher,
                                 m_services.autostart, m_services.executablePath},
                std::move(http), WindowHooks(m_services.dispatcher, m_mainPointer)),
      m_upgrade(m_services.launcher, m_services.services,
                context.Paths().programDirectory + "Quillsen", context.Paths().programDirectory,
                context.LanguageCode()),
      m_loginParts{m_runtime.Cloud(), context.Log(), m_upgrade,
                   ParseVersionText(ProgramVersionText())} {
    m_main = std::make_unique<CTavrinelDlg>(CTavrinelDlg::Services{
        m_window, context, m_runtime, m_services.launcher, m_services.clock, m_services.stop,
        [this] { return RunLogin(); }, [this](CTavrinelDlg& main) { RunSettings(main); },
        m_services.trayAvailable, m_services.ended, TrafficSources(),
        [] { return QSystemTrayIcon::isSystemTrayAvailable(); }});
    m_mainPointer = m_main.get();
    // A session the server forgets is logged in again with the stored login, as headless.
    m_runtime.SetSessionLogin([this](SessionValues& fresh) {
        return ExchangeStoredLogin(m_runtime.Cloud(), m_runtime.Controller().Settings(), fresh);
    });
}

WindowProgram::~WindowProgram() {
    // Work the windows handed to the pool (a folder scan, the link opener, a mapping) holds
    // references into this program; it ends before anything of it goes. Its results are
    // dropped, as their windows are on their way out.
    QThreadPool::globalInstance()->waitForDone();
    m_runtime.Loop().Stop();
}

void WindowProgram::Start() {
    m_services.dispatcher.Post([this] { m_main->Initialise(); });
}

bool WindowProgram::RunLogin() {
    CSystemConfig config = m_runtime.Controller().Settings();
    // An archive's credentials go with every request: no cloud login to wait for.
    if (config.dicomWeb.enabled) {
        m_main->NameUploadTarget(QStringLiteral("DICOMweb: ") +
                                 QString::fromStdString(ArchiveOrigin(config.dicomWeb.baseUrl)));
        return true;
    }
    ui::CLoginDlg login(m_window, m_loginParts, config, m_runtime.Session());
    if (login.RunModal() != 1) return false;
    // One owner of the settings: what the login stored (the account, automatic login) is the
    // pipeline's from now on, for the settings window and a renewed session alike.
    m_runtime.Controller().AdoptSettings(config);
    return true;
}

void WindowProgram::RunSettings(CTavrinelDlg& main) {
    PipelineController& pipeline = m_runtime.Controller();
    CSystemConfig settings = pipeline.Settings();
    ui::PipelineSettingsEffects effects(pipeline, m_services.services, m_services.registry,
                                        m_context);
    ui::SettingsWindowContext window{
        m_window, settings, effects, m_context.Paths().configDirectory, m_services.mounter,
        [&pipeline](int drive) { return pipeline.DriveNames(drive); },
        [&pipeline](int drive, const NetDriveNames& names) {
            pipeline.SetDriveNames(drive, names);
        },
        [this](QWidget* parent) {
            ui::CManagerControlDlg gate(m_window, m_runtime.SharedSettings(), parent);
            return gate.exec() == QDialog::Accepted;
        },
        // The mapping's own base: the folder question and the mapping agree until a restart.
        [base = m_services.mounter.MountBase()](const std::string& path) {
            return IsOnMappedDrive(path, base);
        },
        [&main](int parameter, int restartMark) { main.OnSettingsMessage(parameter, restartMark); },
        m_context.Log()};
    window.chosenLanguage = m_context.LanguageCode();
    ui::CSettingManageDlg dialog(window, &main);
    // What was saved is the current settings from now on, also for a window opened again
    // before the pipeline thread has read the files back.
    if (dialog.exec() == QDialog::Accepted) pipeline.AdoptSettings(settings);
}

void ShowBoxBeforeAnyWindow(int& argc, char** argv, const std::string& caption,
                            const std::string& text) {
    QApplication app(argc, argv);
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal")) return;
    kit::UseDesktopIconTheme();
    kit::QtMessageBox().Show(text, caption, MessageBoxIcon::Warning, MessageBoxButtons::Ok);
}

int RunWindowProgram(AgentContext& context, WindowProgramPlatform platform) {
    QApplication app(platform.argc, platform.argv);
    // The window hides into the tray; only its own end ends the program.
    QApplication::setQuitOnLastWindowClosed(false);
    kit::UseDesktopIconTheme();
    kit::QtUiDispatcher dispatcher;
    kit::QtMessageBox box;
    kit::QtFilePicker picker;
    SystemClock clock;
    int exitCode = 0;
    WindowProgram program(
        context,
        {box, picker, dispatcher, clock, platform.stop, platform.launcher, platform.services,
         platform.mounter, platform.autostart, platform.registry, platform.executablePath,
         platform.openerProgram, QSystemTrayIcon::isSystemTrayAvailable(), [&](int code) {
             exitCode = code;
             QCoreApplication::exit(code);
         }});
    // A second windowed start asks this one to show its window instead of starting.
    WindowShowListener secondStart([&program] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            // The login window, or a box or settings window over the main window.
            modal->showNormal();
            modal->raise();
            modal->activateWindow();
            return;
        }
        program.MainWindow().Logic().OnTrayMessage(kTrayIconId, kTrayDoubleClick);
    });
    if (!platform.windowSocketPath.empty() && !secondStart.Listen(platform.windowSocketPath)) {
        context.Log().WriteLog("[Warning]: No socket for a second start at " +
                               platform.windowSocketPath);
    }
    program.Start();
    QApplication::exec();
    return exitCode;
}

}  // namespace tavrinel
