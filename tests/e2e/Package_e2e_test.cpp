// The install rules and the Debian package, taken from this build: a program folder installed
// and then moved still runs; the package unpacked into a scratch root holds a runnable agent and
// units that systemd accepts and the docs show, and passes lintian; installed by dpkg into a
// scratch root it enables no unit, keeps the operator's choice on upgrades, and its purge takes
// the service's account along.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <regex>
#include <set>
#include <sstream>

#include "AgentHarness.h"
#include "support/NotifyListener.h"
#include "tavrinel/config/IniFile.h"

namespace tavrinel::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// What RunTool brings back. A tool that is not found leaves exitCode empty, and an empty optional
// is unequal to 0, so a check for success fails and a probe with != 0 takes the tool as absent.
struct Ran {
    std::optional<int> exitCode;
    std::string out;
    std::string err;
};

// The program's full path through PATH; empty when it is not installed.
std::string Which(const std::string& program) {
    // A name with a slash is returned as it stands, without a test that it exists; full paths such
    // as the installed program's pass through here. Only bare names like readelf are searched for.
    if (program.find('/') != std::string::npos) return program;
    const char* path = std::getenv("PATH");
    std::stringstream folders(path != nullptr ? path : "/usr/bin:/bin");
    std::string folder;
    // The folders are tried in the order of PATH and the first executable match wins, as in a
    // shell.
    while (std::getline(folders, folder, ':')) {
        const fs::path candidate = fs::path(folder) / program;
        if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    return {};
}

// Runs a tool to its end and returns its exit code and output. The output goes through two files
// in scratch, so that folder must exist and outlive the call. The environment given in env is
// handed to the child process.
Ran RunTool(std::vector<std::string> argv, const fs::path& scratch,
            const std::map<std::string, std::string>& env = {},
            std::chrono::milliseconds timeout = 300s) {
    // One counter for all calls in this process, so calls that share a scratch folder never write
    // over each other's files: the first call uses tool1.out and tool1.err, the next tool2.out and
    // tool2.err.
    static int runs = 0;
    const std::string tag = std::to_string(++runs);
    argv[0] = Which(argv[0]);
    // Nothing is started for a missing tool; the caller sees an empty exitCode and two empty
    // strings.
    if (argv[0].empty()) return {};
    ChildProcess child(argv, env, {}, scratch / ("tool" + tag + ".out"),
                       scratch / ("tool" + tag + ".err"));
    Ran ran;
    ran.exitCode = child.Wait(timeout);
    // Read after Wait, so that the text holds what the tool wrote during its run.
    ran.out = child.Stdout();
    ran.err = child.Stderr();
    return ran;
}

// Compares the text stored in the link, not the place it leads to. A link to
// /etc/tavrinel/xmlManage therefore passes inside a scratch root although its target lies outside
// of it. A missing path or an ordinary file gives false.
bool IsLink(const fs::path& path, const std::string& target) {
    std::error_code error;
    return fs::is_symlink(path, error) && fs::read_symlink(path, error).string() == target;
}

// On an error file_size returns the largest value of its type, which would pass a check for more
// than 0 bytes. Turning it into 0 lets one comparison catch both a missing and an empty file.
std::uintmax_t FileSizeOr0(const fs::path& path) {
    std::error_code error;
    const std::uintmax_t size = fs::file_size(path, error);
    return error ? 0 : size;
}

// Starting the program at all shows that its shared libraries are found from where it lies now.
void ExpectVersionAndHelp(const fs::path& program, const fs::path& scratch) {
    const Ran version = RunTool({program.string(), "--version"}, scratch);
    EXPECT_EQ(version.exitCode, 0) << version.err;
    // The version is a string literal joined in at compile time, and the whole output is compared:
    // for version 1.2.3 it has to be "TavrinelEx 1.2.3" and a newline, with nothing before or
    // after.
    EXPECT_EQ(version.out, "TavrinelEx " TAVRINEL_PROJECT_VERSION "\n");
    const Ran help = RunTool({program.string(), "--help"}, scratch);
    EXPECT_EQ(help.exitCode, 0) << help.err;
    EXPECT_NE(help.out.find("Usage: TavrinelEx [--headless]"), std::string::npos) << help.out;
}

TEST(Install, Gives_a_program_folder_that_runs_wherever_it_is_copied) {
    TempDir scratch;
    const fs::path prefix = scratch.path() / "prefix";
    const Ran installed =
        RunTool({CMAKE_COMMAND, "--install", TAVRINEL_BUILD_DIR, "--prefix", prefix.string()},
                scratch.path());
    ASSERT_EQ(installed.exitCode, 0) << installed.out << installed.err;
    // The link is relative, so it holds under any prefix: from bin, one step up and down into
    // lib/tavrinel.
    EXPECT_TRUE(IsLink(prefix / "bin" / "TavrinelEx", "../lib/tavrinel/TavrinelEx"));
    // Moved away from where it was installed, and from the build folder's run path.
    const fs::path folder = scratch.path() / "elsewhere" / "agent";
    // Only the parent is made, since rename needs it to exist; the folder "agent" itself comes
    // into being by the rename.
    fs::create_directories(folder.parent_path());
    fs::rename(prefix / "lib" / "tavrinel", folder);
    for (const char* part :
         {"TavrinelEx", "libhalvane.so.1", "libordwell.so", "EnglishRes.lang", "ChineseRes.lang",
          "xmlManage/DefaultInfo.xml", "Logs", "running.md"}) {
        EXPECT_TRUE(fs::exists(folder / part)) << part;
    }
    // Only the program's own folder is searched: no absolute build path, no empty entry (which
    // would search the current folder).
    for (const char* part : {"TavrinelEx", "libhalvane.so.1", "libordwell.so"}) {
        // The closing bracket and newline belong to the searched text, so a longer list such as
        // [$ORIGIN:/some/build/lib] does not match. Without readelf the output is empty and the
        // check fails rather than being passed over.
        const Ran dynamic = RunTool({"readelf", "-d", (folder / part).string()}, scratch.path());
        EXPECT_NE(dynamic.out.find("Library runpath: [$ORIGIN]\n"), std::string::npos)
            << part << "\n"
            << dynamic.out;
    }
    // No system parts in a plain install.
    EXPECT_FALSE(fs::exists(prefix / "lib" / "systemd"));
    if (TAVRINEL_WINDOWS) {
        // The application menu's entries name the installed programs; the icons are in the
        // hicolor theme at the sizes desktops look for.
        for (const char* name : {"tavrinel", "tavrinel-monitor"}) {
            SCOPED_TRACE(name);
            const fs::path entry = prefix / "share/applications" / (std::string(name) + ".desktop");
            const std::string text = ReadFile(entry);
            // The entry names the path under the prefix it was installed to. The program folder
            // has been moved away from there by now, so the text is compared and the entry is not
            // started.
            const std::string program =
                (prefix / "lib/tavrinel" /
                 (std::string(name) == "tavrinel" ? "TavrinelEx" : "Brenmoor"))
                    .string();
            // The newline in front ties the key to the start of a line, so that a key merely
            // ending in the same letters, such as TryExec, cannot satisfy the check.
            EXPECT_NE(text.find("\nExec=" + program + "\n"), std::string::npos) << text;
            EXPECT_NE(text.find(std::string("\nIcon=") + name + "\n"), std::string::npos) << text;
            EXPECT_NE(text.find("\nName[zh_CN]="), std::string::npos) << text;
            // The validator is optional on the machine. Where it is present its output has to be
            // empty too, because it can print remarks and still exit with 0.
            if (!Which("desktop-file-validate").empty()) {
                const Ran valid =
                    RunTool({"desktop-file-validate", entry.string()}, scratch.path());
                EXPECT_EQ(valid.exitCode, 0) << valid.out << valid.err;
                EXPECT_EQ(valid.out + valid.err, "");
            }
            for (const char* size :
                 {"16x16", "24x24", "32x32", "48x48", "64x64", "128x128", "256x256"}) {
                EXPECT_GT(FileSizeOr0(prefix / "share/icons/hicolor" / size / "apps" /
                                      (std::string(name) + ".png")),
                          0u)
                    << size;
            }
            EXPECT_TRUE(fs::exists(prefix / "share/icons/hicolor/scalable/apps" /
                                   (std::string(name) + ".svg")));
        }
    }
    ExpectVersionAndHelp(folder / "TavrinelEx", scratch.path());

    // A start reads the moved folder's resources and addresses, then finds no stored login.
    const fs::path system = scratch.path() / "system";
    // The three variables point into the scratch folder, so that the start finds no login stored
    // there and the outcome does not hang on what this machine has configured.
    const Ran headless = RunTool({(folder / "TavrinelEx").string(), "--headless"}, scratch.path(),
                                 {{"TAVRINEL_SYSTEM_DIR", system.string()},
                                  {"TAVRINEL_LOCK_DIR", scratch.path().string()},
                                  {"XDG_CONFIG_HOME", (scratch.path() / "xdg").string()}},
                                 60s);
    // Exit code 2 is also in the unit's RestartPreventExitStatus list, so systemd does not restart
    // a service over and over that has no login stored; the message names the command that stores
    // one.
    EXPECT_EQ(headless.exitCode, 2) << headless.err;
    EXPECT_NE(headless.err.find("TavrinelEx --save-login"), std::string::npos) << headless.err;
    // Either trace is enough to show that the start got as far as writing: a log in the moved
    // folder, or the settings file below the system folder.
    EXPECT_TRUE(fs::exists(folder / "Logs" / "Tavrinel.log") ||
                fs::exists(system / ".nembrook_Institutionconfig_data" / "config.ini"));
}

// The package is built and unpacked once for all tests of this fixture and kept in static members,
// while each test gets a scratch folder of its own. Changes made below root() stay visible to
// tests that run later; the install test depends only on the package file.
class DebianPackage : public ::testing::Test {
protected:
    // Nothing is asserted here. The results are stored and SetUp checks them, so that every test
    // reports the failed step with the tool's output.
    static void SetUpTestSuite() {
        scratchDir = std::make_unique<TempDir>();
        packed = RunTool(
            {CPACK_COMMAND, "--config", std::string(TAVRINEL_BUILD_DIR) + "/CPackConfig.cmake",
             "-B", (scratchDir->path() / "package").string()},
            scratchDir->path());
        // regex_match has to cover the whole file name: with version 1.2.3,
        // tavrinel_1.2.3_amd64.deb fits, while a companion package with a longer name before the
        // version does not.
        const std::regex name("tavrinel_" TAVRINEL_PROJECT_VERSION "_[a-z0-9]+\\.deb");
        // directory_iterator throws on a missing folder. Returning early leaves deb empty, and
        // SetUp then shows what cpack printed.
        if (!fs::exists(scratchDir->path() / "package")) return;
        for (const auto& entry : fs::directory_iterator(scratchDir->path() / "package")) {
            if (std::regex_match(entry.path().filename().string(), name)) deb = entry.path();
        }
        if (!deb.empty()) {
            // The -x option unpacks the files only and runs none of the package's scripts, so
            // whatever those would create is absent from this root.
            unpacked =
                RunTool({"dpkg-deb", "-x", deb.string(), (scratchDir->path() / "root").string()},
                        scratchDir->path());
        }
    }
    static void TearDownTestSuite() { scratchDir.reset(); }

    void SetUp() override {
        // Checked in the order of the steps, so the first one that failed is the one reported. A
        // fatal failure in SetUp keeps the test body from running.
        ASSERT_EQ(packed.exitCode, 0) << packed.out << packed.err;
        ASSERT_FALSE(deb.empty()) << packed.out;
        ASSERT_EQ(unpacked.exitCode, 0) << unpacked.err;
    }

    // Valid only between SetUpTestSuite and TearDownTestSuite, because it reads through
    // scratchDir.
    static fs::path root() { return scratchDir->path() / "root"; }
    void ExpectProgramFolderAndScripts();
    void ExpectUnitsAsDocumented();
    void ExpectUnitThatSystemdAccepts();
    void ExpectLintianClean();
    void ExpectServiceThatWaitsForTheCloudAndUploads();

    static inline std::unique_ptr<TempDir> scratchDir;
    static inline Ran packed;
    static inline Ran unpacked;
    static inline fs::path deb;
    // GoogleTest makes a new fixture object for each test, so folders such as DEBIAN or system
    // start out absent every time.
    TempDir scratch;
};

void DebianPackage::ExpectProgramFolderAndScripts() {
    const fs::path folder = root() / "usr/lib/tavrinel";
    for (const char* part :
         {"TavrinelEx", "libhalvane.so.1", "libordwell.so", "EnglishRes.lang", "ChineseRes.lang"}) {
        EXPECT_TRUE(fs::exists(folder / part)) << part;
    }
    EXPECT_TRUE(IsLink(root() / "usr/bin/TavrinelEx", "../lib/tavrinel/TavrinelEx"));
    // These two links are absolute and mean the installed system. Followed from the scratch root
    // they would lead to this machine's folders, so their text is checked here and the target is
    // looked up below root() separately.
    EXPECT_TRUE(IsLink(folder / "xmlManage", "/etc/tavrinel/xmlManage"));
    EXPECT_TRUE(IsLink(folder / "Logs", "/var/log/tavrinel"));
    EXPECT_TRUE(fs::exists(root() / "etc/tavrinel/xmlManage/DefaultInfo.xml"));
    EXPECT_TRUE(fs::exists(root() / "usr/share/man/man1/TavrinelEx.1.gz"));
    EXPECT_TRUE(fs::exists(root() / "usr/share/doc/tavrinel/copyright"));
    // Started through the link in usr/bin, which is relative and so stays inside the scratch root.
    ExpectVersionAndHelp(root() / "usr/bin/TavrinelEx", scratch.path());

    // The -e option unpacks the control files: the dependency list, the list of configuration
    // files and the maintainer scripts.
    const Ran control = RunTool(
        {"dpkg-deb", "-e", deb.string(), (scratch.path() / "DEBIAN").string()}, scratch.path());
    ASSERT_EQ(control.exitCode, 0) << control.err;
    // The whole list is compared, so one more entry fails as well. dpkg keeps an administrator's
    // edits on upgrades for the files listed here, which is where a site enters its own addresses.
    EXPECT_EQ(ReadFile(scratch.path() / "DEBIAN/conffiles"),
              "/etc/tavrinel/xmlManage/DefaultInfo.xml\n");
    for (const char* script : {"postinst", "prerm", "postrm"}) {
        // With -n the shell parses the script without running any of it, so only syntax errors are
        // found here; the install test runs the scripts.
        const Ran syntax =
            RunTool({"sh", "-n", (scratch.path() / "DEBIAN" / script).string()}, scratch.path());
        EXPECT_EQ(syntax.exitCode, 0) << script << ": " << syntax.err;
    }
    // sd_notify's library, found by the shared-library scan.
    EXPECT_NE(ReadFile(scratch.path() / "DEBIAN/control").find("libsystemd0"), std::string::npos);
    if (TAVRINEL_WINDOWS) {
        // What the windows load besides the libraries they link.
        for (const char* picture : {"login_bg_en.png", "login_bg_cn.png"}) {
            EXPECT_GT(FileSizeOr0(folder / picture), 0u) << picture;
        }
        EXPECT_NE(ReadFile(root() / "usr/share/applications/tavrinel.desktop")
                      .find("\nExec=/usr/lib/tavrinel/TavrinelEx\n"),
                  std::string::npos);
        EXPECT_GT(FileSizeOr0(root() / "usr/share/icons/hicolor/48x48/apps/tavrinel.png"), 0u);
        const std::string control = ReadFile(scratch.path() / "DEBIAN/control");
        // Each text is matched literally, so the two fonts have to be given as alternatives in
        // just this order.
        for (const char* needed :
             {"libqt6svg6", "adwaita-icon-theme", "fonts-noto-cjk | fonts-wqy-microhei"}) {
            EXPECT_NE(control.find(needed), std::string::npos) << needed << "\n" << control;
        }
    }
}

void DebianPackage::ExpectUnitsAsDocumented() {
    const std::string documented = ReadFile(fs::path(TAVRINEL_SOURCE_DIR) / "docs/running.md");
    for (const auto& entry : fs::directory_iterator(root() / "lib/systemd/system")) {
        const std::string unit = ReadFile(entry.path());
        // The fence lines are part of the searched text, so a unit has to be shown complete, from
        // its first line to its last. Editing a unit file means editing its block in
        // docs/running.md in the same change.
        EXPECT_NE(documented.find("```ini\n" + unit + "```\n"), std::string::npos)
            << entry.path().filename() << " differs from docs/running.md:\n"
            << unit;
    }
}

// The text checks run everywhere; the check by systemd itself needs systemd-analyze on the machine
// and is left out with a remark when it is absent.
void DebianPackage::ExpectUnitThatSystemdAccepts() {
    const fs::path unit = root() / "lib/systemd/system/tavrinel.service";
    const std::string text = ReadFile(unit);
    // Fatal, because the steps after it build on this line: the path is re-rooted by its leading
    // slash, and the service run expects the program and one argument.
    ASSERT_NE(text.find("ExecStart=/usr/lib/tavrinel/TavrinelEx --headless\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("RestartPreventExitStatus=2 3 4 5 7 64\n"), std::string::npos);
    // The agent says when it is ready and pings the watchdog; the login wait has no limit.
    for (const char* line : {"Type=notify\n", "TimeoutStartSec=infinity\n", "WatchdogSec=120\n"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line;
    }
    // A missing tool gives an empty exitCode, which is unequal to 0, so this one condition covers
    // both an absent and a failing systemd-analyze.
    if (RunTool({"systemd-analyze", "--version"}, scratch.path()).exitCode != 0) {
        std::cout << "systemd-analyze is not installed: the unit is not verified\n";
        return;
    }
    // The host's systemd checks every unit; its program is the one in the scratch root, and the
    // manual page it names is the packaged one.
    for (const auto& entry : fs::directory_iterator(root() / "lib/systemd/system")) {
        SCOPED_TRACE(entry.path().filename().string());
        // The copy keeps the file name, since systemd tells the type of a unit from its suffix.
        const fs::path checked = scratch.path() / "check" / entry.path().filename();
        fs::create_directories(checked.parent_path());
        // With the root at /tmp/x/root, ExecStart=/usr/lib/tavrinel/TavrinelEx becomes
        // ExecStart=/tmp/x/root/usr/lib/tavrinel/TavrinelEx, a program that exists here. The
        // stream is a temporary and closes at the end of the statement, so the file is complete
        // before it is verified.
        std::ofstream(checked) << std::regex_replace(ReadFile(entry.path()),
                                                     std::regex("ExecStart=/"),
                                                     "ExecStart=" + root().string() + "/");
        const Ran verified =
            RunTool({"systemd-analyze", "verify", checked.string()}, scratch.path(),
                    {{"MANPATH", (root() / "usr/share/man").string()}});
        EXPECT_EQ(verified.exitCode, 0) << verified.err;
        // Warnings can come with exit code 0, so silence is asked for as well.
        EXPECT_EQ(verified.err + verified.out, "");
    }
}

void DebianPackage::ExpectLintianClean() {
    if (RunTool({"lintian", "--version"}, scratch.path()).exitCode != 0) {
        std::cout << "lintian is not installed: the package is not checked\n";
        return;
    }
    // Without this option lintian fails on errors alone; with it a warning is enough.
    const Ran checked = RunTool({"lintian", "--fail-on", "warning", deb.string()}, scratch.path());
    // Running as root draws a remark on standard error that is no finding.
    EXPECT_EQ(checked.exitCode, 0) << checked.out << checked.err;
    // Stricter than the exit code: a finding below the level of a warning that lintian prints
    // fails as well.
    EXPECT_EQ(checked.out, "");
}

// The unit's environment and command line, with every absolute path read inside the scratch
// root, as a chroot would see them.
struct UnitRun {
    std::vector<std::string> argv;
    std::map<std::string, std::string> env;
};
// Reads just the two settings the run needs and skips all other lines. The command is split at
// white space without regard to quotes, and an Environment line is taken as a single assignment,
// so units have to keep to that form.
UnitRun ReadUnit(const std::string& unit, const fs::path& root) {
    UnitRun run;
    std::istringstream lines(unit);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("ExecStart=", 0) == 0) {
            std::istringstream words(line.substr(10));
            std::string word;
            while (words >> word) run.argv.push_back(word);
            // Only the program is re-rooted; its arguments are passed on as written.
            run.argv[0] = root.string() + run.argv[0];
        } else if (line.rfind("Environment=", 0) == 0) {
            const std::string setting = line.substr(12);
            // Split at the first equals sign, so a value may hold more of them. Under the root
            // /tmp/r, the setting A=/var/b is stored as A with the value /tmp/r/var/b, while A=1
            // stays as it is.
            const std::size_t equals = setting.find('=');
            std::string value = setting.substr(equals + 1);
            if (!value.empty() && value[0] == '/') value = root.string() + value;
            run.env[setting.substr(0, equals)] = value;
        }
    }
    return run;
}

// Plays systemd's part by hand: it reads command and environment from the packaged unit, stores a
// login, starts the agent while the cloud is down, brings the cloud back, and follows files from
// the watched folder to the cloud until the stop. Messages on the notify socket are checked along
// the way.
void DebianPackage::ExpectServiceThatWaitsForTheCloudAndUploads() {
    // What postinst makes, and the two links out of the program folder re-rooted.
    const fs::path folder = root() / "usr/lib/tavrinel";
    fs::create_directories(root() / "var/lib/tavrinel");
    fs::create_directories(root() / "var/log/tavrinel");
    for (const auto& [link, target] : {std::pair{"xmlManage", "etc/tavrinel/xmlManage"},
                                       std::pair{"Logs", "var/log/tavrinel"}}) {
        // remove takes away the link itself, not its target, and it has to go first because
        // creating a link fails where something already exists.
        fs::remove(folder / link);
        fs::create_directory_symlink(root() / target, folder / link);
    }
    UnitRun unit = ReadUnit(ReadFile(root() / "lib/systemd/system/tavrinel.service"), root());
    ASSERT_EQ(unit.argv.size(), 2u);
    // The settings and the login are put below this folder before the service starts. If the unit
    // did not name it, the lookup further down would add an empty entry to the map instead of
    // failing.
    ASSERT_EQ(unit.env.count("TAVRINEL_SYSTEM_DIR"), 1u);
    unit.env["TAVRINEL_LOCK_DIR"] = scratch.path().string();
    unit.env["XDG_CONFIG_HOME"] = (scratch.path() / "xdg").string();
    // What systemd hands a Type=notify service with WatchdogSec=120.
    NotifyListener listener(scratch.path());
    ASSERT_TRUE(listener.bound());
    // Set up before the agent starts, so that its first messages are collected too.
    NotifyCollector heard(listener);

    cloudsim::Options options;
    // The options are used again for the second emulator, which therefore works on the same data
    // folder and knows the same user.
    options.dataDir = (scratch.path() / "cloud").string();
    options.users["alice"] = "secret1";
    options.log = [](const std::string&) {};
    auto cloud = std::make_unique<cloudsim::CloudSim>(options);
    std::string error;
    // Started this early because its address has to be known before it can be written into the
    // configuration file.
    ASSERT_TRUE(cloud->Start(error)) << error;
    const std::string base = cloud->BaseUrl(false);
    // The site's addresses, in the configuration file the package ships for that.
    std::ofstream(root() / "etc/tavrinel/xmlManage/DefaultInfo.xml")
        << "<DefaultInfo><CityList Selected=\"Site\"><Server City=\"Site\"><WebLoginURL>" << base
        << "/webLogin</WebLoginURL></Server></CityList></DefaultInfo>\n";
    const fs::path watch = scratch.path() / "watch";
    fs::create_directories(watch);
    const fs::path configDir =
        fs::path(unit.env["TAVRINEL_SYSTEM_DIR"]) / ".nembrook_Institutionconfig_data";
    fs::create_directories(configDir);
    IniFile config((configDir / "config.ini").string());
    config.WriteString("Login", "isAutoOpenApp", "0");
    config.WriteString("SysConfig", "isWatchDirectory", "1");
    config.WriteString("SysConfig", "WatchDirPathOne", watch.string());

    {
        // Run with the service's own environment, so that the login is stored where the service
        // looks for it. The password is handed over as input and does not appear among the
        // arguments.
        ChildProcess save({unit.argv[0], "--save-login", "alice", "--user-type", "1"}, unit.env,
                          "secret1\n", scratch.path() / "save.out", scratch.path() / "save.err");
        ASSERT_EQ(save.Wait(60s), 0) << save.Stderr();
    }

    // The cloud goes down, the service starts and waits for it.
    cloud->Stop();
    // The second emulator has to listen on the first one's port, since the address in
    // DefaultInfo.xml is already written.
    options.port = cloud->port();
    unit.env["NOTIFY_SOCKET"] = listener.path();
    // 120 seconds in microseconds, the unit in which systemd passes on WatchdogSec.
    unit.env["WATCHDOG_USEC"] = "120000000";
    ChildProcess agent(unit.argv, unit.env, {}, scratch.path() / "agent.out",
                       scratch.path() / "agent.err");
    EXPECT_TRUE(WaitFor(
        [&] {
            return agent.Stderr().find(
                       "Login attempt 1 failed (web login: no answer from the "
                       "server)") != std::string::npos;
        },
        60s))
        << agent.Stderr();
    // A failed login attempt must not end the process; it has to be alive to try again.
    ASSERT_TRUE(agent.Running()) << agent.Stderr();
    // Makes a predicate that is true for messages beginning with the text. The text is captured by
    // value because the predicate outlives this call. Finding it at position 0 means that READY=1
    // followed by more lines still counts.
    auto starts = [](const std::string& text) {
        return [text](const std::string& message) { return message.rfind(text, 0) == 0; };
    };
    EXPECT_TRUE(heard.WaitFor(starts("STATUS=waiting for the login server, attempt 1 failed"), 10s))
        << ::testing::PrintToString(heard.Messages());
    // Readiness is announced after the login and not before, so until then systemd regards the
    // service as still starting, which TimeoutStartSec=infinity allows for any length of time.
    EXPECT_EQ(heard.Count(starts("READY=1")), 0u);
    cloud = std::make_unique<cloudsim::CloudSim>(options);
    ASSERT_TRUE(cloud->Start(error)) << error;
    ASSERT_TRUE(WaitFor(
        [&] { return agent.Stderr().find("collecting and uploading") != std::string::npos; }, 60s))
        << agent.Stderr();

    const fs::path staged = scratch.path() / "staged";
    fs::create_directories(staged);
    // Written to a staging folder first, so that only finished files are copied into the watched
    // one. One study with one series of two images is asked for.
    ChildProcess make({std::string(TAVRINEL_BIN_DIR) + "/makestudies", "--out", staged.string(),
                       "--studies", "1", "--series", "1", "--images", "2", "--prefix", "svc"},
                      {}, {}, scratch.path() / "make.out", scratch.path() / "make.err");
    ASSERT_EQ(make.Wait(60s), 0) << make.Stderr();
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(staged)) {
        names.insert(entry.path().filename().string());
        fs::copy_file(entry.path(), watch / entry.path().filename());
    }
    EXPECT_TRUE(WaitFor(
        [&] {
            std::set<std::string> arrived;
            for (const auto& file : cloud->Files()) {
                arrived.insert(fs::path(file.fileName).filename().string());
            }
            // The sets have to be equal, so a missing file keeps the wait going, and so does one
            // that was never staged.
            return arrived == names;
        },
        60s))
        << ReadFile(root() / "var/log/tavrinel/Tavrinel.log");
    // Exactly one announcement, in spite of the failed attempts before it. The number of watchdog
    // pings depends on how long the run takes, so only a lower bound is checked.
    EXPECT_EQ(heard.Count(starts("READY=1")), 1u);
    EXPECT_GE(heard.Count(starts("WATCHDOG=1")), 1u);
    // SIGTERM is what systemd sends to stop a service. The log and the STOPPING message are looked
    // at after Wait, when the agent has finished.
    agent.Signal(SIGTERM);
    EXPECT_EQ(agent.Wait(60s), 0) << agent.Stderr();
    EXPECT_NE(ReadFile(root() / "var/log/tavrinel/Tavrinel.log").find("Login succeeded at attempt"),
              std::string::npos);
    EXPECT_EQ(heard.Count(starts("STOPPING=1")), 1u);
}

// An empty system that dpkg installs into, running the package's scripts outside of it with
// DPKG_ROOT set (as a chrootless bootstrap does), so nothing of this machine is touched.
class DpkgRoot {
public:
    DpkgRoot(fs::path root, fs::path scratch)
        : m_root(std::move(root)), m_scratch(std::move(scratch)) {
        for (const char* folder : {"var/lib/dpkg/info", "var/lib/dpkg/updates", "var/log", "etc"}) {
            fs::create_directories(m_root / folder);
        }
        // Opening the stream creates an empty file, which tells dpkg that no package is installed.
        std::ofstream(m_root / "var/lib/dpkg/status");
        // Only root exists at first, so a tavrinel account found later can only have come from the
        // package's scripts.
        std::ofstream(m_root / "etc/passwd") << "root:x:0:0:root:/root:/bin/sh\n";
        std::ofstream(m_root / "etc/group") << "root:x:0:\n";
    }

    Ran Dpkg(const std::vector<std::string>& action) const {
        // The root holds no shell and no libraries: the scripts could not run in a chroot, and no
        // dependency counts as installed. The two force options let dpkg go ahead all the same.
        std::vector<std::string> argv{"dpkg", "--root=" + m_root.string(),
                                      "--force-script-chrootless", "--force-depends",
                                      "--log=" + (m_root / "var/log/dpkg.log").string()};
        argv.insert(argv.end(), action.begin(), action.end());
        return RunTool(argv, m_scratch);
    }

    // "enabled", "disabled", ... as systemd reads the root's unit folders.
    std::string UnitState(const std::string& unit) const {
        // is-enabled exits with an error for a disabled unit, so the printed word is used and not
        // the exit code.
        const Ran state =
            RunTool({"systemctl", "--root=" + m_root.string(), "is-enabled", unit}, m_scratch);
        return state.out.substr(0, state.out.find('\n'));
    }
    bool Systemctl(const std::string& verb, const std::string& unit) const {
        return RunTool({"systemctl", "--root=" + m_root.string(), verb, unit}, m_scratch)
                   .exitCode == 0;
    }

    // Every link below /etc/systemd: an enabled unit is one.
    std::vector<std::string> UnitLinks() const {
        std::vector<std::string> links;
        std::error_code error;
        // The overload with an error code does not throw. In a fresh root etc/systemd does not
        // exist, the loop body never runs and the list stays empty.
        for (auto entry = fs::recursive_directory_iterator(m_root / "etc/systemd", error);
             !error && entry != fs::recursive_directory_iterator(); entry.increment(error)) {
            // Tests the entry itself without following it, so a link whose target does not exist
            // here is counted as well.
            if (entry->is_symlink()) links.push_back(entry->path().string());
        }
        return links;
    }

    // The line of `name` in etc/passwd or etc/group; empty when there is none.
    std::string AccountLine(const char* file, const std::string& name) const {
        std::istringstream lines(ReadFile(m_root / "etc" / file));
        std::string line;
        while (std::getline(lines, line)) {
            // The colon is part of the comparison, so that looking for tavrinel does not find an
            // account called tavrinel2.
            if (line.rfind(name + ":", 0) == 0) return line;
        }
        return {};
    }

    const fs::path& path() const { return m_root; }

private:
    fs::path m_root;
    fs::path m_scratch;
};

// One test, so that the package is made once.
TEST_F(DebianPackage,
       Unpacks_into_a_scratch_root_passes_systemd_and_lintian_and_runs_as_its_unit_says) {
    ExpectProgramFolderAndScripts();
    ExpectUnitsAsDocumented();
    ExpectUnitThatSystemdAccepts();
    ExpectLintianClean();
    // Has to stay last: it replaces the two links in the unpacked root and overwrites
    // DefaultInfo.xml, after which the checks of the package's contents would no longer see what
    // was packed.
    ExpectServiceThatWaitsForTheCloudAndUploads();
}

TEST_F(DebianPackage,
       Installs_with_no_unit_enabled_keeps_the_operators_choice_and_purges_its_account) {
    if (geteuid() != 0) GTEST_SKIP() << "dpkg installs into a root only as root";
    if (Which("systemctl").empty()) GTEST_SKIP() << "systemctl is not installed";
    const DpkgRoot system(scratch.path() / "system", scratch.path());
    const Ran installed = system.Dpkg({"--install", deb.string()});
    ASSERT_EQ(installed.exitCode, 0) << installed.out << installed.err;

    // The names are read from the installed folder, so a unit added to the package is covered
    // without a change here.
    std::vector<std::string> units;
    for (const auto& entry : fs::directory_iterator(system.path() / "lib/systemd/system")) {
        units.push_back(entry.path().filename().string());
    }
    // With no units the loops below would run zero times and pass without having checked anything.
    ASSERT_FALSE(units.empty());
    // Looked at from two sides: no link on disk, and systemd's own reading of the root.
    EXPECT_EQ(system.UnitLinks(), std::vector<std::string>{});
    for (const std::string& unit : units) EXPECT_EQ(system.UnitState(unit), "disabled") << unit;

    const std::string account = system.AccountLine("passwd", "tavrinel");
    EXPECT_NE(account.find(":/var/lib/tavrinel:/usr/sbin/nologin"), std::string::npos) << account;
    EXPECT_NE(system.AccountLine("group", "tavrinel"), "");
    struct stat machine {};
    ASSERT_EQ(stat((system.path() / "var/lib/tavrinel").c_str(), &machine), 0);
    // The mask keeps the set-user, set-group and sticky bits besides the permissions, so 0750
    // means that none of those is set either.
    EXPECT_EQ(machine.st_mode & 07777, 0750u);
    std::vector<std::string> fields;
    std::istringstream split(account);
    for (std::string field; std::getline(split, field, ':');) fields.push_back(field);
    ASSERT_GE(fields.size(), 4u) << account;
    // In a line such as tavrinel:x:998:997:... the fields count from 0, so index 2 is the user id
    // 998 and index 3 the group id 997. The folder has to belong to exactly these.
    EXPECT_EQ(std::to_string(machine.st_uid), fields[2]);
    EXPECT_EQ(std::to_string(machine.st_gid), fields[3]);

    // The operator enables one unit and disables the others; an upgrade (the same package again)
    // keeps exactly that.
    for (const std::string& chosen : units) {
        SCOPED_TRACE("enabled by the operator: " + chosen);
        for (const std::string& unit : units) {
            // Every unit is set in each round, because the state of the round before is still
            // there. With units a and b, the first round has a enabled and b disabled, the second
            // the reverse.
            ASSERT_TRUE(system.Systemctl(unit == chosen ? "enable" : "disable", unit));
        }
        const Ran upgraded = system.Dpkg({"--install", deb.string()});
        ASSERT_EQ(upgraded.exitCode, 0) << upgraded.out << upgraded.err;
        for (const std::string& unit : units) {
            EXPECT_EQ(system.UnitState(unit), unit == chosen ? "enabled" : "disabled") << unit;
        }
    }

    // Purging an installed package removes it and then clears its configuration in one go. The
    // last round left a unit enabled, so there is a link for the purge to take away.
    const Ran purged = system.Dpkg({"--purge", "tavrinel"});
    ASSERT_EQ(purged.exitCode, 0) << purged.out << purged.err;
    EXPECT_EQ(system.UnitLinks(), std::vector<std::string>{});
    EXPECT_EQ(system.AccountLine("passwd", "tavrinel"), "");
    EXPECT_EQ(system.AccountLine("group", "tavrinel"), "");
    EXPECT_FALSE(fs::exists(system.path() / "var/log/tavrinel"));
    // The site's data outlives the package.
    EXPECT_TRUE(fs::is_directory(system.path() / "var/lib/tavrinel"));
}

}  // namespace
}  // namespace tavrinel::testing
