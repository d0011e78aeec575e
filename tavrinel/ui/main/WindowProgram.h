#pragma once

#include <QPointer>
#include <functional>
#include <memory>
#include <string>

#include "shared/kit/LinkOpener.h"
#include "tavrinel/core/login/UpgradeHandOver.h"
#include "tavrinel/core/pipeline/PipelineRuntime.h"
#include "tavrinel/ui/CLoginDlg.h"
#include "tavrinel/ui/WindowServices.h"
#include "tavrinel/ui/main/CTavrinelDlg.h"
#include "tavrinel/ui/main/UiThreadMessageBox.h"

namespace tavrinel {

class AgentContext;
class AutostartEntry;
class FilePicker;
class NetworkDriveMounter;
class ProcessLauncher;
class RegistryStore;
class ServiceControl;
class StopSignal;
class UiDispatcher;

// The services the window program runs on: the Linux ones from the entry point, scripted boxes
// and pickers in tests.
struct WindowProgramServices {
    MessageBox& box;  // shown on the user-interface thread, also when the pipeline asks
    FilePicker& picker;
    UiDispatcher& dispatcher;
    Clock& clock;
    StopSignal* stop;  // SIGTERM and SIGINT close the windows in order, without a question
    ProcessLauncher& launcher;
    ServiceControl& services;
    NetworkDriveMounter& mounter;
    AutostartEntry& autostart;
    RegistryStore& registry;     // the language for the next start
    std::string executablePath;  // what the automatic start runs
    std::string openerProgram;   // the desktop's URL opener ("xdg-open")
    bool trayAvailable;
    std::function<void(int)> ended;  // the exit code, once the main window has ended
};

// Everything of one run with windows: the pipeline runtime and the main window over it, with
// the login window for its login step. Destruction waits for the windows' background work, then
// stops the pipeline thread, so nothing of either reaches a window or a runtime being destroyed.
class WindowProgram {
public:
    WindowProgram(AgentContext& context, WindowProgramServices services, HttpOptions http = {});
    ~WindowProgram();
    WindowProgram(const WindowProgram&) = delete;
    WindowProgram& operator=(const WindowProgram&) = delete;

    // The main window's initialisation, from the event loop.
    void Start();
    CTavrinelDlg& MainWindow() { return *m_main; }
    PipelineRuntime& Runtime() { return m_runtime; }

private:
    bool RunLogin();
    void RunSettings(CTavrinelDlg& main);

    AgentContext& m_context;
    WindowProgramServices m_services;
    UiThreadMessageBox m_box;
    kit::LinkOpener m_opener;
    ui::WindowServices m_window;
    QPointer<CTavrinelDlg> m_mainPointer;
    PipelineRuntime m_runtime;
    UpgradeHandOver m_upgrade;
    ui::LoginWindowParts m_loginParts;
    std::unique_ptr<CTavrinelDlg> m_main;
};

// Runs the windows until the main window ends; the exit code (see --help). Makes the
// application object and the Qt side of boxes, pickers and queued calls.
struct WindowProgramPlatform {
    int& argc;
    char** argv;
    StopSignal* stop;
    ProcessLauncher& launcher;
    ServiceControl& services;
    NetworkDriveMounter& mounter;
    AutostartEntry& autostart;
    RegistryStore& registry;
    std::string executablePath;
    std::string openerProgram;
    std::string windowSocketPath;  // where a second windowed start asks for the window
};
int RunWindowProgram(AgentContext& context, WindowProgramPlatform platform);

// A warning box with `text`, waited for, with a toolkit of its own for the box's time; only on
// a desktop (the offscreen and minimal platforms show nothing and return at once).
void ShowBoxBeforeAnyWindow(int& argc, char** argv, const std::string& caption,
                            const std::string& text);

}  // namespace tavrinel
