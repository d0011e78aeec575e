#pragma once

#include <string>

#include "tavrinel/app/ProgramRestart.h"
#include "tavrinel/core/TavrinelApp.h"

namespace tavrinel {

class StopSignal;

// False in a build without windows (TAVRINEL_UI=OFF), whose runner only says so.
bool WindowsBuiltIn();

// Shows `text` in a box on the desktop and waits for it to be closed, when there is a desktop
// to show it on (not the offscreen or minimal platform); nothing otherwise, nor without windows.
void ShowStartFailureBox(int& argc, char** argv, const std::string& text);

// The program with its windows, on the Linux platform services.
// Exit codes: 0 closed in order, 1 the start failed, 2 the login window was closed. A close for
// a setting that needs a new start ends with 0 and asks `restart`, which the caller carries out
// once the start-up has let go of the single-instance lock.
class WindowRunner final : public MainWindowRunner {
public:
    // `windowSocketPath`: where the window program listens for a second windowed start, which
    // asks it there to show its window.
    WindowRunner(int& argc, char** argv, StopSignal& stop, RegistryStore& registry,
                 ProgramRestart& restart, std::string windowSocketPath)
        : m_argc(argc),
          m_argv(argv),
          m_stop(stop),
          m_registry(registry),
          m_restart(restart),
          m_windowSocketPath(std::move(windowSocketPath)) {}
    int RunModal(AgentContext& context) override;
    bool ShowRunningWindow() override;

private:
    int& m_argc;
    char** m_argv;
    StopSignal& m_stop;
    RegistryStore& m_registry;
    ProgramRestart& m_restart;
    std::string m_windowSocketPath;
};

}  // namespace tavrinel
