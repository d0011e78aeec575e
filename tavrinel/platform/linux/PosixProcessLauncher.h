#pragma once

#include <chrono>

#include "tavrinel/platform/ProcessLauncher.h"
#include "tavrinel/platform/linux/ChildProcess.h"

namespace tavrinel {

// Programs started with posix_spawnp (a bare name through PATH); processes found by the base name
// of /proc/<pid>/exe (for a process of another user, whose link cannot be read, the base name of
// its first argument).
class PosixProcessLauncher final : public ProcessLauncher {
public:
    // procRoot: the proc file system ("/proc"); tests give a folder of their own. RunProgram
    // waits at most `runTimeout`.
    explicit PosixProcessLauncher(
        std::string procRoot = "/proc",
        std::chrono::milliseconds runTimeout = linux_platform::kChildTimeout);

    bool StartProgram(const std::string& programPath, const std::vector<std::string>& arguments,
                      bool hidden) override;
    bool StartProgramIn(const std::string& programPath, const std::vector<std::string>& arguments,
                        const std::string& workingDirectory) override;
    ProgramRun RunProgram(const std::string& programPath,
                          const std::vector<std::string>& arguments) override;
    bool IsProcessRunning(const std::string& baseName) override;
    int TerminateProcesses(const std::string& baseName) override;

    // The pids of the processes of this base name.
    std::vector<int> FindProcesses(const std::string& baseName) const;

private:
    std::string m_procRoot;
    std::chrono::milliseconds m_runTimeout;
};

// The full path of the running executable (the target of /proc/self/exe); empty when unknown.
std::string RunningExecutablePath();

}  // namespace tavrinel
