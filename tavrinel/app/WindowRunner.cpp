/*
 * Connects the agent to its window program on Linux: RunModal builds the platform services, hands
 * them over with the context, and turns the window program's exit code into that of the run. A
 * restart is only noted here; ProgramRestart launches it later.
 */
#include "tavrinel/app/WindowRunner.h"

#include "tavrinel/config/SystemConfig.h"
#include "tavrinel/core/AgentContext.h"
#include "tavrinel/platform/linux/CifsNetworkDriveMounter.h"
#include "tavrinel/platform/linux/PosixProcessLauncher.h"
#include "tavrinel/platform/linux/SystemctlServiceControl.h"
#include "tavrinel/platform/linux/WindowShowRequest.h"
#include "tavrinel/platform/linux/XdgAutostartEntry.h"
#include "tavrinel/ui/logic/MainWindowLogic.h"
#include "tavrinel/ui/main/WindowProgram.h"

namespace tavrinel {

// The build without windows defines the same functions with other bodies, so only one of the two
// sources can be linked in.
bool WindowsBuiltIn() {
    return true;
}

int WindowRunner::RunModal(AgentContext& context) {
    // These objects are destroyed when RunModal returns, so the window program must not use them
    // after that.
    PosixProcessLauncher launcher;
    SystemctlServiceControl services("systemctl");
    CifsNetworkDriveMounter mounter(MountBaseSetting(context.Paths().configDirectory),
                                    DefaultMountPrograms());
    XdgAutostartEntry autostart(DefaultAutostartFolder(), FolderEnvironment());
    // Bare names: found through PATH, where the desktop keeps them.
    const int code = RunWindowProgram(
        context, {m_argc, m_argv, &m_stop, launcher, services, mounter, autostart, m_registry,
                  RunningExecutablePath(), "xdg-open", m_windowSocketPath});
    // The restart code stays inside: the request is recorded and the run ends as an ordinary one.
    if (code != kWindowExitRestart) return code;
    m_restart.Ask();
    return kWindowExitOk;
}

void ShowStartFailureBox(int& argc, char** argv, const std::string& text) {
    ShowBoxBeforeAnyWindow(argc, argv, "TavrinelEx", text);
}

bool WindowRunner::ShowRunningWindow() {
    return AskRunningWindowToShow(m_windowSocketPath, 3000);
}

}  // namespace tavrinel
