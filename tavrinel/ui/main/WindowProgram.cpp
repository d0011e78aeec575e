#include "tavrinel/ui/main/WindowProgram.h"

#include <QApplication>
#include <QPointer>
#include <QSystemTrayIcon>

#include "shared/kit/KitIcons.h"
#include "shared/kit/LinkOpener.h"
#include "shared/kit/QtPlatform.h"
#include "tavrinel/cloud/VersionCheck.h"
#include "tavrinel/core/AgentContext.h"
#include "tavrinel/core/Globals.h"
#include "tavrinel/core/login/UpgradeHandOver.h"
#include "tavrinel/core/pipeline/PipelineRuntime.h"
#include "tavrinel/platform/Clock.h"
#include "tavrinel/ui/CLoginDlg.h"
#include "tavrinel/ui/main/CTavrinelDlg.h"
#include "tavrinel/ui/main/UiThreadMessageBox.h"

namespace tavrinel {

int RunWindowProgram(AgentContext& context, WindowProgramPlatform platform) {
    QApplication app(platform.argc, platform.argv);
    // The window hides into the tray; only its own end ends the program.
    QApplication::setQuitOnLastWindowClosed(false);
    kit::UseDesktopIconTheme();

    kit::QtUiDispatcher dispatcher;
    kit::QtMessageBox qtBox;
    UiThreadMessageBox box(qtBox);
    kit::QtFilePicker picker;
    const kit::LinkOpener opener(platform.launcher, platform.openerProgram);
    const std::string programDirectory = context.Paths().programDirectory;
    const ui::WindowServices services{context.Resources(), context.LanguageCode(), box, picker,
                                      dispatcher, opener,
                                      QString::fromStdString(programDirectory)};

    // The pipeline thread's window steps come back to the window by queued calls.
    QPointer<CTavrinelDlg> window;
    PipelineWindowHooks hooks{
        [&dispatcher, &window] {
            dispatcher.Post([&window] {
                if (window) window->OnStoredStudiesLoaded();
            });
        },
        [&dispatcher, &window] {
            dispatcher.Post([&window] {
                if (window) window->OnPipelineTimersStarted();
            });
        }};
    SystemClock clock;
    PipelineRuntime runtime(context,
                            PipelinePlatform{clock, box, platform.mounter, platform.launcher,
                                             platform.autostart, platform.executablePath},
                            {}, hooks);
    UpgradeHandOver upgrade(platform.launcher, platform.services, programDirectory + "Quillsen",
                            programDirectory, context.LanguageCode());
    const ui::LoginWindowParts loginParts{runtime.Cloud(), context.Log(), upgrade,
                                          ParseVersionText(ProgramVersionText())};

    int exitCode = 0;
    CTavrinelDlg main({services, context, runtime, platform.launcher, clock, platform.stop,
                       [&] {
                           CSystemConfig config = runtime.Controller().Settings();
                           ui::CLoginDlg login(services, loginParts, config, runtime.Session());
                           return login.RunModal() == 1;
                       },
                       {},
                       QSystemTrayIcon::isSystemTrayAvailable(),
                       [&](int code) {
                           exitCode = code;
                           QCoreApplication::exit(code);
                       }});
    window = &main;
    dispatcher.Post([&main] { main.Initialise(); });
    QApplication::exec();
    // Nothing of the pipeline thread may reach the window any more.
    runtime.Loop().Stop();
    return exitCode;
}

}  // namespace tavrinel
