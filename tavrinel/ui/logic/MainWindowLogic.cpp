/*
 * Drives the main window from creation to exit as a series of stages, giving orders to the view
 * and the pipeline. Initialise starts the preparation; its callback runs the login window, shows
 * the main window and starts the pipeline, whose own callback marks it as running. Commands, tray
 * clicks and settings messages may arrive in between, so the handlers look at the stage or at
 * flags. The callbacks capture this object, which must therefore outlive the pipeline steps it
 * starts.
 */
#include "tavrinel/ui/logic/MainWindowLogic.h"

#include "tavrinel/platform/LanguageResources.h"
#include "tavrinel/platform/MessageBox.h"
#include "tavrinel/ui/logic/HomePageLayout.h"
#include "tavrinel/ui/logic/SettingsMessage.h"

namespace tavrinel {

std::string MainWindowClockText(const std::tm& local, int languageCode) {
    static const char* const kEnglish[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                           "Thursday", "Friday", "Saturday"};
    static const char* const kChinese[] = {"星期日", "星期一", "星期二", "星期三",
                                           "星期四", "星期五", "星期六"};
    char text[64] = {};
    if (std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local) == 0) return {};
    // A weekday outside 0 to 6 would index past the tables, so it is read as 0, Sunday.
    const int day = local.tm_wday >= 0 && local.tm_wday < 7 ? local.tm_wday : 0;
    return std::string(text) + " " +
           (languageCode == kLanguageEnglish ? kEnglish[day] : kChinese[day]);
}
namespace {

constexpr int kCloseQuestionId = 107;
constexpr int kCloseCaptionId = 108;

}  // namespace

MainWindowLogic::MainWindowLogic(Services services) : m_services(services) {}

void MainWindowLogic::Initialise() {
    if (m_stage != Stage::Created) return;
    // Set before Prepare, so that a callback that comes during the call is not overwritten by the
    // earlier stage.
    m_stage = Stage::Preparing;
    m_services.pipeline.Prepare([this](bool prepared) { AfterPrepare(prepared); });
}

void MainWindowLogic::AfterPrepare(bool prepared) {
    if (m_closeAfterStart) {
        // A stop request came while the databases opened: nothing runs yet.
        m_stage = Stage::Ended;
        m_services.view.EndDialog(kWindowExitOk);
        return;
    }
    if (!prepared) {
        // The window stays up and idle beside the failure's box, also when it would start in
        // the tray unattended: hidden, nothing would tell why nothing runs. Closing it ends the
        // program.
        m_stage = Stage::Idle;
        m_keepHidden = false;
        m_services.view.ShowWindow();
        return;
    }
    m_stage = Stage::LoggingIn;
    const bool confirmed = m_services.view.RunLoginWindow();
    // The forced flag is read after the login window returns, because a close request during the
    // login does no more than set it. It also turns a cancelled login into the ordinary exit code.
    if (!confirmed || m_forcedClose) {
        m_stage = Stage::Ended;
        m_services.view.EndDialog(m_forcedClose ? kWindowExitOk : kWindowExitLoginCancelled);
        return;
    }
    // From here on tray messages are answered in full; before, a double click in the Idle stage is
    // the exception.
    m_loggedIn = true;
    m_stage = Stage::Starting;
    switch (FirstShowMode()) {
        case FirstShow::Normal:
            m_services.view.ShowWindow();
            break;
        case FirstShow::Minimised:
            m_services.view.MinimiseWindow();
            break;
        case FirstShow::Hidden:
            break;
    }
    m_services.pipeline.Start([this](bool started) { AfterStart(started); });
}

void MainWindowLogic::AfterStart(bool started) {
    // A failed start ends with its own exit code, even when a close was confirmed in the meantime.
    if (!started) {
        m_stage = Stage::Ended;
        m_services.view.EndDialog(kWindowExitStartFailed);
        return;
    }
    m_stage = Stage::Running;
    // The question was answered when the close was requested, so this second request goes straight
    // on to stopping the pipeline.
    if (m_closeAfterStart) RequestClose();
}

void MainWindowLogic::OnStoredStudiesLoaded() {
    m_services.view.RefreshUploadList(true);
}

void MainWindowLogic::OnPipelineTimersStarted() {
    m_services.view.StartTimer(kListTimerId, kWindowTimerMs);
    m_services.view.StartTimer(kRetentionTimerId, kRetentionTimerMs);
}

void MainWindowLogic::OnCommand(int id) {
    switch (id) {
        case MainCommand::Home:
            m_services.view.ShowHomePage();
            break;
        case MainCommand::CollectData:
            m_services.view.ShowCollectPage();
            m_services.view.RefreshUploadList(false);
            break;
        case MainCommand::Settings:
        case MainCommand::TraySettings:
            OpenSettings();
            break;
        case MainCommand::Help:
            m_services.view.ShowHelp();
            break;
        case MainCommand::Minimise:
            m_services.view.MinimiseWindow();
            break;
        case MainCommand::ToggleMaximised:
            m_services.view.SetMaximised(FrameState() != 3);
            break;
        case MainCommand::HideToTray:
            // Without a tray a hidden window could never come back, and the tray menu's Exit
            // is missing: the close button ends the program then (after its question).
            if (m_services.trayAvailable) {
                m_services.view.HideWindow();
            } else {
                RequestClose();
            }
            break;
        case MainCommand::About:
            m_services.view.ShowAbout();
            break;
        case MainCommand::TrayShow:
            ShowFromTray();
            break;
        case MainCommand::TrayExit:
            RequestClose();
            break;
        default:
            break;
    }
}

void MainWindowLogic::OnHomePageMessage(int parameter) {
    if (parameter == kHomePageCollect) {
        OnCommand(MainCommand::CollectData);
    } else if (parameter == kHomePageSettings) {
        OpenSettings();
    } else if (parameter == kHomePageHelp) {
        m_services.view.ShowHelp();
    }
}

void MainWindowLogic::OpenSettings() {
    // One settings window at a time. The closed and saved messages clear the flag, so a window
    // that sent neither would keep this command blocked.
    if (m_settingsOpen) return;
    // Set before the window runs, since its message may arrive before the call returns.
    m_settingsOpen = true;
    m_services.view.RunSettingsWindow();
}

void MainWindowLogic::OnSettingsMessage(int code, int flag) {
    switch (code) {
        case kSettingsClosed:
            m_settingsOpen = false;
            break;
        case kSettingsSaved:
            m_settingsOpen = false;
            if (flag == 1) {
                // Flag 1 asks for a restart: the forced close skips the question, and the second
                // flag makes FinishClose report the restart exit code.
                m_forcedClose = true;
                m_restartAfterClose = true;
                // The pipeline is being stopped: no reload into it.
                RequestClose();
                return;
            }
            m_services.pipeline.ReloadSettings();
            break;
        case kBasicReceiverSaved:
        case kAdvancedReceiverSaved:
            m_services.pipeline.ReloadReceiverSettings();
            break;
        default:
            break;
    }
}

// Gives 1 for another icon's message once logged in, else 0. The menu is held back while the
// settings are open, but a double click still shows the window.
int MainWindowLogic::OnTrayMessage(int iconId, int mouseMessage) {
    // Idle after a failed preparation, a click still brings the window (and its close) back.
    if (m_stage == Stage::Idle && iconId == kTrayIconId && mouseMessage == kTrayDoubleClick) {
        ShowFromTray();
        return 0;
    }
    if (!m_loggedIn) return 0;
    if (iconId != kTrayIconId) return 1;
    if (mouseMessage == kTrayDoubleClick) {
        ShowFromTray();
    } else if (mouseMessage == kTrayRightButtonUp && !m_settingsOpen) {
        m_services.view.ShowTrayMenu();
    }
    return 0;
}

void MainWindowLogic::ShowFromTray() {
    // Cleared first, so that MayShow already answers true, even in unattended mode, while the
    // window is being shown.
    m_keepHidden = false;
    m_services.view.ShowWindow();
}

bool MainWindowLogic::MayShow() const {
    return !(m_keepHidden && m_services.pipeline.UnattendedMode());
}

// Chooses how the window appears after the login. When it is to stay out of the way but there is
// no tray, it is minimised, because a hidden window could not be brought back.
MainWindowLogic::FirstShow MainWindowLogic::FirstShowMode() const {
    if (MayShow()) return FirstShow::Normal;
    return m_services.trayAvailable ? FirstShow::Hidden : FirstShow::Minimised;
}

void MainWindowLogic::OnTitleDoubleClick(int y) {
    // A double click at y 30 still toggles the window; one at 31 is ignored.
    if (y <= 30) OnCommand(MainCommand::ToggleMaximised);
}

bool MainWindowLogic::ConfirmClose() {
    // A forced or already confirmed close skips the box, so the user is not asked twice.
    return m_forcedClose ||
           m_services.box.Show(m_services.strings.LoadString(kCloseQuestionId),
                               m_services.strings.LoadString(kCloseCaptionId),
                               MessageBoxIcon::Question,
                               MessageBoxButtons::OkCancel) == MessageBoxAnswer::Ok;
}

void MainWindowLogic::RequestClose() {
    switch (m_stage) {
        case Stage::Closing:
        case Stage::Ended:
            return;
        case Stage::Preparing:
        case Stage::Starting:
            // Stopped in order once the pipeline step under way has ended.
            if (!ConfirmClose()) return;
            m_forcedClose = true;
            // Picked up by AfterPrepare or AfterStart, whichever callback is pending.
            m_closeAfterStart = true;
            return;
        case Stage::LoggingIn:
            // The login window is open; it ends the program when it closes.
            m_forcedClose = true;
            return;
        // Created, Idle and Running carry on below the switch.
        default:
            break;
    }
    if (!ConfirmClose()) return;
    // Read before the stage changes. Without a running pipeline there is nothing to stop, so the
    // close finishes at once.
    const bool started = m_stage == Stage::Running;
    // Set before Stop, so that further requests return at the switch while the pipeline is
    // stopping.
    m_stage = Stage::Closing;
    if (!started) {
        FinishClose();
        return;
    }
    m_services.pipeline.Stop([this] { FinishClose(); });
}

void MainWindowLogic::ForceClose() {
    // Skips the question but not the order of closing: a running pipeline is still stopped first,
    // and a step under way is still waited for.
    m_forcedClose = true;
    RequestClose();
}

void MainWindowLogic::FinishClose() {
    // A close from the Idle stage also comes here, so StopTimer must accept an id whose timer was
    // not started.
    for (int id : {kClockTimerId, kSpeedTimerId, kListTimerId, kRetentionTimerId}) {
        m_services.view.StopTimer(id);
    }
    m_services.view.RemoveTrayIcon();
    // Set before EndDialog, so that a close request arriving while the window ends is ignored.
    m_stage = Stage::Ended;
    m_services.view.EndDialog(m_restartAfterClose ? kWindowExitRestart : kWindowExitOk);
}

}  // namespace tavrinel
