#pragma once

// Runs the real TavrinelEx as a child process against an in-process cloud emulator on loopback,
// in a sandbox of its own: program folder, machine folder, lock folder and watched folder.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "CloudSim.h"
#include "support/ChildProcess.h"
#include "support/FileBytes.h"
#include "support/TempDir.h"
#include "tavrinel/config/IniFile.h"

namespace tavrinel::testing {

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

    void WriteDefaultInfo() { WriteDefaultInfo(m_cloud->BaseUrl(false)); }
    // Addresses of another server, `base` as scheme://host:port.
    void WriteDefaultInfo(const std::string& base) {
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
        std::map<std::string, std::string> environment = {
            {"TAVRINEL_SYSTEM_DIR", SystemDir().string()},
            {"TAVRINEL_PROGRAM_DIR", ProgramDir().string() + "/"},
            {"TAVRINEL_LOCK_DIR", Root().string()},
            {"XDG_CONFIG_HOME", (Root() / "xdg").string()}};
        for (const auto& [name, value] : extraEnvironment) environment[name] = value;
        return environment;
    }
    // More variables for the agents started from now on; they win over the sandbox's own.
    std::map<std::string, std::string> extraEnvironment;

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

// Resident memory (VmRSS) of a process in KiB, 0 when it cannot be read.
inline long ResidentKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            long kib = 0;
            status >> kib;
            return kib;
        }
        status.ignore(1 << 20, '\n');
    }
    return 0;
}

}  // namespace tavrinel::testing
