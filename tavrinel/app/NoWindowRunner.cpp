// The window runner of a build without windows (TAVRINEL_UI=OFF): the agent runs headless only.
#include <cstdio>

#include "tavrinel/app/CommandLine.h"
#include "tavrinel/app/WindowRunner.h"

namespace tavrinel {

bool WindowsBuiltIn() {
    return false;
}

void ShowStartFailureBox(int&, char**, const std::string&) {}

bool WindowRunner::ShowRunningWindow() {
    return false;
}

int WindowRunner::RunModal(AgentContext&) {
    std::fputs(NoWindowsText().c_str(), stderr);
    return kExitNoWindows;
}

}  // namespace tavrinel
