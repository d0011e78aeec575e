#pragma once

// A run of the window program in one process: program, machine and watched folders in a temp
// folder, the cloud emulator with the user "alice" / "secret1" on loopback, and the agent's
// context pointing at it, with the services of the window program. Link cloudsim_core and
// tavrinel_ui_main.

#include <filesystem>
#include <memory>
#include <string>

#include "CloudSim.h"
#include "shared/kit/QtPlatform.h"
#include "support/FakeNetworkDriveMounter.h"
#include "support/FakeProcessLauncher.h"
#include "support/FakeServiceControl.h"
#include "support/ScriptedFilePicker.h"
#include "support/ScriptedMessageBox.h"
#include "support/TempDir.h"
#include "tavrinel/config/IniFile.h"
#include "tavrinel/core/AgentContext.h"
#include "tavrinel/platform/linux/LinuxPlatform.h"
#include "tavrinel/platform/linux/XdgAutostartEntry.h"
#include "tavrinel/ui/main/WindowProgram.h"

namespace tavrinel::testing {

class WindowSandbox {
public:
    // `resources`: the language resources of the windows (English is language code 1).
    explicit WindowSandbox(LanguageResources resources) {
        for (const std::filesystem::path& folder : {Program() / "Logs", Watch(), Staging()}) {
            std::filesystem::create_directories(folder);
        }
        cloudsim::Options options;
        options.dataDir = (m_root.path() / "cloud").string();
        options.users["alice"] = "secret1";
        options.log = [](const std::string&) {};
        m_cloud = std::make_unique<cloudsim::CloudSim>(options);
        m_cloudStarted = m_cloud->Start(m_cloudError);
        DefaultServerAddresses addresses;
        addresses.webLoginUrl = m_cloud->BaseUrl(false) + "/webLogin";
        m_context = std::make_unique<AgentContext>(
            MakeGlobalPaths(Program().string() + "/", (m_root.path() / "system").string()), 1,
            std::make_unique<LanguageResources>(std::move(resources)), addresses);
        std::filesystem::create_directories(ConfigFile().parent_path());
    }

    std::filesystem::path Root() const { return m_root.path(); }
    std::filesystem::path Program() const { return m_root.path() / "program"; }
    std::filesystem::path Watch() const { return m_root.path() / "watch"; }
    // Files are written here, then moved into the watched folder whole.
    std::filesystem::path Staging() const { return m_root.path() / "staging"; }
    std::filesystem::path ConfigFile() const {
        return std::filesystem::path(m_context->Paths().configDirectory) / "config.ini";
    }
    cloudsim::CloudSim& Cloud() { return *m_cloud; }
    bool CloudStarted() const { return m_cloudStarted; }
    const std::string& CloudError() const { return m_cloudError; }
    AgentContext& Context() { return *m_context; }

    // The window program's services: scripted boxes and pickers, recorded programs, services
    // and drives, the real clock and queued calls. `tray`: whether the desktop has a tray.
    WindowProgramServices ProgramServices(bool tray, std::function<void(int)> ended) {
        return {box,
                picker,
                dispatcher,
                clock,
                nullptr,
                launcher,
                services,
                mounter,
                autostart,
                registry,
                "/opt/tavrinel/TavrinelEx",
                "xdg-open",
                tray,
                std::move(ended)};
    }

    // Watching the watched folder, no automatic start entry.
    void WatchTheFolder() {
        IniFile ini(ConfigFile().string());
        ini.WriteString("SysConfig", "isWatchDirectory", "1");
        ini.WriteString("SysConfig", "WatchDirPathOne", Watch().string());
        ini.WriteString("Login", "isAutoOpenApp", "0");
    }

    ScriptedMessageBox box;
    ScriptedFilePicker picker;
    kit::QtUiDispatcher dispatcher;
    SystemClock clock;
    FakeProcessLauncher launcher;
    FakeServiceControl services;
    FakeNetworkDriveMounter mounter;

private:
    TempDir m_root;
    std::unique_ptr<cloudsim::CloudSim> m_cloud;
    bool m_cloudStarted = false;
    std::string m_cloudError;
    std::unique_ptr<AgentContext> m_context;

public:
    XdgAutostartEntry autostart{(m_root.path() / "autostart").string()};
    IniRegistryStore registry{(m_root.path() / "registry.ini").string()};
};

}  // namespace tavrinel::testing
