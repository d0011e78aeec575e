#include "tavrinel/app/WindowRunner.h"

#include "tavrinel/platform/linux/CifsNetworkDriveMounter.h"
#include "tavrinel/platform/linux/PosixProcessLauncher.h"
#include "tavrinel/platform/linux/SystemctlServiceControl.h"
#include "tavrinel/platform/linux/XdgAutostartEntry.h"
#include "tavrinel/ui/main/WindowProgram.h"

namespace tavrinel {

int WindowRunner::RunModal(AgentContext& context) {
    PosixProcessLauncher launcher;
    SystemctlServiceControl services("systemctl");
    CifsNetworkDriveMounter mounter(DefaultMountBase(), DefaultMountPrograms());
    XdgAutostartEntry autostart(DefaultAutostartFolder());
    return RunWindowProgram(context, {m_argc, m_argv, &m_stop, launcher, services, mounter,
                                      autostart, m_registry, RunningExecutablePath(), "xdg-open"});
}

}  // namespace tavrinel
