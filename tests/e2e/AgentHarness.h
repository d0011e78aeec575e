#pragma once

// Runs the real TavrinelEx as a child process against an in-process cloud emulator on loopback,
// in a sandbox of its own: program folder, machine folder, lock folder and watched folder.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CloudSim.h"
#include "support/FileBytes.h"
#include "support/TempDir.h"
#include "tavrinel/config/IniFile.h"

extern char** environ;

namespace tavrinel::testing {

// Polls `condition` until it holds or `timeout` has passed.
inline bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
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
            if (env.count(text.substr(0, text.find('='))) == 0) environment.push_back(text);
        }
        for (const auto& [name, value] : env) environment.push_back(name + "=" + value);
        std::vector<char*> envp;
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
        WaitFor([this] { return Reap(false); }, timeout);
        return m_status;
    }
    std::string Stdout() const { return ReadFile(m_stdout); }
    std::string Stderr() const { return ReadFile(m_stderr); }

private:
    bool Reap(bool block) {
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

// The agent's folders, the emulator with the user "alice" / "secret1", and helpers to run the
// agent and read what it left.
class AgentSandbox {
public:
    static constexpr const char* kUser = "alice";
    static constexpr const char* kPassword = "secret1";

    AgentSandbox() {
        namespace fs = std::filesystem;
        fs::create_directories(ProgramDir() / "Logs");
        fs::create_directories(ProgramDir() / "xmlManage");
        fs::create_directories(SystemDir());
        fs::create_directories(WatchDir());
        for (const char* name : {"EnglishRes.lang", "ChineseRes.lang"}) {
            fs::copy_file(fs::path(TAVRINEL_BIN_DIR) / name, ProgramDir() / name);
        }
        m_cloudOptions.dataDir = (m_root.path() / "cloud").string();
        m_cloudOptions.users[kUser] = kPassword;
        m_cloudOptions.log = [](const std::string&) {};
        m_cloud = std::make_unique<cloudsim::CloudSim>(m_cloudOptions);
        std::string error;
        m_cloudStarted = m_cloud->Start(error);
        WriteDefaultInfo();
        SetLanguage(1);
    }

    std::filesystem::path Root() const { return m_root.path(); }
    std::filesystem::path ProgramDir() const { return m_root.path() / "program"; }
    std::filesystem::path SystemDir() const { return m_root.path() / "system"; }
    std::filesystem::path ConfigDir() const {
        return SystemDir() / ".nembrook_Institutionconfig_data";
    }
    std::filesystem::path ConfigFile() const { return ConfigDir() / "config.ini"; }
    std::filesystem::path WatchDir() const { return m_root.path() / "watch"; }
    std::filesystem::path LogFile() const { return ProgramDir() / "Logs" / "Tavrinel.log"; }
    cloudsim::CloudSim& Cloud() { return *m_cloud; }
    // The server goes down: the emulator stops; what it held so far is kept for EarlierFiles.
    void StopCloud() {
        const auto held = m_cloud->Files();
        m_earlierFiles.insert(m_earlierFiles.end(), held.begin(), held.end());
        m_cloud->Stop();
    }
    // The server comes back on the same address, without the sessions it had.
    bool RestartCloud() {
        m_cloudOptions.port = m_cloud->port();
        m_cloud = std::make_unique<cloudsim::CloudSim>(m_cloudOptions);
        std::string error;
        return m_cloud->Start(error);
    }
    // Files the emulator held before it was stopped.
    const std::vector<cloudsim::StoredFile>& EarlierFiles() const { return m_earlierFiles; }
    bool CloudStarted() const { return m_cloudStarted; }
    std::string LoginUrl() const { return m_cloud->BaseUrl(false) + "/webLogin"; }

    void WriteDefaultInfo() {
        const std::string base = m_cloud->BaseUrl(false);
        std::ofstream(ProgramDir() / "xmlManage" / "DefaultInfo.xml")
            << "<DefaultInfo><CityList Selected=\"Test\"><Server City=\"Test\">"
            << "<WebLoginURL>" << base << "/webLogin</WebLoginURL>"
            << "<RegisterURL>" << base << "/register</RegisterURL>"
            << "<RetrievalPWDURL>" << base << "/retrievePassword</RetrievalPWDURL>"
            << "<VersionManageURL>" << base << "/version</VersionManageURL>"
            << "</Server></CityList></DefaultInfo>\n";
    }
    void RemoveDefaultInfo() {
        std::filesystem::remove(ProgramDir() / "xmlManage" / "DefaultInfo.xml");
    }

    void SetLanguage(int code) {
        std::ofstream(SystemDir() / "registry.ini")
            << "[SOFTWARE\\com_ostrevan\\Tavrinel]\nLANGUAGE=" << code << "\n";
    }

    // Keys written into config.ini before the agent starts ([section] key=value).
    void SetConfig(const std::string& section, const std::string& key, const std::string& value) {
        std::filesystem::create_directories(ConfigDir());
        IniFile file(ConfigFile().string());
        file.WriteString(section, key, value);
    }
    std::string ConfigValue(const std::string& section, const std::string& key,
                            const std::string& fallback = "<missing>") const {
        return IniDocument(ReadFile(ConfigFile())).GetString(section, key, fallback);
    }

    std::map<std::string, std::string> Environment() const {
        return {{"TAVRINEL_SYSTEM_DIR", SystemDir().string()},
                {"TAVRINEL_PROGRAM_DIR", ProgramDir().string() + "/"},
                {"TAVRINEL_LOCK_DIR", Root().string()},
                {"XDG_CONFIG_HOME", (Root() / "xdg").string()}};
    }

    std::unique_ptr<ChildProcess> Start(const std::vector<std::string>& args,
                                        const std::string& stdinText = {}) {
        std::vector<std::string> argv{std::string(TAVRINEL_BIN_DIR) + "/TavrinelEx"};
        argv.insert(argv.end(), args.begin(), args.end());
        const std::string tag = std::to_string(++m_runs);
        return std::make_unique<ChildProcess>(argv, Environment(), stdinText,
                                              Root() / ("out" + tag + ".txt"),
                                              Root() / ("err" + tag + ".txt"));
    }

    struct Outcome {
        std::optional<int> exitCode;
        std::string out;
        std::string err;
    };
    // Runs to the end (at most `timeout`).
    Outcome Run(const std::vector<std::string>& args, const std::string& stdinText = {},
                std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        auto child = Start(args, stdinText);
        Outcome outcome;
        outcome.exitCode = child->Wait(timeout);
        outcome.out = child->Stdout();
        outcome.err = child->Stderr();
        return outcome;
    }

    Outcome SaveLogin(const std::string& password = kPassword) {
        return Run({"--save-login", kUser, "--user-type", "1", "--operator-type", "3"},
                   password + "\n");
    }

private:
    TempDir m_root;
    cloudsim::Options m_cloudOptions;
    std::unique_ptr<cloudsim::CloudSim> m_cloud;
    std::vector<cloudsim::StoredFile> m_earlierFiles;
    bool m_cloudStarted = false;
    int m_runs = 0;
};

}  // namespace tavrinel::testing
