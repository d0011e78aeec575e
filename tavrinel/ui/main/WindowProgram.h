#pragma once

#include <string>

namespace tavrinel {

class AgentContext;
class AutostartEntry;
class NetworkDriveMounter;
class ProcessLauncher;
class ServiceControl;
class StopSignal;

// The platform services the window program runs on; the program's entry point makes the Linux
// ones.
struct WindowProgramPlatform {
    int& argc;
    char** argv;
    StopSignal* stop;  // SIGTERM and SIGINT close the windows in order, without a question
    ProcessLauncher& launcher;
    ServiceControl& services;
    NetworkDriveMounter& mounter;
    AutostartEntry& autostart;
    std::string executablePath;  // what the automatic start runs
    std::string openerProgram;   // the desktop's URL opener ("xdg-open")
};

// Runs the windows: the main window prepares the pipeline, shows the login window, starts the
// pipeline and runs until it is closed. Returns the exit code (see --help).
int RunWindowProgram(AgentContext& context, WindowProgramPlatform platform);

}  // namespace tavrinel
