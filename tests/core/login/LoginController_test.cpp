// The login window's logic: validation, the two-step login against the emulator with its faults,
// the failure boxes and log lines in both languages, the writes after success only, the version
// offer and the upgrade hand-over.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/login/LoginFixture.h"
#include "support/LogReader.h"
#include "tavrinel/core/Globals.h"

namespace tavrinel::testing {
namespace {

// The log without the transport's own reason lines, which tell why an exchange failed and are
// tested with the transport.
std::string LoginLog(const std::string& path) {
    // Goes through the text line by line and keeps each newline, so the result can be compared
    // with an expected line plus "\n". A last line without a newline is kept as well, and an empty
    // log gives an empty text.
    std::string kept;
    std::size_t start = 0;
    const std::string text = ReadLogMessages(path);
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        const std::string line =
            text.substr(start, end == std::string::npos ? end : end - start + 1);
        // rfind with position 0 matches at the start of the line alone, so a line that merely
        // contains this text further on is kept.
        if (line.rfind("[Warning]: HTTP request to ", 0) != 0) kept += line;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return kept;
}

using namespace login_control;

TEST(LoginForm, Validation_stops_at_the_first_failing_row_and_focuses_its_control) {
    struct Row {
        const char* name;
        std::function<void(LoginForm&)> change;
        int focus;
        std::string english;  // empty: no box
        std::string chinese;
        MessageBoxIcon icon;
    };
    // The rows follow the order of the checks: user name, password, account type, then the two
    // tick boxes. Each row spoils a good form and names the one control that must get the focus.
    const std::vector<Row> rows = {
        {"user name of spaces only", [](LoginForm& f) { f.userName = "   \t "; }, kUserName, "", "",
         MessageBoxIcon::None},
        {"empty password", [](LoginForm& f) { f.password = ""; }, kPassword, "", "",
         MessageBoxIcon::None},
        {"password of spaces only, no account type either",
         [](LoginForm& f) {
             // Two faults at once: the focus must go to the password and the account type box must
             // not appear, which shows that the first failure ends the validation.
             f.password = "  ";
             f.accountType = 0;
         },
         kPassword, "", "", MessageBoxIcon::None},
        {"no account type", [](LoginForm& f) { f.accountType = 0; }, kAccountType3,
         "Please check account number style!", "请选择账号类型!", MessageBoxIcon::Information},
        {"save password not ticked, automatic login ticked",
         [](LoginForm& f) { f.savePassword = false; }, kSavePassword,
         "Please check the password to save the password!", "请勾选保存密码!",
         MessageBoxIcon::Warning},
        {"save password ticked, automatic login not ticked",
         [](LoginForm& f) { f.autoLogin = false; }, kAutoLogin, "Please check the automatic login!",
         "请勾选自动登录!", MessageBoxIcon::Warning},
        {"neither box ticked",
         [](LoginForm& f) {
             // With both ticks gone, the message about saving the password wins over the one about
             // automatic login.
             f.autoLogin = false;
             f.savePassword = false;
         },
         kSavePassword, "Please check the password to save the password!", "请勾选保存密码!",
         MessageBoxIcon::Warning},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        for (const int language : {kLanguageEnglish, kLanguageChinese}) {
            // A fresh fixture for each language, so boxes and focus changes of one round do not
            // count in the next.
            LoginFixture f;
            LoginController& controller = f.Make(language);
            LoginForm form = LoginFixture::GoodForm();
            row.change(form);
            controller.OnLogin(form);
            // The whole list is compared, so a second focus change would fail the test too.
            EXPECT_EQ(f.focus, std::vector<int>{row.focus});
            const std::string& text = language == kLanguageEnglish ? row.english : row.chinese;
            if (text.empty()) {
                EXPECT_TRUE(f.box.shown.empty());
            } else {
                ASSERT_EQ(f.box.shown.size(), 1u);
                EXPECT_EQ(f.box.shown[0].text, text);
                EXPECT_EQ(f.box.shown[0].caption, language == kLanguageEnglish ? "Prompt" : "提示");
                EXPECT_EQ(f.box.shown[0].icon, row.icon);
            }
            // A refused form must stay local: no background work, no request to the server, and
            // the window remains open for another try.
            EXPECT_EQ(f.background.started, 0);
            EXPECT_TRUE(f.sim->Requests().empty());
            EXPECT_FALSE(controller.closed());
        }
    }
}

TEST(LoginForm, Codes_map_between_the_controls_and_the_stored_values) {
    // Stored 0, 1 and 3 belong to the list positions 0, 1 and 2. The stored value 2 has no
    // position of its own and falls back to 0, like values out of range. The second table goes the
    // other way, where position 2 is sent as 3.
    const int storedToIndex[][2] = {{0, 0}, {1, 1}, {2, 0}, {3, 2}, {4, 0}, {-1, 0}};
    for (const auto& row : storedToIndex)
        EXPECT_EQ(OperatorIndexFromStored(row[0]), row[1]) << row[0];
    const int indexToSent[][2] = {{0, 0}, {1, 1}, {2, 3}, {-1, 0}};
    for (const auto& row : indexToSent) EXPECT_EQ(OperatorTypeFromIndex(row[0]), row[1]) << row[0];

    LoginFixture f;
    f.config.userName = "bob";
    // Both codes are chosen for their special handling: account type 7 opens as 3, and operator
    // type 2 opens at position 0.
    f.config.userNameType = 7;
    f.config.UploadOperatorType = 2;
    f.config.isSavePassword = false;
    f.config.isAutoLogin = false;
    f.config.saveUserPassword("stored");
    LoginForm opening = OpeningLoginForm(f.config);
    EXPECT_EQ(opening.accountType, 3);
    EXPECT_EQ(opening.operatorIndex, 0);
    EXPECT_EQ(opening.password, "");
    EXPECT_FALSE(opening.savePassword);
    // `isSavePassword` is still false here. Automatic login by itself brings back the stored
    // password and both ticks, since logging in without the user needs the password.
    f.config.isAutoLogin = true;
    opening = OpeningLoginForm(f.config);
    EXPECT_EQ(opening.password, "stored");
    EXPECT_TRUE(opening.savePassword);
    EXPECT_TRUE(opening.autoLogin);
}

TEST(LoginController, Success_writes_exactly_the_listed_keys_and_closes_with_1) {
    LoginFixture f;
    f.config.saveUserPassword("old");
    // Taken after the old password was stored, so that storing it does not count as a write of the
    // login.
    const std::set<std::string> before = f.ConfigLines();
    LoginController& controller = f.Make(kLanguageEnglish);
    LoginForm form = LoginFixture::GoodForm();
    form.userName = "  alice ";
    // Position 2 goes out as operatorType=3 and is stored as 3, the mapping tested above. The
    // blanks around "alice" must be gone: the "&" right after the name in the request proves it
    // for the trailing one.
    form.operatorIndex = 2;
    controller.OnLogin(form);

    EXPECT_EQ(f.closes, std::vector<int>{kLoginAccepted});
    // Running was switched on once and off once; the off is needed for the window to take input
    // again.
    EXPECT_EQ(f.runningStates, (std::vector<bool>{true, false}));
    EXPECT_TRUE(f.session.loggedIn);
    EXPECT_FALSE(f.session.sessionCookie.empty());
    // The emulator's url ends in "/": one is dropped.
    EXPECT_EQ(f.session.fileServerBase, f.FileBase());
    const auto logins = f.sim->Requests("webLogin");
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_NE(logins[0].body.find("operatorType=3"), std::string::npos) << logins[0].body;
    EXPECT_NE(logins[0].body.find("userName=alice&"), std::string::npos) << logins[0].body;
    ASSERT_EQ(f.sim->Requests("checkToken").size(), 1u);
    EXPECT_EQ(f.sim->Requests("checkToken")[0].path, "/fs/checkToken");

    std::set<std::string> written;
    // Collects lines that are new or changed. A section or key that had the same line before does
    // not show up, nor would a line that was removed.
    for (const std::string& line : f.ConfigLines()) {
        if (before.count(line) == 0) written.insert(line);
    }
    EXPECT_EQ(written, (std::set<std::string>{"[Login]", "userName=alice", "userNameType=1",
                                              "UploadOperatorType=3", "isAutoLogin=1"}));
    const CSystemConfig reloaded = f.Reloaded();
    // The password is not among the lines listed above, so it is read back through a reloaded
    // configuration. The manager password must come through the login unchanged.
    EXPECT_EQ(reloaded.userPassword(), "secret");
    EXPECT_EQ(reloaded.managerPassword(), CSystemConfig::kDefaultManagerPassword);
}

TEST(LoginController, A_url_ending_in_two_slashes_keeps_one_of_them) {
    // The emulator adds its own "/" to this prefix, so the reply ends in two. One is dropped, the
    // base keeps the other, and "/checkToken" is appended to that, which gives the double slash in
    // the request path.
    LoginFixture f([](cloudsim::Options& options) { options.filePrefix = "/fs/"; });
    LoginController& controller = f.Make(kLanguageEnglish);
    controller.OnLogin(LoginFixture::GoodForm());
    EXPECT_EQ(f.closes, std::vector<int>{kLoginAccepted});
    EXPECT_EQ(f.session.fileServerBase, f.Url("/fs/"));
    ASSERT_EQ(f.sim->Requests("checkToken").size(), 1u);
    EXPECT_EQ(f.sim->Requests("checkToken")[0].path, "/fs//checkToken");
}

TEST(LoginController, Non_ascii_names_and_apostrophes_reach_the_server_as_typed) {
    LoginFixture f;
    f.sim->AddUser("o'brien", "it's-16-chars-ok");
    for (const auto& [user, password] : std::vector<std::pair<std::string, std::string>>{
             {"张三", "密码"}, {"o'brien", "it's-16-chars-ok"}}) {
        SCOPED_TRACE(user);
        // One fixture serves both users, so the closes of the first round must be cleared. Make()
        // then gives a new controller, because the previous one has closed.
        f.closes.clear();
        LoginController& controller = f.Make(kLanguageChinese);
        controller.OnLogin(LoginForm{user, password, 2, 1, true, true});
        EXPECT_EQ(f.closes, std::vector<int>{kLoginAccepted});
        EXPECT_EQ(f.Reloaded().userName, user);
        // Read back from the stored configuration: name and password must survive saving and
        // loading as well as the way to the server.
        EXPECT_EQ(f.Reloaded().userPassword(), password);
    }
}

struct FailureRow {
    const char* name;
    std::function<void(LoginFixture&)> arrange;
    std::string english, englishCaption;
    std::string chinese;     // the caption is always "登录失败"
    std::string englishLog;  // "shown": the box text; empty: nothing logged
    std::string chineseLog;
    // False where no token check may reach the emulator: the web login failed before it, or the
    // reply sent the check to another port. When true, as in the last three rows, the requests are
    // not checked.
    bool tokenCheckSent = true;
};

TEST(LoginController, Each_failure_shows_its_box_and_log_line_and_writes_nothing) {
    // Returns a function rather than setting the fault at once, because each row runs on two
    // fixtures that do not exist yet when the table is built.
    auto fault = [](const char* endpoint, cloudsim::Fault fault) {
        return [endpoint, fault](LoginFixture& f) { f.sim->SetFault(endpoint, fault); };
    };
    // Makes the web login succeed with a chosen url and token, so the failure comes from the
    // reply's contents or from the token check after it. The word "emulator" stands for the
    // emulator's own address, which is known only once a fixture runs.
    auto loginReply = [](const std::string& url, const std::string& token) {
        return [url, token](LoginFixture& f) {
            const std::string u = url == "emulator" ? f.FileBase() + "/" : url;
            f.sim->SetFault("webLogin", BodyFault(R"({"result":1,"message":"","url":")" + u +
                                                  R"(","token":")" + token + R"("})"));
        };
    };
    // Texts, captions and log lines are compared exactly, down to a space before "!" and the
    // capital in "Login Failure". A refused web login shows a fixed text in English but the
    // server's message in Chinese; a refused token check shows the server's message in both. The
    // log lines written out here are English in either language.
    const std::vector<FailureRow> rows = {
        {"web login: no answer",
         [](LoginFixture& f) { f.config.WebLoginURL = "http://127.0.0.1:1/webLogin"; },
         "Network exception or request timeout. Please check!", "Login failure",
         "网络异常或请求超时,请检查！", "", "", false},
        {"web login: status 500", fault("webLogin", StatusFault(500)),
         "The registry server Http returns the response: 500, Please contact the service "
         "provider !",
         "Login Failure", "注册服务器Http返回响应：500，请联系服务商!", "shown", "shown", false},
        {"web login: garbage", fault("webLogin", BodyFault("<html>busy</html>")),
         "The registration server responds to data format errors !:200", "Login Failure",
         "注册服务器响应:200 数据格式错误 !", "shown", "shown", false},
        {"web login: code 0", fault("webLogin", RefuseFault("用户名或密码错误")),
         "ERROR Incorrect username or password or userType !", "Login failure", "用户名或密码错误",
         "[Error]: ERROR Incorrect username or password or userType!",
         "[Error]: ERROR Incorrect username or password or userType!", false},
        {"web login: empty url", loginReply("", "abc"),
         "The file server connection parameter is null !", "Login failure",
         "文件服务器连接参数为空！", "[Error]: The file server connection parameter is null !",
         "[Error]: The file server connection parameter is null !", false},
        {"web login: empty token", loginReply("emulator", ""), "The file server Token is empty !",
         "Login failure", "文件服务器Token为空！", "[Error]: The file server Token is empty !",
         "[Error]: The file server Token is empty !", false},
        {"token check: no answer", loginReply("http://127.0.0.1:1/fs/", "abc"),
         "Network exception or request timeout. Please check !", "Login failure",
         "网络异常或请求超时,请检查！",
         "[Error]: Network exception or request timeout. Please check !",
         "[Error]: Network exception or request timeout. Please check !", false},
        {"token check: status 500", fault("checkToken", StatusFault(500)),
         "The file server Http returns the response: 500, please contact the service provider !",
         "Login failure", "文件服务器Http返回响应：500，请联系服务商！", "shown", "shown"},
        {"token check: garbage", fault("checkToken", BodyFault("{\"result\":")),
         "The file server responds incorrectly to the data format !", "Login failure",
         "文件服务器响应数据格式错误！", "shown", "shown"},
        {"token check: code 0", fault("checkToken", RefuseFault("Session limit reached")),
         "Session limit reached", "Login Failure", "Session limit reached",
         "[Error]: LoginFailed !", "[Error]: LoginFailed !"},
    };
    for (const FailureRow& row : rows) {
        for (const int language : {kLanguageEnglish, kLanguageChinese}) {
            const bool english = language == kLanguageEnglish;
            SCOPED_TRACE(std::string(row.name) + (english ? " (English)" : " (Chinese)"));
            LoginFixture f;
            f.config.saveUserPassword("kept-password");
            row.arrange(f);
            // Taken after the row was arranged, so settings changed by the row itself are not
            // mistaken for writes of the login.
            const std::set<std::string> before = f.ConfigLines();
            LoginController& controller = f.Make(language);
            controller.OnLogin(LoginFixture::GoodForm());

            ASSERT_EQ(f.box.shown.size(), 1u);
            EXPECT_EQ(f.box.shown[0].text, english ? row.english : row.chinese);
            EXPECT_EQ(f.box.shown[0].caption, english ? row.englishCaption : "登录失败");
            EXPECT_EQ(f.box.shown[0].icon, MessageBoxIcon::Warning);
            const std::string expectedLog = english ? row.englishLog : row.chineseLog;
            const std::string log = LoginLog(f.log.logFilePath());
            if (expectedLog.empty()) {
                EXPECT_EQ(log, "");
            } else {
                // "shown" means that the log holds just the box text, without an "[Error]: " in
                // front, in the language of the box.
                EXPECT_EQ(log, (expectedLog == "shown" ? f.box.shown[0].text : expectedLog) + "\n");
            }
            if (!row.tokenCheckSent) {
                EXPECT_TRUE(f.sim->Requests("checkToken").empty());
            }
            EXPECT_TRUE(f.closes.empty());
            EXPECT_FALSE(f.session.loggedIn);
            EXPECT_EQ(f.runningStates, (std::vector<bool>{true, false}));
            EXPECT_EQ(f.ConfigLines(), before);
            // The form held another password and had automatic login ticked, so both would differ
            // had the failed login stored anything.
            EXPECT_EQ(f.Reloaded().userPassword(), "kept-password");
            EXPECT_FALSE(f.Reloaded().isAutoLogin);
        }
    }
}

TEST(LoginController, A_second_click_while_a_login_runs_sends_nothing_and_a_close_ignores_it) {
    LoginFixture f;
    // The work is done but its result is held back until Deliver(). This keeps the login running
    // while the test clicks again and closes the window.
    f.background.holdCompletions = true;
    LoginController& controller = f.Make(kLanguageEnglish);
    controller.OnLogin(LoginFixture::GoodForm());
    controller.OnLogin(LoginFixture::GoodForm());
    EXPECT_EQ(f.background.started, 1);
    EXPECT_TRUE(controller.loginRunning());

    controller.OnClose();
    // Closing does not wait for the running login. It is the one close recorded, so the late
    // success must add no second one.
    EXPECT_EQ(f.closes, std::vector<int>{kLoginCancelled});
    const std::set<std::string> before = f.ConfigLines();
    // Although the server accepted the login, its result must change neither the session nor the
    // configuration, and show no box.
    ASSERT_TRUE(f.background.Deliver());  // the login succeeded meanwhile
    EXPECT_EQ(f.closes, std::vector<int>{kLoginCancelled});
    EXPECT_FALSE(f.session.loggedIn);
    EXPECT_EQ(f.ConfigLines(), before);
    EXPECT_TRUE(f.box.shown.empty());
    // A closed window starts no version check either.
    controller.OnVersionTimer();
    EXPECT_TRUE(f.sim->Requests("version").empty());
}

TEST(LoginController, A_failed_attempt_can_be_followed_by_a_successful_one) {
    LoginFixture f;
    LoginController& controller = f.Make(kLanguageEnglish);
    LoginForm form = LoginFixture::GoodForm();
    form.password = "wrong";
    controller.OnLogin(form);
    // The failed attempt has ended its running state, otherwise the next click would be ignored
    // like a second click.
    EXPECT_EQ(f.box.shown.size(), 1u);
    controller.OnLogin(LoginFixture::GoodForm());
    EXPECT_EQ(f.closes, std::vector<int>{kLoginAccepted});
    EXPECT_TRUE(f.session.loggedIn);
}

// Builds the server's answer to the version check. The download address contains a space on
// purpose for the test of the upgrade arguments, and `updateFlag` 1 marks the update as required.
std::string VersionReply(const std::string& result, const std::string& version, int updateFlag) {
    return R"({"result":")" + result + R"(","msg":"ok","versionInfo":{"version":")" + version +
           R"(","versionDesc":"Fixes","url":"http://dl.example/pkg 1.tar.gz","terminalType":"5",)"
           R"("versionType":"4","updateFlag":)" +
           std::to_string(updateFlag) + "}}";
}

TEST(LoginController, The_version_is_offered_only_when_newer_and_the_check_runs_once) {
    struct Row {
        std::string result;
        std::string version;
        ProgramVersion running;
        bool offered;
    };
    const ProgramVersion v6{6, 0, 0, 0};
    const std::vector<Row> rows = {
        {"0000", "6.0.0.1", v6, true},
        {"0000", "6.0.0.0", v6, false},
        {"0000", "7.0.0.0", ProgramVersion{6, 2, 0, 0}, false},  // its minor is smaller
        {"0000", "6.1", v6, true},
        {"0001", "6.0.0.9", v6, false},
        {"0000", "5.9.9.9", v6, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.result + " " + row.version);
        LoginFixture f;
        f.sim->SetFault("version", BodyFault(VersionReply(row.result, row.version, 0)));
        LoginController& controller = f.Make(kLanguageEnglish, row.running);
        controller.OnVersionTimer();
        // The second timer call must be ignored: exactly one request is expected below.
        controller.OnVersionTimer();
        ASSERT_EQ(f.sim->Requests("version").size(), 1u);
        const std::string body = f.sim->Requests("version")[0].body;
        const std::string sent =
            row.running.minor == 2 ? "version=6%2e2%2e0&" : "version=6%2e0%2e0&";
        for (const std::string& field :
             {sent, std::string("type=5&"), std::string("versionType=4")}) {
            EXPECT_NE(body.find(field), std::string::npos) << body;
        }
        EXPECT_EQ(f.versionsShown.size(), row.offered ? 1u : 0u);
        EXPECT_TRUE(f.closes.empty());
        EXPECT_TRUE(f.box.shown.empty());
    }
    LoginFixture f;
    // Nothing answers at this port. A version check that fails stays silent: no offer, and no log
    // line besides the transport's own.
    f.config.VersionManageURL = "http://127.0.0.1:1/version";
    LoginController& controller = f.Make(kLanguageEnglish);
    controller.OnVersionTimer();
    EXPECT_TRUE(f.versionsShown.empty());
    EXPECT_EQ(LoginLog(f.log.logFilePath()), "");
}

TEST(LoginController, Declining_closes_with_1200_only_when_the_update_is_required) {
    // Without the flag the window stays open and the user can go on to log in. With it, declining
    // closes the window with the upgrade code, although no program was started.
    for (const int updateFlag : {0, 1}) {
        SCOPED_TRACE(updateFlag);
        LoginFixture f;
        f.sim->SetFault("version", BodyFault(VersionReply("0000", "6.0.1.0", updateFlag)));
        LoginController& controller = f.Make(kLanguageEnglish);
        f.versionChoice = kVersionDecline;
        controller.OnVersionTimer();
        EXPECT_EQ(f.versionsShown, std::vector<std::string>{"6.0.1.0"});
        EXPECT_EQ(f.closes, updateFlag == 0 ? std::vector<int>{} : std::vector<int>{kLoginUpgrade});
        EXPECT_TRUE(f.processes.starts.empty());
    }
}

TEST(LoginController, Upgrading_removes_running_companions_then_starts_the_upgrade_program) {
    for (const int language : {kLanguageEnglish, kLanguageChinese}) {
        LoginFixture f;
        f.sim->SetFault("version", BodyFault(VersionReply("0000", "6.0.1.0", 0)));
        f.config.WatchDirectoryServeName = "Srv_Watch_DicomDir";
        f.config.DicomTransferServeName = "Srv_SCP_DicomFile";
        f.config.DicomUploadServeName = "";
        // The watch program runs without a service; the receiver runs with one; the third
        // service is installed but its program does not run.
        f.processes.running = {"Srv_Watch_DicomDir", "Srv_SCP_DicomFile", "Plenwick"};
        f.services.installed = {"Srv_SCP_DicomFile", "Srv_DicomUpload"};
        LoginController& controller = f.Make(language);
        f.versionChoice = kVersionUpgrade;
        controller.OnVersionTimer();

        // The complete list of calls, in order: a service is looked up first, and is stopped and
        // deleted only if it exists. The watch program has none, so its lookup is followed by no
        // delete. There is no call at all for the third service.
        EXPECT_EQ(f.services.calls,
                  (std::vector<std::string>{"exists Srv_Watch_DicomDir", "exists Srv_SCP_DicomFile",
                                            "stop+delete Srv_SCP_DicomFile"}));
        // Both companions are gone, the unrelated "Plenwick" still runs, and the upgrade program
        // has been added by its start.
        EXPECT_EQ(f.processes.running, (std::set<std::string>{"Plenwick", "Quillsen"}));
        EXPECT_EQ(f.services.installed, std::set<std::string>{"Srv_DicomUpload"});
        ASSERT_EQ(f.processes.starts.size(), 1u);
        EXPECT_EQ(f.processes.starts[0].program, f.programDir + "Quillsen");
        EXPECT_EQ(f.processes.starts[0].workingDirectory, f.programDir);
        // The arguments are the pieces of one command line split at spaces. The English caption
        // contains a space and the url option follows it directly, so the two share a piece; the
        // Chinese caption is a piece by itself. The space in the download address splits that as
        // well, which leaves four pieces in both languages.
        const std::vector<std::string> expected =
            language == kLanguageEnglish
                ? std::vector<std::string>{"-p", "Upgrade", "Now...-urlhttp://dl.example/pkg",
                                           "1.tar.gz-i"}
                : std::vector<std::string>{"-p", "正在升级...", "-urlhttp://dl.example/pkg",
                                           "1.tar.gz-i"};
        EXPECT_EQ(f.processes.starts[0].arguments, expected);
        EXPECT_EQ(f.closes, std::vector<int>{kLoginUpgrade});
    }
}

TEST(LoginController, An_upgrade_program_that_cannot_start_is_told_in_a_box_and_the_login_stays) {
    for (const int language : {kLanguageEnglish, kLanguageChinese}) {
        SCOPED_TRACE(language);
        LoginFixture f;
        // The update is marked as required here, and still the window must stay open when the
        // upgrade program cannot start.
        f.sim->SetFault("version", BodyFault(VersionReply("0000", "6.0.1.0", 1)));
        f.processes.startSucceeds = false;
        LoginController& controller = f.Make(language);
        f.versionChoice = kVersionUpgrade;
        controller.OnVersionTimer();
        EXPECT_EQ(f.processes.starts.size(), 1u);
        // Reads the log unfiltered: this line must be the only message, with no transport warning
        // beside it.
        EXPECT_EQ(ReadLogMessages(f.log.logFilePath()),
                  "[Error]: Start the upgrade program is Failed !\n");
        EXPECT_TRUE(f.closes.empty()) << "no upgrade takes over: the program does not end";
        ASSERT_EQ(f.box.shown.size(), 1u);
        EXPECT_EQ(f.box.shown[0].text, UpgradeProgramMissingText(language));
        EXPECT_EQ(f.box.shown[0].icon, MessageBoxIcon::Warning);
        EXPECT_FALSE(controller.closed());
        // The running state has to end after the failed start, or the login that follows would be
        // refused.
        EXPECT_EQ(f.runningStates, (std::vector<bool>{true, false}));

        // The login goes on as usual.
        controller.OnLogin(LoginFixture::GoodForm());
        EXPECT_EQ(f.closes, std::vector<int>{kLoginAccepted});
    }
    // The box text is compared with this same function above, so this check makes sure that the
    // two languages really differ.
    EXPECT_NE(UpgradeProgramMissingText(kLanguageEnglish),
              UpgradeProgramMissingText(kLanguageChinese));
}

TEST(LoginController, During_the_hand_over_neither_a_login_nor_a_close_is_taken) {
    LoginFixture f;
    f.sim->SetFault("version", BodyFault(VersionReply("0000", "6.0.1.0", 0)));
    f.background.holdCompletions = true;
    LoginController& controller = f.Make(kLanguageEnglish);
    f.versionChoice = kVersionUpgrade;
    controller.OnVersionTimer();
    // The version answer and the hand-over are two separate pieces of background work, each with
    // its own held completion. Between the two deliveries the hand-over is under way.
    ASSERT_TRUE(f.background.Deliver());  // the version answer: the hand-over starts
    controller.OnLogin(LoginFixture::GoodForm());
    controller.OnClose();
    ASSERT_TRUE(f.background.Deliver());  // the hand-over ends
    // A close taken in between would have put kLoginCancelled in this list, and a login taken
    // would have reached the emulator.
    EXPECT_EQ(f.closes, std::vector<int>{kLoginUpgrade});
    EXPECT_TRUE(f.sim->Requests("webLogin").empty());
}

}  // namespace
}  // namespace tavrinel::testing
