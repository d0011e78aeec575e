// TavrinelEx: the program's entry point. Chooses the run mode and hands the platform's services
// to the start-up.
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "tavrinel/app/AgentPipeline.h"
#include "tavrinel/app/AgentRunners.h"
#include "tavrinel/app/CommandLine.h"
#include "tavrinel/app/ProgramRestart.h"
#include "tavrinel/app/StatusCommand.h"
#include "tavrinel/app/WindowRunner.h"
#include "tavrinel/core/Globals.h"
#include "tavrinel/core/TavrinelApp.h"
#include "tavrinel/platform/linux/LinuxPlatform.h"
#include "tavrinel/platform/linux/LinuxStopSignal.h"
#include "tavrinel/platform/linux/PosixProcessLauncher.h"
#include "tavrinel/platform/linux/SystemdServiceNotifier.h"

namespace {

using namespace tavrinel;

// One line of standard input; without echo when it is a terminal.
std::string ReadPassword() {
    const bool terminal = isatty(STDIN_FILENO) == 1;
    termios saved{};
    if (terminal && tcgetattr(STDIN_FILENO, &saved) == 0) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
        std::fputs("Password: ", stderr);
    }
    std::string password;
    std::getline(std::cin, password);
    if (terminal) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        std::fputs("\n", stderr);
    }
    if (!password.empty() && password.back() == '\r') password.pop_back();
    return password;
}

std::string EnvironmentOr(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : fallback;
}

// A desktop user cannot write the service's folder: the windowed start keeps its settings,
// study database, lock and log in the user's own folder, and says where.
void UseDesktopUserFolderIfNeeded(LinuxProcessEnvironment& environment) {
    const auto folder = DesktopUserFolder(std::getenv, FolderWritable);
    if (!folder) return;
    std::error_code error;
    std::filesystem::create_directories(*folder + "/Logs", error);
    if (error) return;  // the start then says what it cannot write
    environment.UseUserFolder(*folder);
    std::fprintf(stderr,
                 "TavrinelEx: /var/lib/tavrinel belongs to the service; this desktop start keeps "
                 "its settings, study database and log in %s\n",
                 folder->c_str());
}

}  // namespace

int main(int argc, char** argv) {
    const CommandLine line = ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    switch (line.mode) {
        case RunMode::Help:
            std::fputs(UsageText().c_str(), stdout);
            return kExitOk;
        case RunMode::Version:
            std::printf("TavrinelEx %s\n", ProgramVersionText().c_str());
            return kExitOk;
        case RunMode::Invalid:
            std::fprintf(stderr, "TavrinelEx: %s\nTry 'TavrinelEx --help'.\n", line.error.c_str());
            return kExitUsage;
        case RunMode::Windows:
            if (!WindowsBuiltIn()) {
                std::fputs(NoWindowsText().c_str(), stderr);
                return kExitNoWindows;
            }
            if (!HasDisplay(std::getenv)) {
                std::fputs(
                    "TavrinelEx: no display for the windows (DISPLAY and WAYLAND_DISPLAY are not "
                    "set); run TavrinelEx --headless to collect and upload without windows "
                    "(see --help)\n",
                    stderr);
                return kExitNoDisplay;
            }
            break;
        case RunMode::Status: {
            // Only reads: no lock taken, no folder made, nothing written.
            const LinuxProcessEnvironment environment;
            const std::string systemDirectory =
                environment.SystemDirectory().value_or(std::string("/var/lib/tavrinel"));
            FlockNamedMutexProbe agentLock(
                EnvironmentOr("TAVRINEL_LOCK_DIR", systemDirectory.c_str()));
            SystemClock clock;
            const GlobalPaths paths =
                MakeGlobalPaths(environment.ProgramDirectory(), systemDirectory);
            return RunStatusCommand({paths.studyDatabase, agentLock, clock}, line.json, std::cout,
                                    std::cerr);
        }
        case RunMode::Headless:
        case RunMode::SaveLogin:
            break;
    }

    // Before any thread exists: the stop signals wait in a queue for the headless loop, and a
    // peer closing a socket never ends the process.
    LinuxStopSignal stopSignal;
    std::signal(SIGPIPE, SIG_IGN);
    // A full disk or a file size limit fails the write (logged, retried) instead of ending the
    // agent.
    std::signal(SIGXFSZ, SIG_IGN);

    LoginRequest login;
    if (line.mode == RunMode::SaveLogin) {
        login.userName = line.userName;
        login.userType = line.userType;
        login.operatorType = line.operatorType;
        login.password = ReadPassword();
    }

    LinuxProcessEnvironment environment;
    if (line.mode == RunMode::Windows) UseDesktopUserFolderIfNeeded(environment);
    const std::string systemDirectory =
        environment.SystemDirectory().value_or(std::string("/var/lib/tavrinel"));
    IniRegistryStore registry(systemDirectory + "/" + kRegistryFileName);
    FileLanguageResourceLoader languages(environment.ProgramDirectory());
    // The lock sits beside the databases it protects, where only the agent's user can write.
    const std::string lockDirectory = EnvironmentOr("TAVRINEL_LOCK_DIR", systemDirectory.c_str());
    FlockNamedMutexFactory mutexes(lockDirectory);
    StderrMessageBox box;

    SaveLoginRunner saveLogin(login, box, TransportOptionsFromEnvironment());
    SystemdServiceNotifier notifier;
    HeadlessRunner headless(
        [&notifier](AgentContext& context, MessageBox& pipelineBox) {
            return MakeAgentPipeline(context, pipelineBox, notifier);
        },
        stopSignal, box, notifier);
    // The arguments as given, before the window toolkit takes its own out of argv.
    PosixProcessLauncher launcher;
    ProgramRestart restart(launcher, RunningExecutablePath(),
                           std::vector<std::string>(argv + 1, argv + argc));
    // Beside the lock: one window program per system folder.
    WindowRunner windows(argc, argv, stopSignal, registry, restart,
                         lockDirectory + "/TavrinelEx.window");
    MainWindowRunner* runner = &windows;
    if (line.mode == RunMode::SaveLogin) runner = &saveLogin;
    if (line.mode == RunMode::Headless) runner = &headless;
    CTavrinelApp app({environment, registry, languages, mutexes, box, *runner});
    app.SetTakeWhatFoldersHold(line.takeFolderContents);
    const int code = app.Run();
    if (!app.startFailure().empty()) {
        std::fprintf(stderr, "TavrinelEx: %s\n%s", app.startFailure().c_str(),
                     StartFailureHint(code).c_str());
    }
    // A desktop user sees no standard error: a windowed start that cannot go on says why.
    if (line.mode == RunMode::Windows && HasDisplay(std::getenv)) {
        const std::string text = StartFailureBoxText(code, app.startFailure());
        if (!text.empty()) ShowStartFailureBox(argc, argv, text);
    }
    // The run has ended in order and released its lock: the new one may take it.
    if (restart.Asked() && !restart.StartIfAsked()) {
        std::fputs("TavrinelEx: the program could not be started again; start it by hand\n",
                   stderr);
    }
    return code;
}
