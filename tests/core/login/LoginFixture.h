/*
 * Puts a real LoginController between test doubles and a cloud emulator, so that a test can drive
 * a login and then look at its traces. The constructor prepares settings that point at the
 * emulator, Make builds the controller on them, and the fixture itself serves as its view. What
 * the controller asks of the view ends up in vectors, what it saves in config.ini. The free
 * functions build emulator faults for the failure paths.
 */
#pragma once

#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cloud/CloudTestSupport.h"
#include "support/FakeProcessLauncher.h"
#include "support/FakeServiceControl.h"
#include "support/ManualBackgroundWork.h"
#include "support/ScriptedMessageBox.h"
#include "tavrinel/core/login/LoginController.h"

namespace tavrinel::testing {

// The login window's logic against the emulator: settings in a temp configuration folder that
// point at it, a recording view, scripted boxes, services and processes.
class LoginFixture : public CloudFixtureBase, public LoginView {
public:
    explicit LoginFixture(const std::function<void(cloudsim::Options&)>& adjust = {})
        : CloudFixtureBase(false, adjust), config(&log) {
        // The order matters: folders are set and created before loadSettings, and the emulator's
        // addresses come last so that loading cannot replace them.
        config.setInstallPaths(programDir, dir.dir() + "system");
        config.setConfigPaths(dir.dir() + "config");
        std::filesystem::create_directories(dir.path() / "config");
        config.loadSettings();
        config.resetWebLoginURL(LoginUrl());
        config.resetVersionManageURL(Url("/version"));
    }

    LoginController& Make(int languageCode, ProgramVersion running = {6, 0, 0, 0}) {
        // Built first because the controller is handed a reference to it. A further Make replaces
        // both objects, so a reference returned earlier is then dead.
        upgrade = std::make_unique<UpgradeHandOver>(processes, services, programDir + "Quillsen",
                                                    programDir, languageCode);
        controller = std::make_unique<LoginController>(
            LoginServices{*context, log, box, background, *upgrade, languageCode, running}, config,
            session, *this);
        return *controller;
    }

    static LoginForm GoodForm() { return LoginForm{"alice", "secret", 1, 0, true, true}; }

    // The lines of config.ini.
    std::set<std::string> ConfigLines() const {
        // A set drops order and repeats, so tests can ask for whole lines; a missing file gives an
        // empty set.
        std::ifstream in(config.configFilePath());
        std::set<std::string> lines;
        for (std::string line; std::getline(in, line);) {
            // getline leaves the '\r' of a CRLF ending: "a=1\r" is stored as "a=1".
            if (!line.empty() && line.back() == '\r') line.pop_back();
            lines.insert(line);
        }
        return lines;
    }
    // What a fresh start reads back.
    CSystemConfig Reloaded() const {
        CSystemConfig fresh;
        fresh.setInstallPaths(programDir, dir.dir() + "system");
        fresh.setConfigPaths(dir.dir() + "config");
        fresh.loadSettings();
        return fresh;
    }

    // LoginView
    void FocusControl(int controlId) override { focus.push_back(controlId); }
    void SetLoginRunning(bool running) override { runningStates.push_back(running); }
    void CloseWith(int result) override { closes.push_back(result); }
    int RunVersionWindow(const CVersionResponseData& reply) override {
        // Returns at once with the answer the test put in versionChoice beforehand; without one
        // the upgrade is declined.
        versionsShown.push_back(reply.version);
        return versionChoice;
    }

    CSystemConfig config;
    SessionValues session;
    ScriptedMessageBox box;
    ManualBackgroundWork background;
    FakeProcessLauncher processes;
    FakeServiceControl services;
    // Both pointers stand after the doubles they refer to: members are destroyed in reverse order,
    // so the controller goes first, then the hand-over, then the doubles.
    std::unique_ptr<UpgradeHandOver> upgrade;
    std::unique_ptr<LoginController> controller;

    std::vector<int> focus;
    std::vector<bool> runningStates;
    std::vector<int> closes;
    std::vector<std::string> versionsShown;
    int versionChoice = kVersionDecline;
};

inline cloudsim::Fault StatusFault(int status) {
    cloudsim::Fault fault;
    fault.httpStatus = status;
    return fault;
}

inline cloudsim::Fault RefuseFault(const std::string& message) {
    cloudsim::Fault fault;
    fault.refuse = true;
    fault.refuseMessage = message;
    return fault;
}

inline cloudsim::Fault BodyFault(const std::string& body) {
    cloudsim::Fault fault;
    fault.replaceBody = true;
    fault.body = body;
    return fault;
}

}  // namespace tavrinel::testing
