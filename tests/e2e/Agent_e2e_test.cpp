// The real TavrinelEx as a child process, the cloud emulator over loopback.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <set>

#include "AgentHarness.h"
#include "cloud/CloudTestSupport.h"
#include "tavrinel/config/PasswordFile.h"
#include "tavrinel/config/SystemConfig.h"
#include "tavrinel/platform/linux/LinuxPlatform.h"

namespace tavrinel::testing {
namespace {

using namespace std::chrono_literals;

TEST(TavrinelExCommandLine, Help_version_and_bad_options_end_without_touching_a_folder) {
    AgentSandbox sandbox;
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string out;
        // An empty text in the out or err column checks nothing, since find("") succeeds on any
        // output.
        std::string err;
    } cases[] = {
        {{"--help"}, 0, "TavrinelEx --save-login USER", ""},
        {{"-h"}, 0, "--headless", ""},
        {{"--version"}, 0, "TavrinelEx 1.0.0", ""},
        {{"--frobnicate"}, 64, "", "unknown option '--frobnicate'"},
        {{"--save-login"}, 64, "", "--save-login needs a user name"},
        {{"--save-login", "bob", "--user-type", "4"}, 64, "", "--user-type takes 1, 2 or 3"},
        {{"--save-login", "bob", "--operator-type", "2"},
         64,
         "",
         "--operator-type takes 0, 1 or 3"},
        {{"--headless", "--user-type", "1"}, 64, "", "go with --save-login"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front());
        const auto outcome = sandbox.Run(c.args);
        EXPECT_EQ(outcome.exitCode, c.exitCode);
        EXPECT_NE(outcome.out.find(c.out), std::string::npos) << outcome.out;
        EXPECT_NE(outcome.err.find(c.err), std::string::npos) << outcome.err;
    }
    // One sandbox serves all the cases, so this single check at the end covers every run above.
    EXPECT_FALSE(std::filesystem::exists(sandbox.ConfigDir()));
}

TEST(TavrinelExCommandLine, Windows_without_a_display_say_how_to_run_headless_and_end_with_6) {
    AgentSandbox sandbox;
    // Starts from the sandbox's variables and blanks the three through which a display or a Qt
    // platform could be chosen, so the result does not depend on the desktop the tests run on.
    std::map<std::string, std::string> environment = sandbox.Environment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        environment[name] = "";
    }
    ChildProcess agent({std::string(TAVRINEL_BIN_DIR) + "/TavrinelEx"}, environment, "",
                       sandbox.Root() / "out.txt", sandbox.Root() / "err.txt");
    EXPECT_EQ(agent.Wait(std::chrono::seconds(30)), 6);
    EXPECT_NE(agent.Stderr().find("TavrinelEx --headless"), std::string::npos) << agent.Stderr();
    EXPECT_FALSE(std::filesystem::exists(sandbox.ConfigDir()));
}

TEST(TavrinelExSaveLogin, Stores_what_the_login_window_stores_and_keeps_the_password_secret) {
    AgentSandbox sandbox;
    ASSERT_TRUE(sandbox.CloudStarted());
    const auto outcome = sandbox.SaveLogin();
    ASSERT_EQ(outcome.exitCode, 0) << outcome.err;

    // These values come from the options SaveLogin passes: user type 1 and operator type 3.
    // Automatic login is switched on without an option for it.
    EXPECT_EQ(sandbox.ConfigValue("Login", "userName"), "alice");
    EXPECT_EQ(sandbox.ConfigValue("Login", "userNameType"), "1");
    EXPECT_EQ(sandbox.ConfigValue("Login", "UploadOperatorType"), "3");
    EXPECT_EQ(sandbox.ConfigValue("Login", "isAutoLogin"), "1");
    EXPECT_EQ(sandbox.ConfigValue("SysConfig", "WebLoginURL"), sandbox.LoginUrl());

    const auto pass = sandbox.ConfigDir() / "pass";
    struct stat info {};
    ASSERT_EQ(stat(pass.c_str(), &info), 0);
    // The mask removes the file type bits; what remains must be read and write for the owner and
    // nothing for others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // Reading the file back with the default key shows that the stored password can be recovered,
    // not just that a file exists.
    const auto key = PasswordFile::KeyFromText(CSystemConfig::kDefaultPasswordFileKey);
    EXPECT_EQ(PasswordFile::Read(pass.string(), key), AgentSandbox::kPassword);
    // The password may not appear in clear text in the settings, the log or either output stream.
    for (const std::string& text :
         {ReadFile(sandbox.ConfigFile()), ReadFile(sandbox.LogFile()), outcome.err, outcome.out}) {
        EXPECT_EQ(text.find(AgentSandbox::kPassword), std::string::npos);
    }
    // The emulator saw one web login and one token check of that user.
    EXPECT_EQ(sandbox.Cloud().Requests("webLogin").size(), 1u);
    EXPECT_EQ(sandbox.Cloud().Requests("checkToken").size(), 1u);
}

TEST(TavrinelExSaveLogin, A_wrong_password_ends_with_2_and_the_login_window_message) {
    struct Case {
        int language;
        std::string message;
    } cases[] = {
        {1, "Login failure: ERROR Incorrect username or password or userType !"},
        {0, "登录失败: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        // A new sandbox per case keeps the log and config.ini of one language out of the other's
        // checks.
        AgentSandbox sandbox;
        sandbox.SetLanguage(c.language);
        const auto outcome = sandbox.SaveLogin("not-the-password");
        EXPECT_EQ(outcome.exitCode, 2);
        EXPECT_NE(outcome.err.find(c.message), std::string::npos) << outcome.err;
        // The log line is the same English text in both languages. It differs from the box's text
        // by one blank: the box has "userType !", the log "userType!".
        EXPECT_NE(ReadFile(sandbox.LogFile())
                      .find("[Error]: ERROR Incorrect username or password or userType!"),
                  std::string::npos);
        // A failed login stores nothing.
        EXPECT_EQ(sandbox.ConfigValue("Login", "userName"), "<missing>");
        EXPECT_FALSE(std::filesystem::exists(sandbox.ConfigDir() / "pass"));
    }
}

TEST(TavrinelExSaveLogin, A_missing_DefaultInfo_empties_the_four_addresses_in_config_ini) {
    AgentSandbox sandbox;
    // Old addresses are planted first; without them the test could not tell emptied keys from keys
    // that had no value to begin with.
    for (const char* key : {"WebLoginURL", "RegisterURL", "RetrievalPWDURL", "VersionManageURL"}) {
        sandbox.SetConfig("SysConfig", key, "http://old.example.org/" + std::string(key));
    }
    sandbox.RemoveDefaultInfo();
    const auto outcome = sandbox.SaveLogin();
    // No address to log in at: the window's "no answer" message.
    EXPECT_EQ(outcome.exitCode, 2);
    EXPECT_NE(outcome.err.find("Network exception or request timeout. Please check!"),
              std::string::npos)
        << outcome.err;
    for (const char* key : {"WebLoginURL", "RegisterURL", "RetrievalPWDURL", "VersionManageURL"}) {
        // An empty value is expected here, not "<missing>": the keys must still be present.
        EXPECT_EQ(sandbox.ConfigValue("SysConfig", key), "") << key;
    }
    // The emulator is up throughout, so an empty request list means that no login was tried there,
    // not that it was unreachable.
    EXPECT_TRUE(sandbox.Cloud().Requests("webLogin").empty());
}

TEST(TavrinelExSaveLogin, A_site_certificate_authority_is_trusted_from_the_environment) {
    struct Case {
        const char* variable;  // empty: none set
        // The last case sets neither variable, so the test server's certificate cannot be verified
        // and the login fails. It proves that the two successes come from the variable.
        int exitCode;
    } cases[] = {{"CURL_CA_BUNDLE", 0}, {"SSL_CERT_FILE", 0}, {"", 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.variable);
        AgentSandbox sandbox;
        cloudsim::Options options;
        options.dataDir = (sandbox.Root() / "secure-cloud").string();
        options.users[AgentSandbox::kUser] = AgentSandbox::kPassword;
        options.tlsCert = TestCerts().serverCert;
        options.tlsKey = TestCerts().serverKey;
        options.log = [](const std::string&) {};
        // Declared after the sandbox and so destroyed before it, while the data folder it uses
        // inside the sandbox still exists.
        cloudsim::CloudSim secure(options);
        std::string error;
        ASSERT_TRUE(secure.Start(error)) << error;
        // Replaces the DefaultInfo.xml from the sandbox's constructor, which points at the
        // sandbox's own emulator without TLS.
        sandbox.WriteDefaultInfo(secure.BaseUrl(true));
        // Both variables are blanked before one is set, so each case rests on a single variable
        // and not on what the test machine has set.
        sandbox.extraEnvironment = {{"CURL_CA_BUNDLE", ""}, {"SSL_CERT_FILE", ""}};
        if (*c.variable != '\0') sandbox.extraEnvironment[c.variable] = TestCerts().caFile;

        const auto outcome = sandbox.SaveLogin();
        EXPECT_EQ(outcome.exitCode, c.exitCode) << outcome.err;
        if (c.exitCode != 0) {
            // The box keeps its text; the log tells the administrator why.
            EXPECT_NE(outcome.err.find("Network exception or request timeout. Please check!"),
                      std::string::npos)
                << outcome.err;
            EXPECT_NE(ReadFile(sandbox.LogFile()).find("failed: SSL certificate problem"),
                      std::string::npos)
                << ReadFile(sandbox.LogFile());
        }
    }
}

TEST(TavrinelExStart, A_start_that_cannot_begin_says_what_is_missing_where_and_what_to_do) {
    AgentSandbox sandbox;
    // A file where the machine folder should be: its configuration directory cannot be made.
    std::ofstream(sandbox.Root() / "blocker") << "not a folder";
    // Environment() applies these entries last, so this one replaces the sandbox's own machine
    // folder. No directory can be made below a plain file, whatever rights the user has.
    sandbox.extraEnvironment = {{"TAVRINEL_SYSTEM_DIR", (sandbox.Root() / "blocker").string()}};
    auto outcome = sandbox.Run({"--headless"});
    EXPECT_EQ(outcome.exitCode, 5);
    const std::string configDir =
        (sandbox.Root() / "blocker" / ".nembrook_Institutionconfig_data").string();
    EXPECT_NE(outcome.err.find("TavrinelEx: the configuration directory " + configDir +
                               " cannot be created: "),
              std::string::npos)
        << outcome.err;
    EXPECT_NE(outcome.err.find("choose another machine folder with TAVRINEL_SYSTEM_DIR"),
              std::string::npos);

    // Back to the usable machine folder; otherwise the next start would stop at the directory
    // again with 5 and not reach the language file.
    sandbox.extraEnvironment.clear();
    // The sandbox's constructor chose language 1, so this is the file the agent needs;
    // ChineseRes.lang is still there and must not be used in its place.
    std::filesystem::remove(sandbox.ProgramDir() / "EnglishRes.lang");
    outcome = sandbox.Run({"--headless"});
    EXPECT_EQ(outcome.exitCode, 3);
    const std::string looked = (sandbox.ProgramDir() / "EnglishRes.lang").string();
    EXPECT_NE(outcome.err.find("TavrinelEx: no language res.dll!\nTavrinelEx: the language "
                               "resources " +
                               looked + " are missing or unreadable\n"),
              std::string::npos)
        << outcome.err;
    // The log file lies in the program folder, so it can be checked here along with the error
    // output.
    EXPECT_NE(ReadFile(sandbox.LogFile())
                  .find("[Error]: Language resources missing or unreadable: " + looked),
              std::string::npos);
}

TEST(TavrinelExSingleInstance, A_second_instance_refuses_and_touches_no_file) {
    AgentSandbox sandbox;
    // The first agent's lock, held as a running agent holds it.
    FlockNamedMutexFactory mutexes(sandbox.Root().string());
    const auto first = mutexes.Create("global");
    ASSERT_FALSE(first->AlreadyExisted());
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--headless"},
          std::vector<std::string>{"--save-login", "alice"}}) {
        SCOPED_TRACE(args.front());
        // The password is supplied on standard input so that --save-login would have what it needs
        // if it went on; the refusal must come from the lock.
        const auto outcome = sandbox.Run(args, "secret1\n");
        EXPECT_EQ(outcome.exitCode, 4);
        EXPECT_NE(outcome.err.find("The application is already running !"), std::string::npos)
            << outcome.err;
    }
    // Neither start may get as far as creating the configuration directory or calling the
    // emulator.
    EXPECT_FALSE(std::filesystem::exists(sandbox.ConfigDir()));
    EXPECT_TRUE(sandbox.Cloud().Requests().empty());
}

// A second windowed start shows the running window program's window and ends with 0; a
// headless agent holding the lock has no window to show, so the start refuses as before.
TEST(TavrinelExSingleInstance, A_second_windowed_start_shows_the_running_window_and_ends) {
    AgentSandbox sandbox;
    // Qt's offscreen platform lets the window program run on a machine without a display.
    sandbox.extraEnvironment = {{"QT_QPA_PLATFORM", "offscreen"}, {"DISPLAY", ":0"}};
    // No stored login: the first program waits in its login window.
    auto first = sandbox.Start({});
    const auto socket = sandbox.Root() / "TavrinelEx.window";
    // The wait also ends when the program exits, so a failed start is reported at once with its
    // error output and not after 60 seconds. The next line tells the two endings apart.
    ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(socket) || !first->Running(); }, 60s))
        << first->Stderr();
    ASSERT_TRUE(first->Running()) << first->Stderr();
    // Two rounds show that the running program goes on answering after it has been asked once.
    for (int start = 0; start < 2; ++start) {
        const auto second = sandbox.Run({});
        EXPECT_EQ(second.exitCode, 0) << second.err;
        EXPECT_EQ(second.err.find("already running"), std::string::npos) << second.err;
    }
    EXPECT_TRUE(first->Running());
    // Asks the program to end in an orderly way, which gives it the chance to remove its socket;
    // SIGKILL would not.
    first->Signal(SIGTERM);
    EXPECT_TRUE(first->Wait(60s).has_value());
    EXPECT_FALSE(std::filesystem::exists(socket)) << "the socket goes with its program";

    FlockNamedMutexFactory mutexes(sandbox.Root().string());
    const auto headless = mutexes.Create("global");
    // Getting the lock afresh also shows that the ended program released it. From here the lock is
    // held but no window socket exists, as with a headless agent, so the next start must refuse
    // with 4 where the earlier ones ended with 0.
    ASSERT_FALSE(headless->AlreadyExisted());
    const auto refused = sandbox.Run({});
    EXPECT_EQ(refused.exitCode, 4);
    EXPECT_NE(refused.err.find("The application is already running !"), std::string::npos)
        << refused.err;
}

}  // namespace
}  // namespace tavrinel::testing
