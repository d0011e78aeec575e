/*
 * Builds the frameless main window and joins its controls, timers and tray icon to the logic
 * object that decides what happens. Clicks, tray events and close requests go to m_logic, which
 * answers by calling back the MainWindowView overrides at the end of the file. Two timers started
 * by the constructor refresh the status band, and further timer ids are served by the same OnTimer
 * once StartTimer is called for them. The notice label has several writers: the collection page,
 * the upload notice and the stall notice, with m_uploadNoticeShown and m_stallsShown remembering
 * what was already reported. Closing goes through m_logic until EndDialog sets m_ended; after that
 * a close event is accepted.
 */
#include "tavrinel/ui/main/CTavrinelDlg.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcrledrg.h>
#include <dcmtk/dcmjpeg/djdecode.h>

#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QCursor>
#include <QDialog>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <algorithm>
#include <ctime>

#include "shared/kit/CButtonST.h"
#include "shared/kit/CStaticEx.h"
#include "shared/kit/KitFonts.h"
#include "shared/kit/KitIcons.h"
#include "shared/kit/ThreadBridge.h"
#include "tavrinel/core/AgentContext.h"
#include "tavrinel/core/pipeline/PipelineRuntime.h"
#include "tavrinel/platform/StopSignal.h"
#include "tavrinel/ui/WindowServices.h"
#include "tavrinel/ui/logic/SettingsMessage.h"
#include "tavrinel/ui/main/CCollectDataDlg.h"
#include "tavrinel/ui/main/CHomePageDialog.h"

namespace tavrinel {
namespace {

// LayOut subtracts the sum of both bands as the plain number 140 (110 + 30), so a change to either
// height must be made there too.
constexpr int kTitleBandHeight = 110;
constexpr int kStatusBandHeight = 30;
constexpr int kStopPollMs = 200;
const QColor kBandColor(30, 60, 60);
const QColor kPageColor(169, 200, 200);

// The decoders are registered once for the process, with the first main window.
int g_decoderUsers = 0;

// The count is read before it is raised: the first window sees 0 and registers, a second sees 1
// and only adds itself.
void RegisterDecoders() {
    if (g_decoderUsers++ > 0) return;
    DcmRLEDecoderRegistration::registerCodecs();
    DJDecoderRegistration::registerCodecs();
}

// Here the count is lowered before it is read. With two windows the first to go leaves 1 and
// returns; the last reaches 0 and removes the codecs, so each call must match one
// RegisterDecoders.
void UnregisterDecoders() {
    if (--g_decoderUsers > 0) return;
    DcmRLEDecoderRegistration::cleanup();
    DJDecoderRegistration::cleanup();
}

// "%Y-%m-%d %H:%M:%S %A" of the local time; empty when it cannot be had.
std::string ClockText(int languageCode) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (localtime_r(&now, &local) == nullptr) return {};
    return MainWindowClockText(local, languageCode);
}

}  // namespace

// The services are moved into m_services first, so the later initialisers read the member and not
// the emptied parameter. They also rely on the order of declaration in the class: m_logic takes a
// reference to m_pipeline, which therefore has to be declared before it.
CTavrinelDlg::CTavrinelDlg(Services services, QWidget* parent)
    : kit::CCustomUIDlg(102, parent),
      m_services(std::move(services)),
      m_pipeline(m_services.runtime, m_services.window.dispatcher),
      m_logic({*this, m_pipeline, m_services.window.messageBox, m_services.window.resources,
               m_services.trayAvailable}),
      m_speeds(m_services.traffic),
      m_stallsShown(m_services.runtime.Scheduler().LastStall().number) {
    RegisterDecoders();
    SetTitleButtonIds(
        {MainCommand::Minimise, MainCommand::ToggleMaximised, MainCommand::HideToTray});
    SetResizable(true);
    setWindowTitle(m_services.window.Text(103));
    setWindowIcon(kit::ProgramIcon(kit::kIconProgram));

    MakeTitleBand();
    MakeStatusBand();

    const ui::WindowServices& window = m_services.window;
    m_home = new CHomePageDialog(
        window, m_services.launcher,
        [this](int parameter) { m_logic.OnHomePageMessage(parameter); }, this);
    AgentContext& context = m_services.context;
    // The last argument writes straight to m_notice, which MakeStatusBand has already created. It
    // leaves m_uploadNoticeShown alone, so the page's text stays until the upload notice changes
    // or a stall is reported there.
    m_collect = new CCollectDataDlg(
        {window, context.Studies(), m_services.runtime.Queues(), m_services.runtime.StudyDatabase(),
         m_services.clock, m_services.runtime.Loop(),
         [this](const std::string& text) { m_notice->setText(QString::fromStdString(text)); }},
        this);
    // A child that is hidden explicitly stays hidden when its parent is shown, so the window opens
    // on the home page.
    m_collect->hide();
    AttachControls();
    for (int id : {MainCommand::Minimise, MainCommand::ToggleMaximised, MainCommand::HideToTray}) {
        if (kit::CButtonST* button = TitleButton(id)) {
            connect(button, &QAbstractButton::clicked, this, [this, id] { m_logic.OnCommand(id); });
        }
    }
    MakeTray();

    // Sizing comes after the pages and labels are made, because the resize leads to LayOut, which
    // uses them without a null check.
    resize(1024, 699);
    if (const QScreen* shown = screen()) {
        // Centres the window in the area the desktop leaves free. For a free area of 1920 x 1040
        // at the origin the centre is (959, 519), less (511, 349) for this window, which gives
        // (448, 170).
        move(shown->availableGeometry().center() - rect().center());
    }
    // The labels are filled once by hand below, as a timer's first tick comes only after a full
    // period.
    for (int id : {kClockTimerId, kSpeedTimerId}) StartTimer(id, kWindowTimerMs);
    UpdateClock();
    UpdateSpeeds();
    if (m_services.stop != nullptr) {
        m_stopPoll = new QTimer(this);
        connect(m_stopPoll, &QTimer::timeout, this, [this] { PollStopRequest(); });
        m_stopPoll->start(kStopPollMs);
    }
}

CTavrinelDlg::~CTavrinelDlg() {
    UnregisterDecoders();
}

void CTavrinelDlg::MakeTitleBand() {
    const ui::WindowServices& window = m_services.window;
    m_title = new kit::CStaticEx(
        window.Text(103) + " " + QString::fromStdString(m_services.context.VersionText()), this);
    m_title->setFont(kit::KitFont(kit::kFaceYaHei, 16, true));
    m_title->SetTextColor(Qt::white);
    m_title->setGeometry(14, 6, 600, 26);
    const struct {
        int id;
        int textId;
        int iconId;
    } buttons[] = {{MainCommand::Home, 230, 202},
                   {MainCommand::CollectData, 124, 205},
                   {MainCommand::Settings, 125, 206},
                   {MainCommand::Help, 126, 207}};
    // Buttons are 150 wide with a step of 160, so they start at 14, 174, 334 and 494 with gaps of
    // 10, and the last ends at 644.
    int x = 14;
    for (const auto& b : buttons) {
        auto* button = new kit::CButtonST(this);
        button->setObjectName(QString::number(b.id));
        button->setText(window.Text(b.textId));
        const QIcon icon = window.Icon(b.iconId);
        button->SetIcon(icon, icon);
        button->setIconSize(QSize(28, 28));
        button->setFont(kit::KitFont(kit::kFaceYaHei, 14));
        button->SetColor(kit::CButtonST::BackgroundIn, QColor(63, 99, 99));
        for (auto slot : {kit::CButtonST::BackgroundOut, kit::CButtonST::BackgroundFocus}) {
            button->SetColor(slot, kBandColor);
        }
        for (auto slot : {kit::CButtonST::ForegroundIn, kit::CButtonST::ForegroundOut,
                          kit::CButtonST::ForegroundFocus}) {
            button->SetColor(slot, Qt::white);
        }
        // Without focus the band's buttons take no keyboard input away from the page below.
        button->setFocusPolicy(Qt::NoFocus);
        button->setCursor(Qt::PointingHandCursor);
        button->setGeometry(x, 46, 150, 52);
        x += 160;
        // The id is copied into the lambda because b refers to a local array that is gone when
        // this method returns.
        connect(button, &QAbstractButton::clicked, this,
                [this, id = b.id] { m_logic.OnCommand(id); });
        m_bandButtons[b.id] = button;
    }
}

void CTavrinelDlg::MakeStatusBand() {
    auto label = [this](const QString& text) {
        auto* made = new kit::CStaticEx(text, this);
        made->setFont(kit::KitFont(kit::kFaceYaHei, 12));
        made->SetTextColor(Qt::white);
        return made;
    };
    m_notice = label(m_services.window.Text(kUsualNoticeTextId));
    // Recorded as already shown, so the first timer tick replaces the text only if a different
    // notice applies.
    m_uploadNoticeShown = m_notice->text();
    // The notice may need two short lines in the band.
    m_notice->setFont(kit::KitFont(kit::kFaceYaHei, 11));
    m_notice->setWordWrap(true);
    m_up = label({});
    m_up->setObjectName("speedUp");
    m_down = label({});
    m_down->setObjectName("speedDown");
    m_clock = label({});
    m_clock->setObjectName("clock");
    for (kit::CStaticEx* right : {m_up, m_down, m_clock}) {
        right->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    }
}

void CTavrinelDlg::MakeTray() {
    const ui::WindowServices& window = m_services.window;
    // The menu is built whether or not there is a tray, so ShowTrayMenu has one to open even when
    // the icon comes later.
    m_trayMenu = new QMenu(this);
    const struct {
        int id;
        int textId;
    } items[] = {{MainCommand::TrayShow, 104},
                 {MainCommand::TraySettings, 105},
                 {MainCommand::TrayExit, 106}};
    for (const auto& item : items) {
        QAction* action = m_trayMenu->addAction(window.Text(item.textId));
        action->setObjectName(QString::number(item.id));
        connect(action, &QAction::triggered, this, [this, id = item.id] { m_logic.OnCommand(id); });
    }
    // With neither a tray nor a probe m_tray stays null, which is why its users test it first.
    if (m_services.trayAvailable) {
        ShowTrayIcon();
    } else if (m_services.trayProbe) {
        WatchForTray();
    }
}

void CTavrinelDlg::WatchForTray() {
    const int twoMinutes = 120000;
    // The two minutes are turned into a number of tries: a period of 2000 ms gives 60. The inner
    // max prevents a division by zero, and the outer one grants one try when the period is longer
    // than two minutes.
    m_trayWatchesLeft = std::max(1, twoMinutes / std::max(1, m_services.trayWatchPeriodMs));
    m_trayWatch = new QTimer(this);
    connect(m_trayWatch, &QTimer::timeout, this, [this] {
        // The icon is made before m_logic is told, so it exists by the time the logic reacts.
        if (m_services.trayProbe()) {
            ShowTrayIcon();
            m_logic.TrayAppeared();
        }
        // Once the icon exists the test ends there and the watch stops, so no second icon is made.
        // Otherwise each failed try uses up one of those left.
        if (m_tray != nullptr || --m_trayWatchesLeft <= 0) m_trayWatch->stop();
    });
    m_trayWatch->start(m_services.trayWatchPeriodMs);
}

// Needs the window icon to be set already, as the tray icon copies it. From here on m_tray is not
// null, which also lets setVisible hold the window back.
void CTavrinelDlg::ShowTrayIcon() {
    const ui::WindowServices& window = m_services.window;
    m_tray = new QSystemTrayIcon(windowIcon(), this);
    m_tray->setToolTip(window.Text(103));
    connect(m_tray, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                // A single click too: many desktops send no double-click.
                if (reason == QSystemTrayIcon::DoubleClick || reason == QSystemTrayIcon::Trigger) {
                    m_logic.OnTrayMessage(kTrayIconId, kTrayDoubleClick);
                } else if (reason == QSystemTrayIcon::Context) {
                    m_logic.OnTrayMessage(kTrayIconId, kTrayRightButtonUp);
                }
            });
    m_tray->show();
}

void CTavrinelDlg::Initialise() {
    m_logic.Initialise();
}

// The one place the operator sees that an archive refuses the agent's credentials, or that
// the site's bandwidth cap slows the uploads.
QString CTavrinelDlg::UploadNotice() const {
    const ui::WindowServices& window = m_services.window;
    // The order is the priority: held uploads hide any word of a cap, and a cap hides the usual or
    // unencrypted text.
    if (m_services.runtime.Scheduler().UploadsHeld()) return window.Text(kHeldUploadsTextId);
    const RateCapInForce cap = m_services.runtime.UploadRateCap();
    if (cap.kbitPerSecond == 0)
        return window.Text(UploadsEncrypted() ? kUsualNoticeTextId : kUnencryptedTextId);
    // Whole thousands are shown in Mbit/s: 2000 becomes "2 Mbit/s", while 1500 stays "1500
    // kbit/s".
    const QString rate = cap.kbitPerSecond % 1000 == 0
                             ? QStringLiteral("%1 Mbit/s").arg(cap.kbitPerSecond / 1000)
                             : QStringLiteral("%1 kbit/s").arg(cap.kbitPerSecond);
    // A change a day or more away is left out, since a bare time of day would be read as the next
    // one.
    if (!cap.changes || cap.minutesToChange >= 24 * 60) return window.Text(kCapTextId).arg(rate);
    // The minute is split into hours and minutes, both padded to two digits: 545 gives "09:05".
    const QString until = QStringLiteral("%1:%2")
                              .arg(cap.nextChange.minute / 60, 2, 10, QChar('0'))
                              .arg(cap.nextChange.minute % 60, 2, 10, QChar('0'));
    return window.Text(kCapUntilTextId).arg(rate, until);
}

// Where the files go: the archive, or the cloud's login address (its file server is named by
// the login reply and keeps its scheme).
bool CTavrinelDlg::UploadsEncrypted() const {
    const std::shared_ptr<const CSystemConfig> settings =
        m_services.runtime.SharedSettings().Snapshot();
    const std::string address =
        m_services.runtime.UsesDicomWeb() ? settings->dicomWeb.baseUrl : settings->WebLoginURL;
    // Only the scheme at the start counts, in either case. An empty address or one without a
    // scheme counts as not encrypted.
    return QString::fromStdString(address).startsWith(QStringLiteral("https://"),
                                                      Qt::CaseInsensitive);
}

void CTavrinelDlg::ShowUploadNotice() {
    const QString notice = UploadNotice();
    // Compared with the last upload notice and not with the label, which may hold another writer's
    // text by now.
    if (notice == m_uploadNoticeShown) return;
    m_uploadNoticeShown = notice;
    m_notice->setText(notice);
}

void CTavrinelDlg::ShowStallNotice() {
    const UploadStallReport stall = m_services.runtime.Scheduler().LastStall();
    // The report's number tells a new stall from one already shown. If it rises by more than one
    // between two ticks, only the latest stall is reported.
    if (stall.number == m_stallsShown) return;
    m_stallsShown = stall.number;
    const ui::WindowServices& window = m_services.window;
    // The file name is filled in last, so a name containing something like "%1" is not taken for a
    // place to fill.
    m_stallNoticeShown = window.Text(kStallTextId)
                             .arg(stall.waitingFiles)
                             .arg(QString::fromStdString(stall.oldestFile));
    // Visibility is tested as well because RemoveTrayIcon hides the icon but keeps the object.
    if (m_tray != nullptr && m_tray->isVisible()) {
        m_tray->showMessage(window.Text(kStallTitleTextId), m_stallNoticeShown,
                            QSystemTrayIcon::Warning);
    } else {
        m_notice->setText(m_stallNoticeShown);  // stays until the upload notice changes
    }
}

QString CTavrinelDlg::NoticeText() const {
    return m_notice->text();
}

QLabel* CTavrinelDlg::SpeedUpLabel() const {
    return m_up;
}

bool CTavrinelDlg::IsTimerRunning(int id) const {
    // Looked up with find, since operator[] would add a null timer for an unknown id and the next
    // line would follow that pointer.
    const auto found = m_timers.find(id);
    return found != m_timers.end() && found->second->isActive();
}

void CTavrinelDlg::UpdateClock() {
    m_clock->setText(QString::fromStdString(ClockText(m_services.window.languageCode)));
}

void CTavrinelDlg::UpdateSpeeds() {
    const NetworkSpeedSample sample = m_speeds.Sample();
    const int language = m_services.window.languageCode;
    m_up->setText(QString::fromStdString(FormatUploadSpeedLabel(sample.sentBytes, language)));
    m_down->setText(
        QString::fromStdString(FormatDownloadSpeedLabel(sample.receivedBytes, language)));
}

void CTavrinelDlg::OnTimer(int id) {
    switch (id) {
        case kClockTimerId:
            UpdateClock();
            // The stall check comes second, so its text wins in the label when both notices change
            // in the same tick.
            ShowUploadNotice();
            ShowStallNotice();
            break;
        case kSpeedTimerId:
            UpdateSpeeds();
            break;
        case kListTimerId:
            m_collect->Scheduler().PeriodicCheck(m_pipeline.Settings().RefreshTimeInterval);
            break;
        case kRetentionTimerId:
            // Only files taken over from the receiver are cleaned.
            if (m_pipeline.Settings().isDicomFileTransfer) {
                m_collect->Scheduler().RunRetentionPass(m_pipeline.Settings().SortDicomFileTerm);
            }
            break;
        default:
            break;
    }
}

void CTavrinelDlg::PollStopRequest() {
    if (m_services.stop->Poll().empty()) return;
    m_services.context.Log().WriteLog("Stop request received: closing in order");
    // A modal window (the login, a question) would hold the close back: it ends first.
    while (QWidget* modal = QApplication::activeModalWidget()) {
        auto* dialog = qobject_cast<QDialog*>(modal);
        if (dialog == nullptr || dialog == this) break;
        dialog->reject();
        QCoreApplication::processEvents();
    }
    m_logic.ForceClose();
}

void CTavrinelDlg::setVisible(bool visible) {
    // Kept in the tray while running unattended, until shown from the tray.
    if (visible && m_tray != nullptr && !m_logic.MayShow()) return;
    kit::CCustomUIDlg::setVisible(visible);
}

void CTavrinelDlg::PaintBackground(QPainter& painter) {
    const int w = width();
    const int h = height();
    painter.fillRect(rect(), kPageColor);
    painter.fillRect(0, 0, w, kTitleBandHeight, kBandColor);
    painter.fillRect(0, h - kStatusBandHeight, w, kStatusBandHeight, kBandColor);
    // These one-pixel side lines stay visible because LayOut starts the pages at x = 1 and makes
    // them two pixels narrower than the window.
    painter.fillRect(0, 0, 1, h, kBandColor);
    painter.fillRect(w - 1, 0, 1, h, kBandColor);
}

// Both pages share one rectangle, and the status labels are placed from the right edge. At 1024 x
// 699 the pages are 1022 x 559 from y = 110, the status band starts at 669, and the clock,
// download and upload labels start at x = 774, 644 and 514. The notice takes the rest, 494 wide,
// and never less than 0 in a narrow window.
void CTavrinelDlg::LayOut() {
    const int w = width();
    const int h = height();
    const QRect pages(1, kTitleBandHeight, w - 2, h - 140);
    m_home->setGeometry(pages);
    m_collect->setGeometry(pages);
    const int statusY = h - kStatusBandHeight;
    m_clock->setGeometry(w - 250, statusY, 240, kStatusBandHeight);
    m_down->setGeometry(w - 380, statusY, 120, kStatusBandHeight);
    m_up->setGeometry(w - 510, statusY, 120, kStatusBandHeight);
    m_notice->setGeometry(10, statusY, std::max(0, w - 530), kStatusBandHeight);
}

void CTavrinelDlg::resizeEvent(QResizeEvent* event) {
    kit::CCustomUIDlg::resizeEvent(event);
    LayOut();
}

void CTavrinelDlg::closeEvent(QCloseEvent* event) {
    if (m_ended) {
        event->accept();
        return;
    }
    // The event is refused first and the wish passed on. If the logic agrees, the window ends
    // through EndDialog and not through this event.
    event->ignore();
    m_logic.RequestClose();
}

void CTavrinelDlg::contextMenuEvent(QContextMenuEvent* event) {
    // The frameless window has no system menu: the title band's own menu holds "About".
    if (event->pos().y() >= kTitleBandHeight) return;
    QMenu menu(this);
    QAction* about = menu.addAction(m_services.window.Text(101));
    about->setObjectName(QString::number(MainCommand::About));
    // exec returns null when the menu is dismissed, so nothing is sent then.
    if (menu.exec(event->globalPos()) == about) m_logic.OnCommand(MainCommand::About);
}

void CTavrinelDlg::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        m_logic.OnTitleDoubleClick(event->position().toPoint().y());
    }
    kit::CCustomUIDlg::mouseDoubleClickEvent(event);
}

void CTavrinelDlg::ShowHomePage() {
    // The old page is hidden before the new one is shown, as both cover the same area.
    m_collect->hide();
    m_home->show();
}

void CTavrinelDlg::ShowCollectPage() {
    m_home->hide();
    m_collect->show();
}

void CTavrinelDlg::RefreshUploadList(bool rebuild) {
    m_collect->Scheduler().RequestRefresh(rebuild, true);
}

void CTavrinelDlg::RunSettingsWindow() {
    if (m_services.runSettings) {
        m_services.runSettings(*this);
        return;
    }
    // No settings window in this build: report it closed so the flag is not stuck.
    m_logic.OnSettingsMessage(kSettingsClosed, 0);
}

void CTavrinelDlg::ShowHelp() {
    // The operator's guide travels in the program folder (docs/running.md of the sources).
    const std::string help = m_services.window.programDirectory.toStdString() + "running.md";
    const kit::LinkOpener& opener = m_services.window.linkOpener;
    // Opening runs on another thread, so the path is captured by value. The opener is captured by
    // reference and must outlive the call. The result is dropped: a failure to open shows nothing
    // here.
    kit::RunOffUiThread<bool>(
        this, [&opener, help] { return opener.Open("file://" + help).opened; }, [](bool) {});
}

void CTavrinelDlg::ShowAbout() {
    m_services.window.messageBox.Show(
        m_services.window.Text(103).toStdString() + " " + m_services.context.VersionText(),
        m_services.window.Text(101).toStdString(), MessageBoxIcon::Information,
        MessageBoxButtons::Ok);
}

void CTavrinelDlg::NameUploadTarget(const QString& target) {
    const QString program = m_services.window.Text(103) + " " +
                            QString::fromStdString(m_services.context.VersionText());
    m_title->setText(target.isEmpty() ? program : program + "  \u00b7  " + target);
    // Room up to the title buttons for the target's address.
    m_title->resize(target.isEmpty() ? 600 : 860, m_title->height());
}

QString CTavrinelDlg::TitleText() const {
    return m_title->text();
}

bool CTavrinelDlg::RunLoginWindow() {
    // With no login window supplied this answers false, the same as a login that was not
    // confirmed.
    return m_services.runLogin && m_services.runLogin();
}

void CTavrinelDlg::ShowWindow() {
    showNormal();
    raise();
    activateWindow();
}

void CTavrinelDlg::HideWindow() {
    hide();
}

void CTavrinelDlg::MinimiseWindow() {
    showMinimized();
}

void CTavrinelDlg::SetMaximised(bool maximised) {
    if (maximised) {
        showMaximized();
    } else {
        showNormal();
    }
    LayOut();
}

void CTavrinelDlg::ShowTrayMenu() {
    m_trayMenu->popup(QCursor::pos());
}

void CTavrinelDlg::StartTimer(int id, std::uint32_t milliseconds) {
    // The reference points into the map, so a timer made below is stored under its id. It is
    // connected only at creation; a later call just restarts it with the new period, where
    // connecting again would run OnTimer several times per tick.
    QTimer*& timer = m_timers[id];
    if (timer == nullptr) {
        timer = new QTimer(this);
        connect(timer, &QTimer::timeout, this, [this, id] { OnTimer(id); });
    }
    timer->start(static_cast<int>(milliseconds));
}

void CTavrinelDlg::StopTimer(int id) {
    const auto found = m_timers.find(id);
    // The stopped timer stays in the map, ready for the next StartTimer; an unknown id is ignored.
    if (found != m_timers.end()) found->second->stop();
}

void CTavrinelDlg::RemoveTrayIcon() {
    if (m_tray != nullptr) m_tray->hide();
}

void CTavrinelDlg::EndDialog(int exitCode) {
    // A second call does nothing, so the exit code is reported once. The flag is set before
    // anything else, so a close event arriving during the steps below is already accepted.
    if (m_ended) return;
    m_ended = true;
    if (m_stopPoll != nullptr) m_stopPoll->stop();
    hide();
    if (m_services.ended) m_services.ended(exitCode);
}

}  // namespace tavrinel
