// The main window's order of steps, tray, settings messages, hidden start and close handling.
#include "tavrinel/ui/logic/MainWindowLogic.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/ScriptedMessageBox.h"
#include "tavrinel/ui/logic/HomePageLayout.h"
#include "tavrinel/ui/logic/SettingsMessage.h"
#include "ui/logic/MainWindowFakes.h"

namespace tavrinel {
namespace {

// Records what the logic asked of the window, one word per call.
class RecordingView final : public MainWindowView {
public:
    void ShowHomePage() override { calls.push_back("home"); }
    void ShowCollectPage() override { calls.push_back("collect"); }
    // The two kinds of refresh are recorded under different words, so a test can tell a full
    // rebuild from a light update.
    void RefreshUploadList(bool rebuild) override {
        calls.push_back(rebuild ? "rebuild" : "refresh");
    }
    void RunSettingsWindow() override { calls.push_back("settings"); }
    void ShowHelp() override { calls.push_back("help"); }
    void ShowAbout() override { calls.push_back("about"); }
    bool RunLoginWindow() override {
        calls.push_back("login");
        // Runs while the login call is still on the stack, so a test can ask for a close in the
        // middle of the login, before the answer is returned.
        if (duringLogin) duringLogin();
        return loginConfirmed;
    }
    void ShowWindow() override { calls.push_back("show"); }
    void HideWindow() override { calls.push_back("hide"); }
    void MinimiseWindow() override { calls.push_back("minimise"); }
    void SetMaximised(bool maximised) override {
        calls.push_back(maximised ? "maximise" : "restore");
        // Kept so that IsMaximised answers as a real window would; the toggling tests depend on
        // it. The parameter hides the member, hence this->.
        this->maximised = maximised;
    }
    bool IsMaximised() const override { return maximised; }
    void ShowTrayMenu() override { calls.push_back("menu"); }
    // The interval is dropped: tests see which timers start, not how often they fire.
    void StartTimer(int id, std::uint32_t) override {
        calls.push_back("timer+" + std::to_string(id));
    }
    void StopTimer(int id) override { calls.push_back("timer-" + std::to_string(id)); }
    void RemoveTrayIcon() override { calls.push_back("untray"); }
    void EndDialog(int exitCode) override { calls.push_back("end" + std::to_string(exitCode)); }

    std::vector<std::string> calls;
    bool loginConfirmed = true;
    bool maximised = false;  // a window starts normal
    std::function<void()> duringLogin;
};

// Holds each pipeline step until the test finishes it, as the pipeline thread would.
class HeldPipeline final : public MainWindowPipeline {
public:
    // Prepare and Start share pendingBool, so only one of them can be held at a time and Finish
    // answers whichever came last.
    void Prepare(std::function<void(bool)> done) override {
        calls.push_back("prepare");
        pendingBool = std::move(done);
    }
    void Start(std::function<void(bool)> done) override {
        calls.push_back("start");
        pendingBool = std::move(done);
    }
    void Stop(std::function<void()> done) override {
        calls.push_back("stop");
        pendingStop = std::move(done);
    }
    void ReloadSettings() override { calls.push_back("reload"); }
    void ReloadReceiverSettings() override { calls.push_back("reload-receiver"); }
    bool UnattendedMode() override { return unattended; }

    void Finish(bool result) {
        // The callback is taken out and the slot cleared before the call, because it may fill the
        // slot again: finishing Prepare leads to Start, which stores its own callback. Clearing
        // afterwards would lose that one. Calling Finish with nothing held throws
        // std::bad_function_call.
        auto done = std::move(pendingBool);
        pendingBool = nullptr;
        done(result);
    }
    void FinishStop() {
        auto done = std::move(pendingStop);
        pendingStop = nullptr;
        done();
    }

    std::vector<std::string> calls;
    std::function<void(bool)> pendingBool;
    std::function<void()> pendingStop;
    bool unattended = false;
};

class MainWindowLogicTest : public ::testing::Test {
protected:
    // Replaces and destroys the logic made before, so earlier references must not be used after a
    // second Make. The view, pipeline and box are kept with what they recorded, which is why tests
    // clear the call lists in between.
    MainWindowLogic& Make(bool tray = true) {
        logic = std::make_unique<MainWindowLogic>(
            MainWindowLogic::Services{view, pipeline, box, strings, tray});
        return *logic;
    }
    // Takes the logic through a whole attended start. The first Finish answers Prepare and leads
    // through the login to Start, the second answers Start. The lists are then cleared, so a test
    // sees only the calls it causes itself.
    MainWindowLogic& Running(bool tray = true) {
        MainWindowLogic& made = Make(tray);
        made.Initialise();
        pipeline.Finish(true);
        made.OnStoredStudiesLoaded();
        made.OnPipelineTimersStarted();
        pipeline.Finish(true);
        view.calls.clear();
        pipeline.calls.clear();
        return made;
    }

    // The objects the logic works with are declared before it, so they are destroyed after it.
    RecordingView view;
    HeldPipeline pipeline;
    testing::ScriptedMessageBox box;
    LanguageResources strings = testing::TestStrings();
    std::unique_ptr<MainWindowLogic> logic;
};

using Calls = std::vector<std::string>;

TEST(MainWindowClock, the_weekday_follows_the_window_s_language) {
    std::tm monday{};
    // std::tm counts years from 1900 and months from 0, so month 11 is December. The single-digit
    // hour, minute and second check the zero padding.
    monday.tm_year = 2026 - 1900;
    monday.tm_mon = 11;
    monday.tm_mday = 14;
    monday.tm_hour = 6;
    monday.tm_min = 5;
    monday.tm_sec = 9;
    monday.tm_wday = 1;
    std::tm sunday = monday;
    sunday.tm_mday = 20;
    // Sunday is 0 in std::tm, the low end of the weekday range, so it is tested in both languages
    // beside Monday.
    sunday.tm_wday = 0;
    EXPECT_EQ(MainWindowClockText(monday, 1), "2026-12-14 06:05:09 Monday");
    EXPECT_EQ(MainWindowClockText(monday, 0), "2026-12-14 06:05:09 星期一");
    EXPECT_EQ(MainWindowClockText(sunday, 0), "2026-12-20 06:05:09 星期日");
    EXPECT_EQ(MainWindowClockText(sunday, 1), "2026-12-20 06:05:09 Sunday");
}

TEST_F(MainWindowLogicTest, prepare_login_start_in_order) {
    MainWindowLogic& main = Make();
    main.Initialise();
    EXPECT_EQ(pipeline.calls, Calls{"prepare"});
    EXPECT_TRUE(view.calls.empty()) << "nothing shown while the databases open";
    EXPECT_EQ(main.OnTrayMessage(kTrayIconId, kTrayDoubleClick), 0);
    EXPECT_TRUE(view.calls.empty()) << "tray clicks before the login do nothing";

    // This one call runs the login, shows the window and starts the pipeline, since all of it
    // happens inside the callback of Prepare.
    pipeline.Finish(true);
    EXPECT_EQ(view.calls, (Calls{"login", "show"}));
    EXPECT_EQ(pipeline.calls, (Calls{"prepare", "start"}));
    main.OnStoredStudiesLoaded();
    main.OnPipelineTimersStarted();
    // The stage is checked as Running once the start has reported success, after the studies and
    // timers notices.
    pipeline.Finish(true);
    EXPECT_EQ(view.calls, (Calls{"login", "show", "rebuild", "timer+3", "timer+4"}));
    EXPECT_EQ(main.CurrentStage(), MainWindowLogic::Stage::Running);
}

TEST_F(MainWindowLogicTest, failed_steps_end_or_idle_the_window) {
    MainWindowLogic& idle = Make();
    idle.Initialise();
    pipeline.Finish(false);
    EXPECT_EQ(view.calls, Calls{"show"}) << "prepare failed: idle window, no login";
    EXPECT_EQ(idle.CurrentStage(), MainWindowLogic::Stage::Idle);
    // Even an idle window asks before closing, so the box needs an answer scripted; with no
    // pipeline started, the window then ends without a stop.
    box.Script(MessageBoxAnswer::Ok);
    idle.RequestClose();
    EXPECT_EQ(pipeline.calls, Calls{"prepare"}) << "nothing to stop";
    EXPECT_EQ(view.calls.back(), "end0");

    view.calls.clear();
    pipeline.calls.clear();
    view.loginConfirmed = false;
    MainWindowLogic& cancelled = Make();
    cancelled.Initialise();
    pipeline.Finish(true);
    // The exit code tells the endings apart: 2 for a cancelled login, 1 for a failed start, 0 for
    // an ordinary close.
    EXPECT_EQ(view.calls, (Calls{"login", "end2"}));
    EXPECT_EQ(pipeline.calls, Calls{"prepare"}) << "no start after a cancelled login";

    view.calls.clear();
    view.loginConfirmed = true;
    MainWindowLogic& failed = Make();
    failed.Initialise();
    pipeline.Finish(true);
    // The second Finish answers Start, which the first one reached through the confirmed login.
    pipeline.Finish(false);
    EXPECT_EQ(view.calls.back(), "end1");
}

// Watching or receiving, the window would start in the tray; a preparation that failed shows it
// with the failure instead, and the tray brings it back after it was hidden.
TEST_F(MainWindowLogicTest, unattended_failed_preparation_shows_the_window_and_the_tray_answers) {
    pipeline.unattended = true;
    MainWindowLogic& idle = Make(true);
    idle.Initialise();
    pipeline.Finish(false);
    EXPECT_EQ(idle.CurrentStage(), MainWindowLogic::Stage::Idle);
    EXPECT_EQ(view.calls, Calls{"show"});
    EXPECT_TRUE(idle.MayShow()) << "the window may show";
    idle.OnCommand(MainCommand::HideToTray);
    view.calls.clear();
    EXPECT_EQ(idle.OnTrayMessage(kTrayIconId, kTrayDoubleClick), 0);
    EXPECT_EQ(view.calls, Calls{"show"}) << "a tray click brings it back";
    EXPECT_EQ(pipeline.calls, Calls{"prepare"}) << "no login, no start";
}

TEST_F(MainWindowLogicTest, unattended_start_stays_in_the_tray_or_minimised_without_one) {
    pipeline.unattended = true;
    MainWindowLogic& tray = Make(true);
    tray.Initialise();
    pipeline.Finish(true);
    // Unattended mode still passes through the login step; what it leaves out is showing the
    // window.
    EXPECT_EQ(view.calls, Calls{"login"});
    EXPECT_FALSE(tray.MayShow());
    // The start has not been finished here, so the tray already answers once the login is over.
    EXPECT_EQ(tray.OnTrayMessage(kTrayIconId, kTrayDoubleClick), 0);
    EXPECT_EQ(view.calls.back(), "show");
    EXPECT_TRUE(tray.MayShow()) << "shown from the tray: stays showable";
    tray.OnCommand(MainCommand::HideToTray);
    EXPECT_EQ(view.calls.back(), "hide");

    view.calls.clear();
    MainWindowLogic& noTray = Make(false);
    noTray.Initialise();
    pipeline.Finish(true);
    EXPECT_EQ(view.calls, (Calls{"login", "minimise"}));
    // Without a tray the close button is the only Exit: it asks, and hides nothing.
    const MainWindowLogic::Stage stage = noTray.CurrentStage();
    box.Script(MessageBoxAnswer::Cancel);
    noTray.OnCommand(MainCommand::HideToTray);
    ASSERT_EQ(box.shown.size(), 1u);
    EXPECT_EQ(box.shown[0].text, "Do you really want to exit?");
    EXPECT_EQ(view.calls.back(), "minimise") << "a hidden window without a tray is lost";
    EXPECT_EQ(noTray.CurrentStage(), stage) << "Cancel keeps it running";
    // A tray that comes later (the panel started after the program) takes the window.
    noTray.TrayAppeared();
    // The same command that asked to exit now hides the window, and the box count below stays at 1
    // because nothing is asked.
    noTray.OnCommand(MainCommand::HideToTray);
    EXPECT_EQ(view.calls.back(), "hide");
    EXPECT_EQ(box.shown.size(), 1u);
}

TEST_F(MainWindowLogicTest, tray_menu_and_exit_question) {
    MainWindowLogic& main = Running();
    // A message for another icon id returns 1 and does nothing; the window's own icon id gives 0
    // in the tests above.
    EXPECT_EQ(main.OnTrayMessage(999, kTrayRightButtonUp), 1);
    main.OnTrayMessage(kTrayIconId, kTrayRightButtonUp);
    EXPECT_EQ(view.calls, Calls{"menu"});

    main.OnCommand(MainCommand::TraySettings);
    main.OnTrayMessage(kTrayIconId, kTrayRightButtonUp);
    main.OnCommand(MainCommand::Settings);
    EXPECT_EQ(view.calls, (Calls{"menu", "settings"}))
        << "no menu and no second settings window while one is open";
    // Settings count as open until this message arrives, not until RunSettingsWindow returns, so a
    // test must send it before the tray menu can open again.
    main.OnSettingsMessage(kSettingsClosed, 0);
    EXPECT_FALSE(main.IsSettingsOpen());

    box.Script(MessageBoxAnswer::Cancel);
    main.OnCommand(MainCommand::TrayExit);
    ASSERT_EQ(box.shown.size(), 1u);
    EXPECT_EQ(box.shown[0].text, "Do you really want to exit?");
    EXPECT_EQ(box.shown[0].caption, "Exit");
    EXPECT_EQ(main.CurrentStage(), MainWindowLogic::Stage::Running) << "Cancel keeps running";
    EXPECT_TRUE(pipeline.calls.empty());

    box.Script(MessageBoxAnswer::Ok);
    main.OnCommand(MainCommand::TrayExit);
    EXPECT_EQ(pipeline.calls, Calls{"stop"});
    main.RequestClose();
    EXPECT_EQ(pipeline.calls, Calls{"stop"}) << "one stop while closing";
    pipeline.FinishStop();
    // All four timers are stopped, though the start is only seen to set 3 and 4. The tray icon
    // goes next and the dialog ends last.
    EXPECT_EQ(view.calls, (Calls{"menu", "settings", "timer-1", "timer-2", "timer-3", "timer-4",
                                 "untray", "end0"}));
}

TEST_F(MainWindowLogicTest, settings_messages) {
    MainWindowLogic& main = Running();
    struct Case {
        int code;
        Calls pipelineCalls;
    } cases[] = {{10, {}},
                 {kBasicReceiverSaved, {"reload-receiver"}},
                 {kAdvancedReceiverSaved, {"reload-receiver"}},
                 {15, {}},
                 {kSettingsSaved, {"reload"}}};
    // Codes 10 and 15 must reach the pipeline with no call, the receiver codes reload only the
    // receiver, and kSettingsSaved reloads everything once. Clearing the list each round keeps the
    // cases apart.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        pipeline.calls.clear();
        main.OnSettingsMessage(c.code, 0);
        EXPECT_EQ(pipeline.calls, c.pipelineCalls);
    }
    pipeline.calls.clear();
    main.OpenSettings();
    // With 1 as the second argument, saving closes the program instead of reloading: the pipeline
    // gets a stop and no reload, and the exit code becomes 3.
    main.OnSettingsMessage(kSettingsSaved, 1);
    EXPECT_TRUE(box.shown.empty()) << "a forced close asks nothing";
    EXPECT_EQ(pipeline.calls, Calls{"stop"});
    EXPECT_FALSE(main.IsSettingsOpen());
    view.calls.clear();
    pipeline.FinishStop();
    EXPECT_EQ(view.calls.back(), "end3") << "ended in order, to start again";
}

TEST_F(MainWindowLogicTest, an_ordinary_close_does_not_start_again) {
    MainWindowLogic& main = Running();
    // Saved with 0, the settings only reload. The close that follows must give 0, so the restart
    // code comes from the forced save and not from any earlier save.
    main.OnSettingsMessage(kSettingsSaved, 0);
    main.ForceClose();
    pipeline.FinishStop();
    EXPECT_EQ(view.calls.back(), "end0");
}

TEST_F(MainWindowLogicTest, home_page_messages_and_commands) {
    MainWindowLogic& main = Running();
    // Opening the collect page records two calls, the page and a light refresh, not a rebuild.
    main.OnHomePageMessage(kHomePageCollect);
    main.OnHomePageMessage(kHomePageHelp);
    main.OnCommand(MainCommand::Home);
    main.OnCommand(MainCommand::About);
    EXPECT_TRUE(main.BorderResizeAllowed());
    // 30 is the last height that counts as the title. The click at 31 is ignored, the one at 30
    // maximises and the command restores; had 31 counted too, the list would hold three such
    // calls. Borders can be dragged only while the window is not maximised.
    main.OnTitleDoubleClick(31);
    main.OnTitleDoubleClick(30);
    EXPECT_FALSE(main.BorderResizeAllowed());
    main.OnCommand(MainCommand::ToggleMaximised);
    EXPECT_TRUE(main.BorderResizeAllowed());
    EXPECT_EQ(view.calls,
              (Calls{"collect", "refresh", "help", "home", "about", "maximise", "restore"}));
}

TEST_F(MainWindowLogicTest, stop_request_during_start_closes_once_started) {
    MainWindowLogic& main = Make();
    main.Initialise();
    pipeline.Finish(true);
    // A start under way is not interrupted: the request is remembered, and the stop goes out only
    // after Start has reported back.
    main.ForceClose();
    EXPECT_EQ(pipeline.calls, (Calls{"prepare", "start"}));
    pipeline.Finish(true);
    EXPECT_EQ(pipeline.calls, (Calls{"prepare", "start", "stop"}));
    pipeline.FinishStop();
    EXPECT_EQ(view.calls.back(), "end0");

    view.calls.clear();
    pipeline.calls.clear();
    MainWindowLogic& atLogin = Make();
    // Set after Make, because the hook needs the new logic, and before the Finish that opens the
    // login.
    view.duringLogin = [&] { atLogin.ForceClose(); };
    atLogin.Initialise();
    pipeline.Finish(true);
    EXPECT_EQ(pipeline.calls, Calls{"prepare"}) << "no start after a stop request";
    // The login itself was confirmed, so the stop request decides the ending: code 0, not the 2 of
    // a cancelled login. No stop is sent, since nothing was started.
    EXPECT_EQ(view.calls.back(), "end0");
    EXPECT_TRUE(box.shown.empty());
}

}  // namespace
}  // namespace tavrinel
