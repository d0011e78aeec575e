// The window program as a user meets it on a Linux desktop: the real TavrinelEx on an X server
// (Xvfb) with a window manager (openbox) and a tray (trayer), driven with xdotool and wmctrl
// like a mouse and a keyboard. A screenshot of each step is kept in the build folder
// (desktop-e2e/) for a person to look at.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "HeadlessHelpers.h"
#include "plenwick/ReceiverHarness.h"
#include "tavrinel/config/IniFile.h"
#include "tavrinel/platform/linux/PosixProcessLauncher.h"

namespace tavrinel::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The full path of a program found through PATH; empty when it is not installed.
std::string Which(const std::string& program) {
    std::istringstream path(std::getenv("PATH") ? std::getenv("PATH") : "");
    for (std::string folder; std::getline(path, folder, ':');) {
        const fs::path candidate = fs::path(folder) / program;
        if (!folder.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    return {};
}

// An X display with a window manager and a tray, for as long as it lives.
class Desktop {
public:
    explicit Desktop(const fs::path& folder) : m_folder(folder) {
        fs::create_directories(m_folder);
        // The server picks a free display itself and writes its number to its standard output,
        // so that tests running side by side never race for one.
        m_server = Start(
            {Which("Xvfb"), "-displayfd", "1", "-screen", "0", "1280x900x24", "-nolisten", "tcp"},
            "xvfb");
        // Generous waits: beside the other tests on a busy machine a start can take a while.
        if (!WaitFor(
                [this] { return ReadFile(m_folder / "xvfb.out").find('\n') != std::string::npos; },
                60s)) {
            m_failure = "Xvfb wrote no display number: " + ReadFile(m_folder / "xvfb.err");
            return;
        }
        const std::string number = ReadFile(m_folder / "xvfb.out");
        m_display = ":" + number.substr(0, number.find('\n'));
        m_windowManager = Start({Which("openbox"), "--sm-disable"}, "openbox");
        if (!WaitFor(
                [this] {
                    return Run({Which("wmctrl"), "-m"}).find("Openbox") != std::string::npos;
                },
                60s)) {
            m_failure = "openbox did not come up on " + m_display + ": " +
                        ReadFile(m_folder / "openbox.err");
            return;
        }
        m_tray = Start({Which("trayer"), "--edge", "bottom", "--align", "right", "--widthtype",
                        "request", "--height", "32", "--SetDockType", "true", "--transparent",
                        "false", "--tint", "0x445566"},
                       "trayer");
        m_ready = WaitFor(
            [this] {
                return !Run({Which("xdotool"), "search", "--class", "trayer"}).empty();
            },
            60s);
        if (!m_ready) {
            m_failure =
                "trayer did not come up on " + m_display + ": " + ReadFile(m_folder / "trayer.err");
        }
    }

    // Why the desktop is not ready, for the test's message.
    const std::string& Failure() const { return m_failure; }
    bool Ready() const { return m_ready; }
    const std::string& Display() const { return m_display; }

    // What a command printed, run on this display.
    std::string Run(const std::vector<std::string>& argv) {
        ChildProcess child(argv, {{"DISPLAY", m_display}}, "", m_folder / "run.out",
                           m_folder / "run.err");
        child.Wait(30s);
        return child.Stdout();
    }
    std::string Xdotool(const std::vector<std::string>& args) {
        std::vector<std::string> argv{Which("xdotool")};
        argv.insert(argv.end(), args.begin(), args.end());
        return Run(argv);
    }
    struct Window {
        std::string id;
        int x = 0, y = 0, width = 0, height = 0;
        std::string title;
    };
    // The managed windows shown now, as the window manager lists them; `docks` adds those on
    // every desktop (the tray).
    std::vector<Window> Windows(bool docks = false) {
        std::vector<Window> windows;
        std::istringstream lines(Run({Which("wmctrl"), "-l", "-G"}));
        for (std::string line; std::getline(lines, line);) {
            std::istringstream fields(line);
            Window window;
            int desktop = 0;
            std::string host;
            fields >> window.id >> desktop >> window.x >> window.y >> window.width >>
                window.height >> host;
            std::getline(fields >> std::ws, window.title);
            if (docks || desktop >= 0) windows.push_back(window);
        }
        return windows;
    }
    // The window whose title is `title`, or starts with it when `prefix`; waited for.
    std::optional<Window> WaitForWindow(const std::string& title, bool prefix = false,
                                        std::chrono::seconds timeout = 60s) {
        std::optional<Window> found;
        WaitFor(
            [&] {
                for (const Window& window : Windows()) {
                    if (prefix ? window.title.rfind(title, 0) == 0 : window.title == title) {
                        found = window;
                        return true;
                    }
                }
                return false;
            },
            timeout);
        return found;
    }
    bool WaitUntilGone(const std::string& id, std::chrono::seconds timeout = 30s) {
        return WaitFor(
            [&] {
                for (const Window& window : Windows()) {
                    if (window.id == id) return false;
                }
                return true;
            },
            timeout);
    }
    // The tray's middle: where its one icon is. The tray is the dock trayer names "panel".
    std::pair<int, int> TrayIcon() {
        for (const Window& window : Windows(true)) {
            if (window.title == "panel") {
                return {window.x + window.width / 2, window.y + window.height / 2};
            }
        }
        return {-1, -1};
    }
    void ClickAt(int x, int y) {
        Xdotool({"mousemove", "--sync", std::to_string(x), std::to_string(y)});
        Xdotool({"click", "1"});
    }
    void Type(const std::string& text) { Xdotool({"type", "--delay", "20", text}); }
    // A click at (x, y) inside the window.
    void Click(const Window& window, int x, int y) { ClickAt(window.x + x, window.y + y); }
    void Screenshot(const fs::path& file) {
        fs::create_directories(file.parent_path());
        Run({Which("import"), "-window", "root", file.string()});
    }

private:
    std::unique_ptr<ChildProcess> Start(const std::vector<std::string>& argv, const char* name) {
        return std::make_unique<ChildProcess>(
            argv, std::map<std::string, std::string>{{"DISPLAY", m_display}}, "",
            m_folder / (std::string(name) + ".out"), m_folder / (std::string(name) + ".err"));
    }

    fs::path m_folder;
    std::string m_display;
    bool m_ready = false;
    std::string m_failure;
    // Ended in reverse order: the tray and the window manager before the server.
    std::unique_ptr<ChildProcess> m_server;
    std::unique_ptr<ChildProcess> m_windowManager;
    std::unique_ptr<ChildProcess> m_tray;
};

// Where the controls are, from each window's top-left corner (the login window over its
// picture, the main window and the settings window at their fixed sizes).
constexpr int kLoginUser[] = {402, 186};
constexpr int kLoginPassword[] = {402, 236};
constexpr int kLoginSavePassword[] = {317, 308};
constexpr int kLoginAutomatic[] = {437, 308};
constexpr int kLoginButton[] = {395, 361};
constexpr int kMainClose[] = {1007, 16};
constexpr int kMainSettings[] = {412, 72};
constexpr int kMainHelp[] = {572, 72};
constexpr int kSettingsOk[] = {508, 645};
constexpr int kSettingsReceiverOn[] = {232, 288};

// The sandbox's user and password typed in, with the password kept and automatic login ticked.
void FillLogin(Desktop& desktop, const Desktop::Window& login) {
    desktop.Click(login, kLoginUser[0], kLoginUser[1]);
    desktop.Type(AgentSandbox::kUser);
    desktop.Click(login, kLoginPassword[0], kLoginPassword[1]);
    desktop.Type(AgentSandbox::kPassword);
    desktop.Click(login, kLoginSavePassword[0], kLoginSavePassword[1]);
    desktop.Click(login, kLoginAutomatic[0], kLoginAutomatic[1]);
}

bool DesktopToolsInstalled() {
    for (const char* tool : {"Xvfb", "openbox", "trayer", "xdotool", "wmctrl", "import"}) {
        if (Which(tool).empty()) return false;
    }
    return true;
}

// The program folder as installed: the login pictures and the guide Help opens.
void InstallProgramFolderExtras(AgentSandbox& sandbox) {
    for (const char* name : {"login_bg_en.png", "login_bg_cn.png", "running.md"}) {
        fs::copy_file(fs::path(TAVRINEL_BIN_DIR) / name, sandbox.ProgramDir() / name);
    }
}

// The agent on the desktop's display, its own platform plugin, programs first from `bin`.
// The X keyboard library hands strndup a name that is not ended by a NUL inside its bounds,
// which strict string checks report though strndup never reads past its length.
std::map<std::string, std::string> DesktopEnvironment(Desktop& desktop, const fs::path& bin) {
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    return {{"DISPLAY", desktop.Display()},
            {"QT_QPA_PLATFORM", ""},
            {"ASAN_OPTIONS", std::string(sanitizer ? sanitizer : "") + ":strict_string_checks=0"},
            {"LSAN_OPTIONS", "suppressions=" TAVRINEL_SOURCE_DIR "/tests/e2e/desktop.lsan.supp"},
            {"PATH", bin.string() + ":" + std::getenv("PATH")}};
}

TEST(DesktopE2e, A_user_logs_in_and_uses_the_tray_help_settings_and_a_second_start) {
    if (!DesktopToolsInstalled()) GTEST_SKIP() << "the desktop tools are missing (install-deps)";
    AgentSandbox sandbox;
    ASSERT_TRUE(sandbox.CloudStarted());
    InstallProgramFolderExtras(sandbox);
    // The desktop's opener, first on PATH: it notes what it was asked to open.
    const fs::path bin = sandbox.Root() / "bin";
    const fs::path opened = sandbox.Root() / "opened.txt";
    fs::create_directories(bin);
    std::ofstream(bin / "xdg-open")
        << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << opened.string() << "'\n";
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);

    Desktop desktop(sandbox.Root() / "desktop");
    ASSERT_TRUE(desktop.Ready()) << desktop.Failure();
    sandbox.extraEnvironment = DesktopEnvironment(desktop, bin);
    const fs::path shots = fs::path(TAVRINEL_BUILD_DIR) / "desktop-e2e";
    fs::remove_all(shots);

    // The first start: the login window, automatic login ticked.
    auto agent = sandbox.Start({});
    const auto login = desktop.WaitForWindow("TavrinelEx");
    ASSERT_TRUE(login) << agent->Stderr();
    desktop.Screenshot(shots / "1-login.png");
    FillLogin(desktop, *login);
    desktop.Screenshot(shots / "2-login-filled.png");
    desktop.Click(*login, kLoginButton[0], kLoginButton[1]);
    auto main = desktop.WaitForWindow("Tavrinel ", true);
    ASSERT_TRUE(main) << agent->Stderr() << ReadFile(sandbox.LogFile());
    desktop.Screenshot(shots / "3-main-window.png");
    EXPECT_EQ(sandbox.ConfigValue("Login", "isAutoLogin"), "1");

    // Closed into the tray; one click on the tray icon brings it back.
    desktop.Click(*main, kMainClose[0], kMainClose[1]);
    ASSERT_TRUE(desktop.WaitUntilGone(main->id));
    desktop.Screenshot(shots / "4-in-the-tray.png");
    const auto [trayX, trayY] = desktop.TrayIcon();
    desktop.ClickAt(trayX, trayY);
    main = desktop.WaitForWindow("Tavrinel ", true, 20s);
    ASSERT_TRUE(main) << "a single click on the tray icon shows the window";

    // Help reaches the opener on PATH with the guide's address.
    desktop.Click(*main, kMainHelp[0], kMainHelp[1]);
    const std::string guide = "file://" + sandbox.ProgramDir().string() + "/running.md\n";
    EXPECT_TRUE(WaitFor([&] { return ReadFile(opened) == guide; }, 20s)) << ReadFile(opened);

    // Settings closed by the window manager can be opened again, and saved.
    desktop.Click(*main, kMainSettings[0], kMainSettings[1]);
    auto settings = desktop.WaitForWindow("TavrinelEx", false, 20s);
    ASSERT_TRUE(settings);
    desktop.Screenshot(shots / "5-settings.png");
    desktop.Run({Which("wmctrl"), "-i", "-c", settings->id});
    ASSERT_TRUE(desktop.WaitUntilGone(settings->id));
    desktop.Click(*main, kMainSettings[0], kMainSettings[1]);
    settings = desktop.WaitForWindow("TavrinelEx", false, 20s);
    ASSERT_TRUE(settings) << "settings open again after the window manager closed them";
    desktop.Click(*settings, kSettingsOk[0], kSettingsOk[1]);
    ASSERT_TRUE(desktop.WaitUntilGone(settings->id));
    EXPECT_EQ(sandbox.ConfigValue("Login", "isAutoLogin"), "1")
        << "the save keeps the login's choice";

    // A second start shows the hidden window and ends.
    desktop.Click(*main, kMainClose[0], kMainClose[1]);
    ASSERT_TRUE(desktop.WaitUntilGone(main->id));
    const auto second = sandbox.Run({});
    EXPECT_EQ(second.exitCode, 0) << second.err;
    EXPECT_TRUE(desktop.WaitForWindow("Tavrinel ", true, 20s)) << "the second start shows it";
    desktop.Screenshot(shots / "6-shown-by-a-second-start.png");

    // SIGTERM ends it in order.
    agent->Signal(SIGTERM);
    EXPECT_EQ(agent->Wait(60s), 0) << agent->Stderr();
    EXPECT_EQ(sandbox.ConfigValue("Login", "isExitApp"), "1");
}

// A start that cannot go on says why in a box on the desktop, in both languages, and ends when
// the box is closed; standard error still has the line.
TEST(DesktopE2e, A_start_that_cannot_go_on_says_why_in_a_box) {
    if (!DesktopToolsInstalled()) GTEST_SKIP() << "the desktop tools are missing (install-deps)";
    AgentSandbox sandbox;
    Desktop desktop(sandbox.Root() / "desktop");
    ASSERT_TRUE(desktop.Ready()) << desktop.Failure();
    sandbox.extraEnvironment = DesktopEnvironment(desktop, sandbox.Root() / "bin");
    std::ofstream(sandbox.Root() / "blocker") << "a file where the system folder should be";
    sandbox.extraEnvironment["TAVRINEL_SYSTEM_DIR"] = (sandbox.Root() / "blocker").string();

    auto agent = sandbox.Start({});
    const auto box = desktop.WaitForWindow("TavrinelEx", false, 30s);
    ASSERT_TRUE(box) << agent->Stderr();
    desktop.Screenshot(fs::path(TAVRINEL_BUILD_DIR) / "desktop-e2e" / "7-start-failure-box.png");
    EXPECT_TRUE(agent->Running()) << "the box waits for the user";
    desktop.Xdotool({"windowactivate", "--sync", box->id});
    desktop.Xdotool({"key", "--window", box->id, "Return"});
    EXPECT_EQ(agent->Wait(30s), 5);
    EXPECT_NE(agent->Stderr().find("the configuration directory"), std::string::npos)
        << agent->Stderr();
}

// Files that arrive in a watched folder while the login window waits for the user are all
// uploaded, once each, after the login.
TEST(DesktopE2e, Files_that_arrive_while_the_login_window_waits_are_uploaded_after_the_login) {
    if (!DesktopToolsInstalled()) GTEST_SKIP() << "the desktop tools are missing (install-deps)";
    AgentSandbox sandbox;
    ASSERT_TRUE(sandbox.CloudStarted());
    InstallProgramFolderExtras(sandbox);
    sandbox.SetConfig("SysConfig", "isWatchDirectory", "1");
    sandbox.SetConfig("SysConfig", "WatchDirPathOne", sandbox.WatchDir().string());
    sandbox.SetConfig("SysConfig", "dicomImagePath", (sandbox.Root() / "images/").string());
    const auto staged = MakeStudies(sandbox.Root() / "staged", 1, 1, 6, "wait");
    Desktop desktop(sandbox.Root() / "desktop");
    ASSERT_TRUE(desktop.Ready()) << desktop.Failure();
    sandbox.extraEnvironment = DesktopEnvironment(desktop, sandbox.Root() / "bin");

    auto agent = sandbox.Start({});
    const auto login = desktop.WaitForWindow("TavrinelEx");
    ASSERT_TRUE(login) << agent->Stderr();
    const auto watched = DropIntoWatch(sandbox, staged);
    // The user comes back to the login window after 20 s.
    std::this_thread::sleep_for(20s);
    EXPECT_TRUE(sandbox.Cloud().Files().empty()) << "nothing goes before the login";
    FillLogin(desktop, *login);
    desktop.Click(*login, kLoginButton[0], kLoginButton[1]);
    EXPECT_TRUE(WaitFor([&] { return AllArrived(sandbox.Cloud(), watched); }, 90s))
        << ReadFile(sandbox.LogFile());
    ExpectEachOnceWithItsMd5(sandbox.Cloud(), watched);
    agent->Signal(SIGTERM);
    EXPECT_EQ(agent->Wait(60s), 0) << agent->Stderr();
}

// The receiver program as installed in the program folder, with its libraries; every copy of it
// still running at the end is ended (the agent leaves its receiver running by design).
class InstalledReceiver {
public:
    explicit InstalledReceiver(AgentSandbox& sandbox)
        : m_program(sandbox.ProgramDir() / "Plenwick") {
        fs::copy_file(fs::path(TAVRINEL_BIN_DIR) / "Plenwick", m_program);
        for (const auto& entry : fs::directory_iterator(TAVRINEL_BIN_DIR)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("libordwell.so", 0) == 0 || name.rfind("libhalvane.so", 0) == 0) {
                fs::copy(entry.path(), sandbox.ProgramDir() / name,
                         fs::copy_options::copy_symlinks | fs::copy_options::skip_existing);
            }
        }
    }
    ~InstalledReceiver() {
        for (int pid : Running()) ::kill(pid, SIGTERM);
        WaitFor([this] { return Running().empty(); }, 30s);
    }
    const fs::path& Program() const { return m_program; }
    std::vector<int> Running() const {
        std::vector<int> ours;
        for (int pid : PosixProcessLauncher().FindProcesses("Plenwick")) {
            std::error_code error;
            if (fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error) == m_program) {
                ours.push_back(pid);
            }
        }
        return ours;
    }

private:
    fs::path m_program;
};

// The receiver switched on in the settings window while a receiver program already runs (the
// system started it): the agent starts its own, reads its buffer database and uploads what it
// receives, each file once.
TEST(DesktopE2e, The_receiver_switched_on_in_the_settings_window_uploads_what_it_receives) {
    if (!DesktopToolsInstalled()) GTEST_SKIP() << "the desktop tools are missing (install-deps)";
    if (PosixProcessLauncher().IsProcessRunning("Plenwick")) {
        GTEST_SKIP() << "a Plenwick runs on this machine already";
    }
    AgentSandbox sandbox;
    ASSERT_TRUE(sandbox.CloudStarted());
    InstallProgramFolderExtras(sandbox);
    InstalledReceiver receiver(sandbox);
    const int port = plenwick::testing::FreePort();
    fs::create_directories(sandbox.ConfigDir());
    IniFile((sandbox.ConfigDir() / "DicomConfig.ini").string())
        .WriteString("DicomSCP", "opt_port", std::to_string(port));
    const fs::path receiverLog = sandbox.ProgramDir() / "Logs" / "Plenwick.log";
    const auto listening = [&] {
        const std::string log = ReadFile(receiverLog);
        std::size_t count = 0;
        for (auto at = log.find("listening on port"); at != std::string::npos;
             at = log.find("listening on port", at + 1)) {
            ++count;
        }
        return count;
    };

    // The receiver the system started, before the agent.
    ChildProcess system({receiver.Program().string()}, sandbox.Environment(), "",
                        sandbox.Root() / "system-receiver.out",
                        sandbox.Root() / "system-receiver.err");
    ASSERT_TRUE(WaitFor([&] { return listening() == 1; }, 30s)) << ReadFile(receiverLog);

    Desktop desktop(sandbox.Root() / "desktop");
    ASSERT_TRUE(desktop.Ready()) << desktop.Failure();
    sandbox.extraEnvironment = DesktopEnvironment(desktop, sandbox.Root() / "bin");
    auto agent = sandbox.Start({});
    const auto login = desktop.WaitForWindow("TavrinelEx");
    ASSERT_TRUE(login) << agent->Stderr();
    FillLogin(desktop, *login);
    desktop.Click(*login, kLoginButton[0], kLoginButton[1]);
    const auto main = desktop.WaitForWindow("Tavrinel ", true);
    ASSERT_TRUE(main) << agent->Stderr() << ReadFile(sandbox.LogFile());

    desktop.Click(*main, kMainSettings[0], kMainSettings[1]);
    const auto settings = desktop.WaitForWindow("TavrinelEx", false, 20s);
    ASSERT_TRUE(settings);
    desktop.Click(*settings, kSettingsReceiverOn[0], kSettingsReceiverOn[1]);
    desktop.Screenshot(fs::path(TAVRINEL_BUILD_DIR) / "desktop-e2e" / "8-receiver-switched-on.png");
    desktop.Click(*settings, kSettingsOk[0], kSettingsOk[1]);
    ASSERT_TRUE(desktop.WaitUntilGone(settings->id));
    EXPECT_EQ(sandbox.ConfigValue("SysConfig", "isDicomFileTransfer"), "1");
    // The system's receiver is ended and the agent's own listens in its place.
    ASSERT_TRUE(WaitFor([&] { return listening() == 2; }, 60s)) << ReadFile(receiverLog);
    EXPECT_TRUE(system.Wait(10s).has_value());

    const auto sent = plenwick::testing::WriteStudy(
        sandbox.Root() / "send", "1.2.826.0.1.3680043.10.543.905", 1, 4, "Doe^Switch", 32 * 1024);
    const auto result = plenwick::testing::SendFiles(port, sent);
    ASSERT_EQ(result.exitStatus, 0) << result.output;
    EXPECT_TRUE(WaitFor([&] { return sandbox.Cloud().Files().size() >= sent.size(); }, 90s))
        << ReadFile(sandbox.LogFile());
    std::map<std::string, int> copies;
    for (const auto& file : sandbox.Cloud().Files()) ++copies[file.sopUID];
    EXPECT_EQ(copies.size(), sent.size());
    for (const auto& [sop, count] : copies) EXPECT_EQ(count, 1) << sop;

    agent->Signal(SIGTERM);
    EXPECT_EQ(agent->Wait(60s), 0) << agent->Stderr();
}

}  // namespace
}  // namespace tavrinel::testing
