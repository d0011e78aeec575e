#pragma once

// Starting other programs on Linux: posix_spawnp with an argument vector, never a shell. A
// program named with a slash is started from that path; a bare name is looked up through our
// PATH (not the child's environment), as a desktop user expects of "xdg-open". Every
// child starts with default signal handling, an empty signal mask and no descriptors of ours
// beyond 0 to 2 (so it cannot hold our lock files or sockets).

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace tavrinel::linux_platform {

struct ChildResult {
    bool started = false;
    int spawnError = 0;     // errno of the failed start
    int exitStatus = -1;    // the exit code; -1 when the child ended by a signal
    bool timedOut = false;  // killed because it ran longer than its time-out
    std::string output;     // standard output and error together, at most kMaxChildOutput bytes
};

inline constexpr std::size_t kMaxChildOutput = 64 * 1024;
// How long a system tool (mount.cifs, umount, systemctl) may run before it is killed: a share
// that does not answer must not hold its caller for ever.
inline constexpr std::chrono::milliseconds kChildTimeout{30000};

// Runs `program` (a path or a bare name) with `arguments` and waits for it to end, at most
// `timeout`; then the child and what it started (its process group) are killed. The child reads
// /dev/null. `environment` ("NAME=value" entries) replaces ours when given.
ChildResult RunChild(const std::string& program, const std::vector<std::string>& arguments,
                     const std::optional<std::vector<std::string>>& environment = std::nullopt,
                     std::chrono::milliseconds timeout = kChildTimeout);

// Runs `program` with `arguments` and waits for it to end, with standard input, output and error
// on /dev/null: a program it leaves running (a browser started by xdg-open) holds no pipe of
// ours open. `output` stays empty. After `timeout` it stops waiting without ending the child (an
// opener that keeps the browser in its foreground): `timedOut` is set, and a thread of ours
// collects its exit status later.
ChildResult RunChildQuietly(const std::string& program, const std::vector<std::string>& arguments,
                            std::chrono::milliseconds timeout = kChildTimeout);

// Starts `program` in a session of its own with our environment and does not wait for it; a
// thread of ours collects its exit status so it leaves no zombie. Hidden: standard output and
// error go to /dev/null, else they stay ours. A non-empty `workingDirectory` is the child's
// working folder. The child's pid, or -1 when it did not start.
pid_t SpawnDetached(const std::string& program, const std::vector<std::string>& arguments,
                    bool hidden, const std::string& workingDirectory = {});

// The first of /usr/sbin, /usr/bin, /sbin, /bin that holds an executable `name`; else
// "/usr/sbin/<name>", which then fails to start.
std::string FindSystemProgram(const std::string& name);

// `program` itself when it holds a "/"; else the first executable of that name on `searchPath`
// (":"-separated; empty entries, the working folder, are skipped); empty when there is none.
std::string FindOnSearchPath(const std::string& program, const std::string& searchPath);

// `program` itself when it names a path; else the first executable of that name on our PATH,
// else in the system folders (a desktop user's PATH often lacks /usr/sbin, where mount.cifs is).
std::string FindProgram(const std::string& program);

}  // namespace tavrinel::linux_platform
