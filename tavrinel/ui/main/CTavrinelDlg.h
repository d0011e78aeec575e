#pragma once

#include <QPointer>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "shared/kit/CCustomUIDlg.h"
#include "tavrinel/core/NetworkSpeedSampler.h"
#include "tavrinel/ui/logic/MainWindowLogic.h"
#include "tavrinel/ui/main/WindowPipeline.h"

class QLabel;
class QMenu;
class QSystemTrayIcon;
class QTimer;

namespace tavrinel {

class AgentContext;
class CCollectDataDlg;
class CHomePageDialog;
class Clock;
class PipelineRuntime;
class ProcessLauncher;
class StopSignal;
namespace kit {
class CButtonST;
class CStaticEx;
}  // namespace kit
namespace ui {
struct WindowServices;
}

// The program's main window: title band with its buttons, the home and data collection pages,
// the status band with notice, speeds and clock, and the tray icon. Its order of steps, flags
// and close handling are MainWindowLogic's; this class draws and forwards.
class CTavrinelDlg : public kit::CCustomUIDlg, private MainWindowView {
public:
    struct Services {
        const ui::WindowServices& window;
        AgentContext& context;
        PipelineRuntime& runtime;
        ProcessLauncher& launcher;
        Clock& clock;
        StopSignal* stop;  // polled for SIGTERM and SIGINT; may be null
        // The login window, run modally; true when the login was confirmed and the session set.
        std::function<bool()> runLogin;
        // The settings window, run modally; it reports with kSettingsMessage (OnSettingsMessage).
        std::function<void(CTavrinelDlg&)> runSettings;
        bool trayAvailable;
        // Called once with the exit code when the window program ends.
        std::function<void(int)> ended;
        // The network samplers' counters (tests give their own).
        TrafficSources traffic = TrafficSources();
        // Without a tray at the start (an automatic start may come before the desktop's
        // panel): asked every `trayWatchPeriodMs` for two minutes whether a tray came, which
        // then gets the icon. Null: not asked again.
        std::function<bool()> trayProbe = {};
        int trayWatchPeriodMs = 2000;
    };

    explicit CTavrinelDlg(Services services, QWidget* parent = nullptr);
    ~CTavrinelDlg() override;

    // Steps 4 to 6 of the initialisation: prepare, login, start.
    void Initialise();
    // The pipeline's window steps (called on this thread).
    void OnStoredStudiesLoaded() { m_logic.OnStoredStudiesLoaded(); }
    void OnPipelineTimersStarted() { m_logic.OnPipelineTimersStarted(); }
    // kSettingsMessage from the settings windows.
    void OnSettingsMessage(int code, int flag) { m_logic.OnSettingsMessage(code, flag); }

    MainWindowLogic& Logic() { return m_logic; }
    CHomePageDialog* HomePage() const { return m_home; }
    CCollectDataDlg* CollectPage() const { return m_collect; }
    QSystemTrayIcon* Tray() const { return m_tray; }
    QMenu* TrayMenu() const { return m_trayMenu; }
    QString NoticeText() const;
    // The title band names where the files go when it is not the cloud ("DICOMweb: host").
    void NameUploadTarget(const QString& target);
    QString TitleText() const;
    bool IsTimerRunning(int id) const;
    // The speed and clock labels as timers 1 and 2 fill them.
    void UpdateClock();
    void UpdateSpeeds();
    // Shows, in the notice band, that uploads wait for credentials the target accepts.
    // The status band's notice: uploads held by an archive's refusal, the bandwidth cap in
    // force, or the usual text; set only when it changes, so that other notices stay.
    QString UploadNotice() const;
    bool UploadsEncrypted() const;
    void ShowUploadNotice();
    static constexpr int kUsualNoticeTextId = 109;  // says the connection is encrypted
    static constexpr int kHeldUploadsTextId = 1503;
    static constexpr int kCapUntilTextId = 1504;
    static constexpr int kCapTextId = 1505;
    static constexpr int kUnencryptedTextId = 1506;
    // A stalled upload queue: one tray notice per stall (in the notice band without a tray).
    void ShowStallNotice();
    QString StallNoticeText() const { return m_stallNoticeShown; }
    static constexpr int kStallTitleTextId = 1507;
    static constexpr int kStallTextId = 1508;
    QLabel* SpeedUpLabel() const;

    void setVisible(bool visible) override;

protected:
    void PaintBackground(QPainter& painter) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    // MainWindowView
    void ShowHomePage() override;
    void ShowCollectPage() override;
    void RefreshUploadList(bool rebuild) override;
    void RunSettingsWindow() override;
    void ShowHelp() override;
    void ShowAbout() override;
    bool RunLoginWindow() override;
    void ShowWindow() override;
    void HideWindow() override;
    void MinimiseWindow() override;
    void SetMaximised(bool maximised) override;
    bool IsMaximised() const override { return isMaximized(); }
    void ShowTrayMenu() override;
    void StartTimer(int id, std::uint32_t milliseconds) override;
    void StopTimer(int id) override;
    void RemoveTrayIcon() override;
    void EndDialog(int exitCode) override;

    void MakeTitleBand();
    void MakeStatusBand();
    void MakeTray();
    void WatchForTray();
    void ShowTrayIcon();
    void OnTimer(int id);
    void PollStopRequest();
    void LayOut();

    Services m_services;
    WindowPipeline m_pipeline;
    MainWindowLogic m_logic;
    NetworkSpeedSampler m_speeds;
    std::map<int, QTimer*> m_timers;
    QTimer* m_stopPoll = nullptr;
    kit::CStaticEx* m_title = nullptr;
    std::map<int, kit::CButtonST*> m_bandButtons;
    kit::CStaticEx* m_notice = nullptr;
    kit::CStaticEx* m_up = nullptr;
    kit::CStaticEx* m_down = nullptr;
    kit::CStaticEx* m_clock = nullptr;
    CHomePageDialog* m_home = nullptr;
    CCollectDataDlg* m_collect = nullptr;
    QSystemTrayIcon* m_tray = nullptr;
    QTimer* m_trayWatch = nullptr;
    int m_trayWatchesLeft = 0;
    QMenu* m_trayMenu = nullptr;
    bool m_ended = false;
    QString m_uploadNoticeShown;
    std::uint64_t m_stallsShown;  // stalls before the window opened are not shown
    QString m_stallNoticeShown;
};

}  // namespace tavrinel
