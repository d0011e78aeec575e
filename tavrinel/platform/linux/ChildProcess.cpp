/*
 * Starts child processes through posix_spawnp and looks up executables in folders. RunChild
 * collects output through a pipe and kills the child's process group when time runs out;
 * RunChildQuietly discards output and leaves a late child running; SpawnDetached returns once the
 * child has started in its own session. Started children are reaped by waitpid, on the calling
 * thread or a detached one, so they don't stay behind as zombies. Between the helpers -2 means the
 * deadline passed; callers see -1 with timedOut set instead.
 */
#include "tavrinel/platform/linux/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

extern char** environ;

namespace tavrinel::linux_platform {

namespace {

// The pointers lead into `program` and `arguments`, so both must stay alive and unchanged until
// the spawn call returns. The two extra places are for the program name and the closing null: "ls"
// with {"-l"} gives "ls", "-l", null.
std::vector<char*> MakeArgv(const std::string& program, const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    return argv;
}

// Default handlers, empty mask, optionally a new session or a process group of its own.
class SpawnAttributes {
public:
    explicit SpawnAttributes(bool newSession, bool newGroup = false) {
        posix_spawnattr_init(&m_attributes);
        // Ignored signals and the signal mask survive an exec, so without both resets the child
        // would inherit whatever this process ignores or blocks.
        sigset_t all;
        sigfillset(&all);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigdefault(&m_attributes, &all);
        posix_spawnattr_setsigmask(&m_attributes, &none);
        short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
        if (newSession) flags |= POSIX_SPAWN_SETSID;
        if (newGroup) {
            flags |= POSIX_SPAWN_SETPGROUP;
            // Group 0 makes the child's own pid its group id, which is what lets RunChild signal
            // the whole group through the negated pid.
            posix_spawnattr_setpgroup(&m_attributes, 0);
        }
        posix_spawnattr_setflags(&m_attributes, flags);
    }
    ~SpawnAttributes() { posix_spawnattr_destroy(&m_attributes); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    const posix_spawnattr_t* get() const { return &m_attributes; }

private:
    posix_spawnattr_t m_attributes;
};

// The child carries the actions out in the order they were added, so descriptors 0 to 2 must be
// set up before CloseOthers closes the pipe descriptors they are copied from.
class FileActions {
public:
    FileActions() { posix_spawn_file_actions_init(&m_actions); }
    ~FileActions() { posix_spawn_file_actions_destroy(&m_actions); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;

    void OpenNull(int fd, int mode) {
        posix_spawn_file_actions_addopen(&m_actions, fd, "/dev/null", mode, 0);
    }
    void Dup(int from, int to) { posix_spawn_file_actions_adddup2(&m_actions, from, to); }
    // Everything above standard error is closed in the child.
    void CloseOthers() { posix_spawn_file_actions_addclosefrom_np(&m_actions, 3); }
    // The child's working folder (the path is copied).
    void ChangeDirectory(const std::string& folder) {
        posix_spawn_file_actions_addchdir_np(&m_actions, folder.c_str());
    }
    const posix_spawn_file_actions_t* get() const { return &m_actions; }

private:
    posix_spawn_file_actions_t m_actions;
};

// Blocks without a limit. A signal that interrupts the wait only restarts it; -1 stands for a
// child ended by a signal or a failed wait.
int WaitForExit(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Reads the child's output until it closes the pipe or `deadline` passes; false on the deadline.
bool ReadOutput(int fd, std::string& output, std::chrono::steady_clock::time_point deadline) {
    char buffer[4096];
    for (;;) {
        // The time left is worked out anew each round, so a child that keeps writing cannot push
        // the deadline back. Less than a whole millisecond counts as passed.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd ready{fd, POLLIN, 0};
        const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
        if (polled < 0 && errno == EINTR) continue;
        if (polled == 0) return false;
        if (polled < 0) return true;
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        // Zero bytes means every write end is closed, which is why RunChild closes its own copy
        // before reading. A grandchild that inherited the pipe keeps it open even after the child
        // has ended.
        if (got <= 0) return true;
        // Output past the limit is still read but dropped, so the child never stalls on a full
        // pipe: with 100 bytes of room, a read of 4096 adds 100 and the next adds none.
        const std::size_t room = kMaxChildOutput - output.size();
        output.append(buffer, std::min(room, static_cast<std::size_t>(got)));
    }
}

// Waits for the child's end until `deadline`; -2 when it still runs then.
int WaitForExitUntil(pid_t pid, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (done < 0 && errno != EINTR) return -1;
        // Checked after waitpid, so a child that has already ended yields its exit code even when
        // the deadline is past.
        if (std::chrono::steady_clock::now() >= deadline) return -2;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Standard input from /dev/null, output and error too when hidden; a non-empty
// `workingDirectory` is the child's working folder. The posix_spawnp result.
int SpawnWithNullInput(const std::string& program, const std::vector<std::string>& arguments,
                       bool hidden, bool newSession, pid_t& pid,
                       const std::string& workingDirectory = {}) {
    FileActions actions;
    if (!workingDirectory.empty()) actions.ChangeDirectory(workingDirectory);
    actions.OpenNull(0, O_RDONLY);
    if (hidden) {
        actions.OpenNull(1, O_WRONLY);
        actions.OpenNull(2, O_WRONLY);
    }
    actions.CloseOthers();
    SpawnAttributes attributes(newSession);
    std::vector<char*> argv = MakeArgv(program, arguments);
    // posix_spawnp returns the error number itself, so callers take the result and not errno.
    return ::posix_spawnp(&pid, program.c_str(), actions.get(), attributes.get(), argv.data(),
                          environ);
}

}  // namespace

ChildResult RunChild(const std::string& program, const std::vector<std::string>& arguments,
                     const std::optional<std::vector<std::string>>& environment,
                     std::chrono::milliseconds timeout) {
    ChildResult result;
    int pipeFds[2];
    // Close-on-exec keeps both ends out of programs that other threads start meanwhile; the copies
    // made on 1 and 2 do not carry the flag, so the child keeps those.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        result.spawnError = errno;
        return result;
    }

    FileActions actions;
    actions.OpenNull(0, O_RDONLY);
    actions.Dup(pipeFds[1], 1);
    actions.Dup(pipeFds[1], 2);
    actions.CloseOthers();
    // A group of its own, so that a time-out also ends what the child started.
    SpawnAttributes attributes(false, true);

    std::vector<char*> envp;
    // No environment means this process's own is inherited, while an empty list gives the child an
    // empty one.
    if (environment) {
        for (const std::string& entry : *environment)
            envp.push_back(const_cast<char*>(entry.c_str()));
        envp.push_back(nullptr);
    }
    std::vector<char*> argv = MakeArgv(program, arguments);
    pid_t pid = -1;
    const int spawned = ::posix_spawnp(&pid, program.c_str(), actions.get(), attributes.get(),
                                       argv.data(), environment ? envp.data() : environ);
    ::close(pipeFds[1]);
    if (spawned != 0) {
        ::close(pipeFds[0]);
        result.spawnError = spawned;
        return result;
    }
    result.started = true;
    // One deadline covers both reading and exiting: with a 10 s timeout, a child that closes its
    // output after 7 s has 3 s left to end.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const bool closed = ReadOutput(pipeFds[0], result.output, deadline);
    ::close(pipeFds[0]);
    result.exitStatus = closed ? WaitForExitUntil(pid, deadline) : -2;
    if (result.exitStatus == -2) {
        ::kill(-pid, SIGKILL);
        // SIGKILL cannot be caught or ignored, so this wait needs no deadline; it reaps the child.
        WaitForExit(pid);
        result.exitStatus = -1;
        result.timedOut = true;
    }
    return result;
}

ChildResult RunChildQuietly(const std::string& program, const std::vector<std::string>& arguments,
                            std::chrono::milliseconds timeout) {
    ChildResult result;
    pid_t pid = -1;
    result.spawnError = SpawnWithNullInput(program, arguments, true, false, pid);
    if (result.spawnError != 0) return result;
    result.started = true;
    result.exitStatus = WaitForExitUntil(pid, std::chrono::steady_clock::now() + timeout);
    if (result.exitStatus == -2) {
        // The late child is not killed; the thread only waits to reap it, with the pid copied
        // because this call returns first.
        std::thread([pid] { WaitForExit(pid); }).detach();
        result.exitStatus = -1;
        result.timedOut = true;
    }
    return result;
}

// Returns -1 only when the start itself fails; a program that starts and then fails still yields
// its pid.
pid_t SpawnDetached(const std::string& program, const std::vector<std::string>& arguments,
                    bool hidden, const std::string& workingDirectory) {
    pid_t pid = -1;
    if (SpawnWithNullInput(program, arguments, hidden, true, pid, workingDirectory) != 0) return -1;
    std::thread([pid] { WaitForExit(pid); }).detach();
    return pid;
}

std::string FindSystemProgram(const std::string& name) {
    for (const char* folder : {"/usr/sbin/", "/usr/bin/", "/sbin/", "/bin/"}) {
        const std::string candidate = folder + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    // A path that fails to start rather than a bare name that PATH might resolve elsewhere.
    return "/usr/sbin/" + name;
}

std::string FindOnSearchPath(const std::string& program, const std::string& searchPath) {
    if (program.empty()) return {};
    // A name with a slash is already a path and comes back unchecked.
    if (program.find('/') != std::string::npos) return program;
    std::size_t start = 0;
    // For "/a:/b" the parts start at 0 and 3; the next start, 6, is past the length 5 and ends the
    // loop. Empty parts are skipped and do not stand for the current folder.
    while (start <= searchPath.size()) {
        std::size_t end = searchPath.find(':', start);
        if (end == std::string::npos) end = searchPath.size();
        const std::string folder = searchPath.substr(start, end - start);
        if (!folder.empty()) {
            const std::string candidate = folder + "/" + program;
            if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        }
        start = end + 1;
    }
    return {};
}

// PATH goes first, then the fixed system folders, so a name found nowhere still comes back as a
// path under /usr/sbin.
std::string FindProgram(const std::string& program) {
    if (program.empty()) return program;
    const char* path = std::getenv("PATH");
    const std::string found = FindOnSearchPath(program, path ? path : "");
    return found.empty() ? FindSystemProgram(program) : found;
}

}  // namespace tavrinel::linux_platform
