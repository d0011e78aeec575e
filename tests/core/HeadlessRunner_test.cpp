// The headless agent's order of steps and its login outcomes, with a recording pipeline and
// the real login against the cloud emulator on loopback.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "CloudSim.h"
#include "support/FakeClock.h"
#include "support/FileBytes.h"
#include "support/NotifyListener.h"
#include "support/ScriptedMessageBox.h"
#include "support/TempDir.h"
#include "tavrinel/app/AgentRunners.h"
#include "tavrinel/config/IniFile.h"
#include "tavrinel/core/AgentContext.h"
#include "tavrinel/platform/linux/SystemdServiceNotifier.h"

namespace tavrinel::testing {
namespace {

// Turns the pipeline's steps into entries of a list it shares with RecordingStop, so one vector
// shows the order in which the runner prepared, paused, started, waited and stopped. The context
// and the list are held by reference and must outlive it.
class RecordingPipeline final : public HeadlessPipeline {
public:
    RecordingPipeline(AgentContext& context, std::vector<std::string>& steps, bool prepareResult,
                      bool startResult)
        : m_context(context),
          m_cloud(context.Log(), m_sequence),
          m_steps(steps),
          m_settings(&context.Log()),
          m_prepareResult(prepareResult),
          m_startResult(startResult) {}

    const CloudContext& Cloud() override { return m_cloud; }
    bool PreparePipeline() override {
        m_steps.push_back("prepare");
        // Reads what ContextWithStoredLogin stored; until this has run, Settings() hands out a
        // config without alice's login. It runs even when the step is to report failure.
        LoadProgramSettings(m_context, m_settings);
        return m_prepareResult;
    }
    CSystemConfig Settings() override { return m_settings; }
    bool StartPipeline(const SessionValues& session) override {
        // A session lacking one of these three parts changes the recorded text, so the comparison
        // of the steps fails without a check of its own.
        const bool ready =
            session.loggedIn && !session.sessionCookie.empty() && !session.fileServerBase.empty();
        m_steps.push_back(ready ? "start" : "start without a session");
        return m_startResult;
    }
    void StopPipeline() override { m_steps.push_back("stop"); }

private:
    AgentContext& m_context;
    // Must stay declared before m_cloud: members are built in declaration order, and m_cloud's
    // constructor is handed this object.
    RequestSequence m_sequence;
    CloudContext m_cloud;
    std::vector<std::string>& m_steps;
    CSystemConfig m_settings;
    bool m_prepareResult;
    bool m_startResult;
};

// Pauses between login attempts pass on the fake clock; the stop request arrives during the
// pause numbered `stopAtPause` (0: never).
class RecordingStop final : public StopSignal {
public:
    RecordingStop(std::vector<std::string>& steps, std::string signal, FakeClock& clock,
                  int stopAtPause)
        : m_steps(steps), m_signal(std::move(signal)), m_clock(clock), m_stopAt(stopAtPause) {}
    std::string Wait() override {
        m_steps.push_back("wait");
        return m_signal;
    }
    // Leaves no entry in the steps, so the expected lists say nothing about calls to it.
    std::string Poll() override { return m_signal; }
    std::string WaitFor(std::uint32_t milliseconds) override {
        // Whole seconds by integer division: 5000 ms is recorded as "pause 5 s".
        m_steps.push_back("pause " + std::to_string(milliseconds / 1000) + " s");
        m_clock.SleepMs(milliseconds);
        // The count is raised before the comparison, so the first pause is number 1 and a
        // stopAtPause of 0 matches none. With 3, the first two pauses return an empty string,
        // meaning no stop request, and the third returns the signal.
        return ++m_pauses == m_stopAt ? m_signal : std::string();
    }

private:
    std::vector<std::string>& m_steps;
    std::string m_signal;
    FakeClock& m_clock;
    int m_stopAt;
    int m_pauses = 0;
};

// One row of the table: what goes wrong and what must be seen afterwards. The defaults describe a
// run without faults, except for the steps, which `make` fills in.
struct Case {
    const char* name = "";
    bool prepareResult = true;
    bool startResult = true;
    bool storedLogin = true;
    std::string stopSignal = "SIGTERM";  // empty: the wait is not possible
    std::string storedPassword = "secret1";
    // Besides the emulator's endpoints it takes the word "unreachable", which sets no fault but
    // points the login at a closed port.
    std::string faultEndpoint;  // empty: no fault
    cloudsim::Fault fault;
    int stopAtPause = 0;
    int exitCode = 0;
    std::vector<std::string> steps;
    std::string boxText;  // empty: no box
    std::string boxCaption;
    std::string logLine;  // empty: not checked
};

// With uses = 2 the first two requests get the status and later ones are answered normally. The
// default of -1 does not run out: the token check case meets its 500 at three attempts in a row.
cloudsim::Fault Status(int status, int uses = -1) {
    cloudsim::Fault fault;
    fault.httpStatus = status;
    fault.uses = uses;
    return fault;
}

cloudsim::Fault Refuse(const std::string& message) {
    cloudsim::Fault fault;
    fault.refuse = true;
    fault.refuseMessage = message;
    return fault;
}

// Replaces the reply's text and leaves the status alone, which is why the unreadable reply is
// still reported with 200.
cloudsim::Fault Body(const std::string& body) {
    cloudsim::Fault fault;
    fault.replaceBody = true;
    fault.body = body;
    return fault;
}

// The program and system folders of one run, and the emulator that knows alice.
struct AgentFolders {
    AgentFolders() {
        std::filesystem::create_directories(root.path() / "program" / "Logs");
        std::filesystem::create_directories(root.path() / "system" /
                                            ".nembrook_Institutionconfig_data");
        // The emulator keeps its data beside the agent's folders under one root. The password
        // below is the one the server accepts; a case's storedPassword is what the agent sends.
        options.dataDir = (root.path() / "cloud").string();
        options.users["alice"] = "secret1";
        options.log = [](const std::string&) {};
    }
    TempDir root;
    cloudsim::Options options;
};

// A context whose login address is `webLoginUrl`, with alice's login stored.
std::unique_ptr<AgentContext> ContextWithStoredLogin(const TempDir& root,
                                                     const std::string& webLoginUrl,
                                                     const std::string& password, bool automatic) {
    // Just the login address is replaced; whatever else the struct holds keeps its default.
    DefaultServerAddresses addresses;
    addresses.webLoginUrl = webLoginUrl;
    auto context = std::make_unique<AgentContext>(
        MakeGlobalPaths(root.dir() + "program/", root.dir() + "system"), kLanguageEnglish,
        std::make_unique<LanguageResources>(*LanguageResources::Parse("")), addresses);
    // This object is gone on return, so the agent can learn of the login only through what was
    // stored under the config directory. The paths are therefore set before the values.
    CSystemConfig stored(&context->Log());
    stored.setConfigPaths(context->Paths().configDirectory);
    stored.setUserName("alice");
    stored.setUserNameType(1);
    stored.saveUserPassword(password);
    // With false the name and password are still stored, yet the runner must treat the account as
    // not stored: the "no stored login" case relies on this.
    stored.setAutoLogin(automatic);
    return context;
}

// Runs the real login between recorded pipeline steps. The expected exit codes are 0 for a run
// ended by a stop request, even one before the login succeeded, 1 when preparing, starting or
// waiting fails, and 2 when the login fails in a way that is not retried.
TEST(HeadlessRunner, Prepares_logs_in_starts_waits_and_stops_in_order_or_ends_with_its_code) {
    // Each case starts from a stored login that succeeds and changes what it names.
    auto make = [](const char* name, const std::function<void(Case&)>& change) {
        Case c;
        c.name = name;
        c.steps = {"prepare", "start", "wait", "stop"};
        change(c);
        return c;
    };
    const std::vector<Case> cases = {
        make("stored login", [](Case&) {}),
        make("no stop signal to wait for",
             [](Case& c) {
                 // The steps stay the full four: a pipeline that has started must still be stopped
                 // when the wait returns at once without a signal.
                 c.stopSignal = "";
                 c.exitCode = 1;
                 c.logLine = "[Error]: Headless agent cannot wait for SIGTERM or SIGINT !";
             }),
        make("prepare fails",
             [](Case& c) {
                 c.prepareResult = false;
                 c.exitCode = 1;
                 c.steps = {"prepare"};
             }),
        make("start fails",
             [](Case& c) {
                 // No "stop" is expected, since a pipeline whose start reported failure is not
                 // stopped.
                 c.startResult = false;
                 c.exitCode = 1;
                 c.steps = {"prepare", "start"};
             }),
        make("no stored login",
             [](Case& c) {
                 c.storedLogin = false;
                 c.exitCode = 2;
                 c.steps = {"prepare"};
                 c.boxText =
                     "No login is stored. Store one with: TavrinelEx --save-login USER "
                     "--user-type N --operator-type N";
                 c.boxCaption = "Prompt";
             }),
        make("password changed on the server",
             [](Case& c) {
                 // Differs from the emulator's "secret1". A wrong password is an answer from the
                 // server, so no pause is expected.
                 c.storedPassword = "old-password";
                 c.exitCode = 2;
                 c.steps = {"prepare"};
                 c.boxText = "ERROR Incorrect username or password or userType !";
                 c.boxCaption = "Login failure";
                 // Box and log wording differ by the space before the exclamation mark, and both
                 // are compared exactly.
                 c.logLine = "[Error]: ERROR Incorrect username or password or userType!";
             }),
        make("web login answers 503 twice, then the server is back",
             [](Case& c) {
                 c.faultEndpoint = "webLogin";
                 // Attempts 1 and 2 get the 503, followed by pauses of 5 s and 10 s; attempt 3
                 // succeeds. One box is expected all the same, for the first failure.
                 c.fault = Status(503, 2);
                 c.steps = {"prepare", "pause 5 s", "pause 10 s", "start", "wait", "stop"};
                 c.boxText =
                     "The registry server Http returns the response: 503, Please "
                     "contact the service provider !";
                 c.boxCaption = "Login Failure";
                 c.logLine =
                     "[Warning]: Login attempt 1 failed (web login: the server answered HTTP "
                     "503); trying again in 5 s until it succeeds or is stopped";
             }),
        make("web login answers 404: not a fault that waiting mends",
             [](Case& c) {
                 c.faultEndpoint = "webLogin";
                 c.fault = Status(404);
                 c.exitCode = 2;
                 c.steps = {"prepare"};
                 c.boxText =
                     "The registry server Http returns the response: 404, Please "
                     "contact the service provider !";
                 c.boxCaption = "Login Failure";
                 // Copies the box text, so it has to come after the assignment above.
                 c.logLine = c.boxText;
             }),
        make("web login reply unreadable",
             [](Case& c) {
                 c.faultEndpoint = "webLogin";
                 c.fault = Body("{");
                 c.exitCode = 2;
                 c.steps = {"prepare"};
                 c.boxText = "The registration server responds to data format errors !:200";
                 c.boxCaption = "Login Failure";
                 c.logLine = c.boxText;
             }),
        make("token check refused",
             [](Case& c) {
                 // The web login succeeds here and the second request of the login is refused. The
                 // server's message goes to the box, while the log line is a general one.
                 c.faultEndpoint = "checkToken";
                 c.fault = Refuse("token expired");
                 c.exitCode = 2;
                 c.steps = {"prepare"};
                 c.boxText = "token expired";
                 c.boxCaption = "Login Failure";
                 c.logLine = "[Error]: LoginFailed !";
             }),
        make("token check answers 500 until the service is stopped",
             [](Case& c) {
                 c.faultEndpoint = "checkToken";
                 c.fault = Status(500);
                 // This fault does not run out, so the stop request is what ends the retries. It
                 // comes in the third pause, hence 5, 10 and 20 s and no "start".
                 c.stopAtPause = 3;
                 c.exitCode = 0;
                 c.steps = {"prepare", "pause 5 s", "pause 10 s", "pause 20 s"};
                 c.boxText =
                     "The file server Http returns the response: 500, please contact "
                     "the service provider !";
                 c.boxCaption = "Login failure";
                 c.logLine = "Headless agent stopped on SIGTERM before its login succeeded";
             }),
        make("no answer from the login server",
             [](Case& c) {
                 c.faultEndpoint = "unreachable";
                 // Nothing will ever answer on that port; without a stop request the retries would
                 // go on endlessly.
                 c.stopAtPause = 1;
                 c.exitCode = 0;
                 c.steps = {"prepare", "pause 5 s"};
                 c.boxText = "Network exception or request timeout. Please check!";
                 c.boxCaption = "Login failure";
                 c.logLine =
                     "[Warning]: Login attempt 1 failed (web login: no answer from the server); "
                     "trying again in 5 s until it succeeds or is stopped";
             }),
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // New folders for each case keep the stored login and the log of one from reaching the
        // next. They are declared before the emulator, which uses them and is destroyed first.
        AgentFolders folders;
        cloudsim::CloudSim cloud(folders.options);
        std::string error;
        ASSERT_TRUE(cloud.Start(error)) << error;
        const bool unreachable = c.faultEndpoint == "unreachable";
        if (!c.faultEndpoint.empty() && !unreachable) cloud.SetFault(c.faultEndpoint, c.fault);
        // Port 1 on loopback: refused at once, as a server that is down.
        const std::unique_ptr<AgentContext> made = ContextWithStoredLogin(
            folders.root,
            unreachable ? "http://127.0.0.1:1/webLogin" : cloud.BaseUrl(false) + "/webLogin",
            c.storedPassword, c.storedLogin);
        AgentContext& context = *made;

        std::vector<std::string> steps;
        FakeClock clock;
        // Shares its clock with the runner, so a recorded pause moves the time the runner sees and
        // the test does not really wait.
        RecordingStop stop(steps, c.stopSignal, clock, c.stopAtPause);
        ScriptedMessageBox box;
        HeadlessRunner runner(
            [&](AgentContext& agent, MessageBox&) {
                return std::make_unique<RecordingPipeline>(agent, steps, c.prepareResult,
                                                           c.startResult);
            },
            stop, box, clock);
        EXPECT_EQ(runner.RunModal(context), c.exitCode);
        EXPECT_EQ(steps, c.steps);
        if (c.boxText.empty()) {
            EXPECT_TRUE(box.shown.empty());
        } else {
            // An ASSERT, because the next lines index the first box. Several failed attempts must
            // still give a single box.
            ASSERT_EQ(box.shown.size(), 1u);
            EXPECT_EQ(box.shown[0].text, c.boxText);
            EXPECT_EQ(box.shown[0].caption, c.boxCaption);
        }
        const std::string log = ReadFile(context.Paths().logFile);
        if (!c.logLine.empty()) {
            // The bracket before and the line break after tie the match to the end of the line, so
            // a message with more text behind it does not pass.
            EXPECT_NE(log.find("] " + c.logLine + "\n"), std::string::npos) << log;
        }
        EXPECT_EQ(log.find("secret1"), std::string::npos);
        // Only a login without a stored account or with a failed preparation sends nothing.
        const bool sent = c.prepareResult && c.storedLogin && !unreachable;
        // An attempt on port 1 does not reach the emulator, so that case counts as nothing sent as
        // well.
        EXPECT_EQ(cloud.Requests("webLogin").empty(), !sent);
    }
}

// The service manager's side: the real notifier over a stand-in notification socket, with a
// watchdog of 4 s (a ping every 2 s).
TEST(HeadlessRunner, Tells_the_service_manager_the_login_waits_pings_through_them_then_is_ready) {
    AgentFolders folders;
    cloudsim::CloudSim cloud(folders.options);
    std::string error;
    ASSERT_TRUE(cloud.Start(error)) << error;
    cloud.SetFault("webLogin", Status(503, 2));
    const std::unique_ptr<AgentContext> made =
        ContextWithStoredLogin(folders.root, cloud.BaseUrl(false) + "/webLogin", "secret1", true);
    AgentContext& context = *made;
    NotifyListener listener(folders.root.path());
    ASSERT_TRUE(listener.bound());
    ScopedVariable socket("NOTIFY_SOCKET", listener.path().c_str());
    // In microseconds: 4 s, half of which is the 2 s slice seen in the steps below.
    ScopedVariable usec("WATCHDOG_USEC", "4000000");
    ScopedVariable owner("WATCHDOG_PID", nullptr);
    // Made after the variables are set, so it finds them whether it reads them now or later.
    SystemdServiceNotifier notifier;

    std::vector<std::string> steps;
    FakeClock clock;
    RecordingStop stop(steps, "SIGTERM", clock, 0);
    ScriptedMessageBox box;
    HeadlessRunner runner(
        [&](AgentContext& agent, MessageBox&) {
            return std::make_unique<RecordingPipeline>(agent, steps, true, true);
        },
        stop, box, clock, notifier);
    // Read while it runs, as the manager does: a full socket queue would hold up the sender.
    auto run = std::async(std::launch::async, [&] { return runner.RunModal(context); });
    // Polls without blocking; the reading inside does the waiting. This needs std::launch::async,
    // as a deferred task would never become ready and the loop would not end.
    while (run.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
        listener.Next(std::chrono::milliseconds(50));
    }
    // Once get() returns, the runner's thread has finished, so its steps can be read here without
    // a lock.
    EXPECT_EQ(run.get(), 0);

    // The waits of 5 s and 10 s in slices of the ping period.
    EXPECT_EQ(steps, (std::vector<std::string>{"prepare", "pause 2 s", "pause 2 s", "pause 1 s",
                                               "pause 2 s", "pause 2 s", "pause 2 s", "pause 2 s",
                                               "pause 2 s", "start", "wait", "stop"}));
    std::vector<std::string> expected = {
        "STATUS=logging in as alice",
        "STATUS=waiting for the login server, attempt 1 failed (web login: the server answered "
        "HTTP 503); next try in 5 s"};
    // One ping per slice: 5 s is 2 + 2 + 1, so three; the 10 s wait below gives five.
    expected.insert(expected.end(), 3, "WATCHDOG=1");
    expected.push_back(
        "STATUS=waiting for the login server, attempt 2 failed (web login: the server answered "
        "HTTP 503); next try in 10 s");
    expected.insert(expected.end(), 5, "WATCHDOG=1");
    for (const char* last : {"READY=1", "STOPPING=1", "STATUS=stopping on SIGTERM"}) {
        expected.push_back(last);
    }
    // Collects messages still queued when the run ended, until 200 ms pass without one.
    while (listener.Next(std::chrono::milliseconds(200))) {
    }
    EXPECT_EQ(listener.received, expected);
}

}  // namespace
}  // namespace tavrinel::testing
