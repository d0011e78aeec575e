/*
 * Starts programs through the child process helpers and finds running ones by walking the proc
 * folder. StartProgram and StartProgramIn report only whether a process was started, while
 * RunProgram waits up to the timeout and returns an error code with an exit status. FindProcesses
 * underlies both IsProcessRunning and TerminateProcesses, so the two match by the same name rule.
 * Its list is a snapshot: a process can end or start right after it was read.
 */
#include "tavrinel/platform/linux/PosixProcessLauncher.h"

#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "tavrinel/platform/linux/ChildProcess.h"

namespace tavrinel {

namespace {

std::string BaseName(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The proc folder also holds entries such as "self" and "meminfo"; only all-digit names are
// processes.
bool IsPidName(const std::string& name) {
    if (name.empty()) return false;
    for (char c : name) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

// The executable's base name of one process; empty when the process is gone or a zombie.
std::string ProcessBaseName(const std::filesystem::path& processFolder) {
    std::error_code error;
    std::string target = std::filesystem::read_symlink(processFolder / "exe", error).string();
    if (!error) {
        // A program replaced on disk while running still counts under its name.
        static const std::string kDeleted = " (deleted)";
        // The link of a replaced /opt/app reads "/opt/app (deleted)"; cutting the suffix leaves
        // "/opt/app", so the base name is "app".
        if (target.size() > kDeleted.size() &&
            target.compare(target.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0) {
            target.resize(target.size() - kDeleted.size());
        }
        return BaseName(target);
    }
    // Other failures, such as a process that ended meanwhile, give an empty name, which cannot
    // equal the non-empty name searched for.
    if (error != std::errc::permission_denied) return {};
    std::ifstream in(processFolder / "cmdline", std::ios::binary);
    std::string firstArgument;
    // cmdline separates arguments with NUL bytes, so the first piece is argv[0]; an empty or
    // unopened file leaves the name empty.
    std::getline(in, firstArgument, '\0');
    return BaseName(firstArgument);
}

}  // namespace

PosixProcessLauncher::PosixProcessLauncher(std::string procRoot,
                                           std::chrono::milliseconds runTimeout)
    : m_procRoot(std::move(procRoot)), m_runTimeout(runTimeout) {}

bool PosixProcessLauncher::StartProgram(const std::string& programPath,
                                        const std::vector<std::string>& arguments, bool hidden) {
    if (programPath.empty()) return false;
    return linux_platform::SpawnDetached(programPath, arguments, hidden) > 0;
}

bool PosixProcessLauncher::StartProgramIn(const std::string& programPath,
                                          const std::vector<std::string>& arguments,
                                          const std::string& workingDirectory) {
    if (programPath.empty()) return false;
    return linux_platform::SpawnDetached(programPath, arguments, false, workingDirectory) > 0;
}

ProgramRun PosixProcessLauncher::RunProgram(const std::string& programPath,
                                            const std::vector<std::string>& arguments) {
    if (programPath.empty()) return {ENOENT, -1};
    const linux_platform::ChildResult child =
        linux_platform::RunChildQuietly(programPath, arguments, m_runTimeout);
    // Still running: an opener that keeps the browser it started in its foreground took the
    // URL; the caller is not held until the browser closes.
    if (child.timedOut) return {0, 0};
    // The first value is 0 once the child has started, whatever its exit status; otherwise it is
    // the spawn error.
    return {child.started ? 0 : child.spawnError, child.exitStatus};
}

std::vector<int> PosixProcessLauncher::FindProcesses(const std::string& baseName) const {
    std::vector<int> pids;
    if (baseName.empty()) return pids;
    std::error_code error;
    std::filesystem::directory_iterator it(m_procRoot, error);
    // An unreadable proc folder counts as no process found, so IsProcessRunning then answers
    // false.
    if (error) return pids;
    for (const auto& entry : it) {
        const std::string name = entry.path().filename().string();
        if (!IsPidName(name)) continue;
        if (ProcessBaseName(entry.path()) == baseName) {
            pids.push_back(static_cast<int>(std::strtol(name.c_str(), nullptr, 10)));
        }
    }
    return pids;
}

bool PosixProcessLauncher::IsProcessRunning(const std::string& baseName) {
    return !FindProcesses(baseName).empty();
}

int PosixProcessLauncher::TerminateProcesses(const std::string& baseName) {
    int asked = 0;
    const int self = static_cast<int>(::getpid());
    for (int pid : FindProcesses(baseName)) {
        // The calling program may itself run under this base name and must not stop itself.
        if (pid == self) continue;
        // Counts signals sent, not processes ended: SIGTERM can be handled or ignored, and a pid
        // that is already gone is not counted.
        if (::kill(pid, SIGTERM) == 0) ++asked;
    }
    return asked;
}

std::string RunningExecutablePath() {
    std::error_code error;
    const auto target = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : target.string();
}

}  // namespace tavrinel
