#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

namespace tavrinel {

class MessageBox;
class StringSource;

// Ids of the main window's commands, messages and tray icon.
namespace MainCommand {
constexpr int Home = 1001;
constexpr int CollectData = 1002;
constexpr int Settings = 1003;
constexpr int Help = 1004;
constexpr int Minimise = 1005;
constexpr int ToggleMaximised = 1006;
constexpr int HideToTray = 1007;
constexpr int About = 16;
constexpr int TrayShow = 32775;
constexpr int TraySettings = 32787;
constexpr int TrayExit = 57665;
}  // namespace MainCommand

// The title band's clock, "2026-12-14 06:15:00 Monday", its weekday in the window's language
// (1 English, 0 Chinese).
std::string MainWindowClockText(const std::tm& local, int languageCode);

inline constexpr int kTrayIconId = 528;
inline constexpr int kTrayDoubleClick = 515;  // left double-click
inline constexpr int kTrayRightButtonUp = 517;
inline constexpr int kClockTimerId = 1;
inline constexpr int kSpeedTimerId = 2;
inline constexpr int kListTimerId = 3;
inline constexpr int kRetentionTimerId = 4;
inline constexpr std::uint32_t kWindowTimerMs = 1000;
// The retention pass of taken-over files: nothing asks for a period, once an hour is plenty for
// a rule counted in days.
inline constexpr std::uint32_t kRetentionTimerMs = 3600000;

// What the main window does on request of its logic (the Qt window, or a test's recorder).
class MainWindowView {
public:
    virtual ~MainWindowView() = default;
    virtual void ShowHomePage() = 0;
    virtual void ShowCollectPage() = 0;
    // A throttled refresh request to the upload list.
    virtual void RefreshUploadList(bool rebuild) = 0;
    // Runs the settings window; it reports back with OnSettingsMessage.
    virtual void RunSettingsWindow() = 0;
    virtual void ShowHelp() = 0;
    virtual void ShowAbout() = 0;
    // Runs the login window modally; true when a login was confirmed (the session is filled).
    virtual bool RunLoginWindow() = 0;
    // Shows the window and brings it to the front.
    virtual void ShowWindow() = 0;
    virtual void HideWindow() = 0;
    virtual void MinimiseWindow() = 0;
    virtual void SetMaximised(bool maximised) = 0;
    // The window's real state, which the frame state follows from the first show on.
    virtual bool IsMaximised() const = 0;
    virtual void ShowTrayMenu() = 0;
    virtual void StartTimer(int id, std::uint32_t milliseconds) = 0;
    virtual void StopTimer(int id) = 0;
    virtual void RemoveTrayIcon() = 0;
    // Ends the window program with an exit code.
    virtual void EndDialog(int exitCode) = 0;
};

// What the main window asks of the pipeline. Every call returns at once; `done` comes back on
// the user-interface thread.
class MainWindowPipeline {
public:
    virtual ~MainWindowPipeline() = default;
    virtual void Prepare(std::function<void(bool)> done) = 0;
    virtual void Start(std::function<void(bool)> done) = 0;
    virtual void Stop(std::function<void()> done) = 0;
    virtual void ReloadSettings() = 0;
    virtual void ReloadReceiverSettings() = 0;
    // From the window's copy of the settings.
    virtual bool UnattendedMode() = 0;  // watching folders or taking over received files
};

// Exit codes of the window program.
inline constexpr int kWindowExitOk = 0;
inline constexpr int kWindowExitStartFailed = 1;     // StartPipeline failed
inline constexpr int kWindowExitLoginCancelled = 2;  // the login window was closed
// Stopped in order for a setting that takes effect at a new start: the program starts again.
inline constexpr int kWindowExitRestart = 3;

// The logic of the main window (CTavrinelDlg): the order of its initialisation, its commands,
// messages, tray handling, hidden start and close handling. Runs on the user-interface thread.
class MainWindowLogic {
public:
    enum class Stage { Created, Preparing, Idle, LoggingIn, Starting, Running, Closing, Ended };
    // How the window first appears once logged in.
    enum class FirstShow { Normal, Hidden, Minimised };

    struct Services {
        MainWindowView& view;
        MainWindowPipeline& pipeline;
        MessageBox& box;
        const StringSource& strings;
        bool trayAvailable;
    };

    explicit MainWindowLogic(Services services);

    // A tray came after the start: the window hides into it from now on.
    void TrayAppeared() { m_services.trayAvailable = true; }

    // Steps 4 to 6 of the initialisation (the dressing is the window's).
    void Initialise();
    // The pipeline's own steps inside its start: the list rebuild, and timer 3 with the others.
    void OnStoredStudiesLoaded();
    void OnPipelineTimersStarted();

    void OnCommand(int id);
    // kHomePageMessage from the home page (HomePageLayout.h).
    void OnHomePageMessage(int parameter);
    // kSettingsMessage from the settings windows (SettingsMessage.h).
    void OnSettingsMessage(int code, int flag);
    // Message 1025 from the tray icon; the result of the message.
    int OnTrayMessage(int iconId, int mouseMessage);
    // Any close request; asks first unless forced.
    void RequestClose();
    // A stop request of the system (SIGTERM, SIGINT): closes in order without a question.
    void ForceClose();
    // A double-click on the title band.
    void OnTitleDoubleClick(int y);
    void OpenSettings();

    // Whether an attempt to show the window goes ahead (false: it stays in the tray).
    bool MayShow() const;
    FirstShow FirstShowMode() const;
    // Frame state 1 (normal) allows it, 3 (maximised) does not.
    bool BorderResizeAllowed() const { return FrameState() == 1; }
    int FrameState() const { return m_services.view.IsMaximised() ? 3 : 1; }
    bool IsSettingsOpen() const { return m_settingsOpen; }
    bool IsForcedClose() const { return m_forcedClose; }
    bool IsLoggedIn() const { return m_loggedIn; }
    Stage CurrentStage() const { return m_stage; }

private:
    void AfterPrepare(bool prepared);
    void AfterStart(bool started);
    bool ConfirmClose();
    void FinishClose();
    void ShowFromTray();

    Services m_services;
    Stage m_stage = Stage::Created;
    bool m_settingsOpen = false;
    bool m_forcedClose = false;
    bool m_keepHidden = true;
    bool m_loggedIn = false;
    bool m_closeAfterStart = false;
    bool m_restartAfterClose = false;
};

}  // namespace tavrinel
