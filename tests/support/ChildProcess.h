/*
 * Starts a program with a chosen environment, stdin text and output files, then follows it by
 * polling. The constructor does the spawning, and Started tells whether it worked. Running,
 * Signal, Wait and the destructor go through Reap, which collects the exit status once and keeps
 * it in m_status, so later calls answer from there. Output goes to files rather than pipes, so the
 * child cannot block on a full output pipe and its output can be read while it runs.
 */
#pragma once

// A child process for end-to-end tests (the real programs with an environment of their own), and
// a wait for a condition with a deadline.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/FileBytes.h"

extern char** environ;

namespace tavrinel::testing {

// Polls `condition` until it holds or `timeout` has passed.
inline bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        // The condition is tested before the clock, so it is tried at least once even with a zero
        // timeout, and once more after the last sleep.
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// One child process; killed at scope end if it still runs.
class ChildProcess {
public:
    ChildProcess(const std::vector<std::string>& argv,
                 const std::map<std::string, std::string>& env, const std::string& stdinText,
                 const std::filesystem::path& stdoutFile, const std::filesystem::path& stderrFile)
        : m_stdout(stdoutFile), m_stderr(stderrFile) {
        std::vector<std::string> environment;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string text = *entry;
            // An inherited entry is dropped when env names it too, so "HOME=/root" gives way to
            // the HOME in env instead of appearing twice.
            if (env.count(text.substr(0, text.find('='))) == 0) environment.push_back(text);
        }
        for (const auto& [name, value] : env) environment.push_back(name + "=" + value);
        std::vector<char*> envp;
        // These pointers refer into the strings of environment, so it must be complete by now: a
        // later push_back could move the strings and leave them dangling.
        for (auto& text : environment) envp.push_back(text.data());
        envp.push_back(nullptr);
        std::vector<std::string> args = argv;
        std::vector<char*> argp;
        for (auto& text : args) argp.push_back(text.data());
        argp.push_back(nullptr);

        int input[2];
        if (pipe(input) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
        // The child must not keep the write end, or its stdin would never reach end of file after
        // the parent closes its own copy.
        posix_spawn_file_actions_addclose(&actions, input[1]);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, stdoutFile.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderrFile.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (posix_spawn(&m_pid, argp[0], &actions, nullptr, argp.data(), envp.data()) != 0) {
            m_pid = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        close(input[0]);
        if (!stdinText.empty()) {
            [[maybe_unused]] const ssize_t written =
                write(input[1], stdinText.data(), stdinText.size());
        }
        close(input[1]);
    }
    ~ChildProcess() {
        if (Running()) {
            kill(m_pid, SIGKILL);
            Wait(std::chrono::seconds(10));
        }
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Started() const { return m_pid > 0; }
    pid_t Pid() const { return m_pid; }
    bool Running() {
        Reap(false);
        return m_pid > 0 && !m_status;
    }
    void Signal(int signal) {
        if (Running()) kill(m_pid, signal);
    }
    // The exit code, 128 + signal when a signal ended it, nullopt when it still runs.
    std::optional<int> Wait(std::chrono::milliseconds timeout) {
        // A process that never started ends this wait at once and also yields nullopt; Started
        // tells the two cases apart.
        WaitFor([this] { return Reap(false); }, timeout);
        return m_status;
    }
    std::string Stdout() const { return ReadFile(m_stdout); }
    std::string Stderr() const { return ReadFile(m_stderr); }

private:
    bool Reap(bool block) {
        // A status can be collected only once, so a stored one ends the matter. Without a real pid
        // there is nothing to wait for, and waitpid with -1 would collect any child of the test.
        if (m_status || m_pid <= 0) return true;
        int status = 0;
        if (waitpid(m_pid, &status, block ? 0 : WNOHANG) != m_pid) return false;
        m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return true;
    }

    pid_t m_pid = -1;
    std::optional<int> m_status;
    std::filesystem::path m_stdout;
    std::filesystem::path m_stderr;
};

}  // namespace tavrinel::testing
