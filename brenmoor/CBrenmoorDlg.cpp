/*
 * Passes window, timer and tray events on to the controller, and carries out the controller's
 * decisions through the MonitorView overrides. The constructor builds the labels, menus, timers
 * and panel without showing them. Open then lets the controller set itself up, shows the panel and
 * the strip, and starts the timers. From then on the timers drive the controller, which writes
 * values back into the strip and the panel, until EndProgram stops and hides everything.
 */
#include "brenmoor/CBrenmoorDlg.h"

#include <QCloseEvent>
#include <QDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include <memory>
#include <utility>

#include "brenmoor/CSuspensionDlg.h"
#include "shared/kit/KitIcons.h"

namespace tavrinel {

namespace {

// The strip's layout in pixels, as a dialog template would fix it.
constexpr int kStripWidth = 244;
// Rows start 21 pixels apart, which leaves 1 pixel between them. The third ends at 64, 2 short of
// the full height.
constexpr int kRowHeight = 20;
constexpr int kRowTop[] = {2, 23, 44};
constexpr int kFullHeight = 66;
constexpr int kMarkerTop = 22;  // top of marker 1027: the bottom of the compact strip
constexpr int kCaptionX = 6;
constexpr int kCaptionWidth = 48;
// The first column starts where the captions end, 6 + 48 = 54. The second ends at 150 + 94 = 244,
// exactly the strip's width.
constexpr int kValueX[] = {54, 150};
constexpr int kValueWidth = 94;
// Measured from the screen's edges to the strip's top left corner: with 1920 x 1080 it lands at
// (1670, 880), and its right edge stays 6 pixels inside the screen.
constexpr int kScreenRightOffset = 250;
constexpr int kScreenBottomOffset = 200;

constexpr int kAboutCommand = 16;
constexpr int kTrayIconId = 128;
constexpr int kExitCommand = 57665;  // the framework's standard exit command

const QColor kStripBackground(63, 99, 99);
const QColor kCaptionColour(199, 216, 216);

}  // namespace

// The controller receives this object as its view while the labels and the panel do not exist yet,
// so its constructor must not call the view. The texts are kept by reference and must outlive the
// window.
CBrenmoorDlg::CBrenmoorDlg(const MonitorTexts& texts, Options options)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      m_texts(texts),
      m_controller(*this, std::move(options.sources), options.notificationArea),
      m_updateTimer(this),
      m_opacityTimer(this),
      m_tray(this),
      m_trayMenu(this),
      m_systemMenu(this) {
    setObjectName("102");
    setWindowTitle("Brenmoor");
    QFont font = this->font();
    font.setPixelSize(12);
    setFont(font);

    const QString captions[] = {QString::fromStdString(texts.speedCaption),
                                QString::fromStdString(texts.trafficCaption),
                                QString::fromStdString(texts.totalCaption)};
    const char* captionIds[] = {"1008", "1009", "1010"};
    for (int row = 0; row < 3; ++row) {
        AddLabel(captionIds[row], captions[row], kCaptionX, kRowTop[row], kCaptionWidth)
            ->SetTextColor(kCaptionColour);
    }
    const char* valueIds[] = {"1021", "1022", "1023", "1024", "1025", "1026"};
    const auto loading = InControlOrder(texts.stripLoading);
    // The values fill the grid row by row, with i % 2 as the column and i / 2 as the row. Index 3,
    // control 1024, sits at x 150, y 23. WriteStripValues relies on the same order.
    for (int i = 0; i < 6; ++i) {
        m_values[i] = AddLabel(valueIds[i], QString::fromStdString(loading[i]), kValueX[i % 2],
                               kRowTop[i / 2], kValueWidth);
        m_values[i]->SetTextColor(Qt::white);
    }
    // The marker is never seen; its top edge alone sets the compact height, so moving it resizes
    // the compact strip to match.
    auto* marker = new QWidget(this);
    marker->setObjectName("1027");
    marker->setGeometry(0, kMarkerTop, kStripWidth, 1);
    marker->hide();
    m_fullRect = QRect(0, 0, kStripWidth, kFullHeight);
    m_compactRect = QRect(0, 0, kStripWidth, marker->geometry().top());

    m_updateTimer.setObjectName(QString::number(kUpdateTimerId));
    m_updateTimer.setInterval(kUpdateTimerMs);
    connect(&m_updateTimer, &QTimer::timeout, this, &CBrenmoorDlg::OnUpdateTimer);
    m_opacityTimer.setObjectName(QString::number(kOpacityTimerId));
    m_opacityTimer.setInterval(kOpacityTimerMs);
    connect(&m_opacityTimer, &QTimer::timeout, this, &CBrenmoorDlg::OnOpacityTimer);

    m_tray.setObjectName(QString::number(kTrayIconId));
    m_tray.setIcon(kit::ProgramIcon(kit::kIconMonitorTray));
    m_tray.setToolTip(QString::fromStdString(texts.trayTip));
    // Other activations are ignored here; the context menu is attached to the icon separately.
    connect(&m_tray, &QSystemTrayIcon::activated, this, [this](auto reason) {
        if (reason == QSystemTrayIcon::DoubleClick) m_controller.OnShowPanelRequest();
    });
    BuildTrayMenu();

    QAction* about = m_systemMenu.addAction(QString::fromStdString(texts.aboutCommand));
    about->setObjectName(QString::number(kAboutCommand));
    connect(about, &QAction::triggered, this, &CBrenmoorDlg::ShowAboutBox);

    // The panel takes the controller by reference, so it is created once that member exists.
    m_panel = new CSuspensionDlg(texts, m_controller, this);
}

CBrenmoorDlg::~CBrenmoorDlg() = default;

kit::CStaticEx* CBrenmoorDlg::AddLabel(const char* id, const QString& text, int x, int y,
                                       int width) {
    auto* label = new kit::CStaticEx(text, this);
    label->setObjectName(id);
    label->setGeometry(x, y, width, kRowHeight);
    return label;
}

void CBrenmoorDlg::BuildTrayMenu() {
    QAction* show = m_trayMenu.addAction(QString::fromStdString(m_texts.showPanelCommand));
    show->setObjectName(QString::number(kShowPanelCommand));
    connect(show, &QAction::triggered, this, [this] { m_controller.OnShowPanelRequest(); });
    QAction* exit = m_trayMenu.addAction(QString::fromStdString(m_texts.exitCommand));
    exit->setObjectName(QString::number(kExitCommand));
    // Exit goes through close, so it takes the same path through closeEvent as any other close. Qt
    // sends that event even while the strip is hidden.
    connect(exit, &QAction::triggered, this, &QWidget::close);
    m_tray.setContextMenu(&m_trayMenu);
}

void CBrenmoorDlg::Open() {
    setWindowIcon(kit::ProgramIcon(kit::kIconMonitorProgram));
    // The controller opens before either window is shown, so what it sets on the view is in place
    // at first sight.
    m_controller.Open();

    m_panel->show();

    const QScreen* screen = QGuiApplication::primaryScreen();
    // Without a screen the position is worked out for 1024 x 768, which gives (774, 568).
    const QRect area = screen != nullptr ? screen->geometry() : QRect(0, 0, 1024, 768);
    move(area.width() - kScreenRightOffset, area.height() - kScreenBottomOffset);
    show();

    // Both timers start last, so no tick arrives before the windows have been set up.
    m_updateTimer.start();
    m_opacityTimer.start();
}

void CBrenmoorDlg::OnUpdateTimer() { m_controller.OnUpdateTimer(); }

// The slider is polled on each tick, so moving it takes effect at the next tick and not at once.
void CBrenmoorDlg::OnOpacityTimer() { m_controller.OnOpacityTimer(m_panel->SliderPosition()); }

void CBrenmoorDlg::ShowStrip(bool shown) { setVisible(shown); }

void CBrenmoorDlg::ShowPanel() {
    // The panel may already be open behind other windows, where show alone would change nothing;
    // it is therefore also raised and activated.
    m_panel->show();
    m_panel->raise();
    m_panel->activateWindow();
}

void CBrenmoorDlg::ShowTrayIcon(bool shown) { m_tray.setVisible(shown); }

void CBrenmoorDlg::ApplyStripSize(bool expanded) {
    // A fixed size sets both the minimum and the maximum, so the user cannot resize the strip: it
    // is 244 x 66 or 244 x 22.
    setFixedSize((expanded ? m_fullRect : m_compactRect).size());
}

// Maps 0 to 255 onto Qt's 0.0 to 1.0, so 128 becomes about 0.5. The divisor must stay a
// floating-point number, or values below 255 would all give 0.
void CBrenmoorDlg::ApplyOpacity(int opacity) { setWindowOpacity(opacity / 255.0); }

void CBrenmoorDlg::WriteStripValues(const MonitorValueTexts& values) {
    const auto texts = InControlOrder(values);
    for (int i = 0; i < 6; ++i) m_values[i]->setText(QString::fromStdString(texts[i]));
}

void CBrenmoorDlg::WritePanelValues(const MonitorValueTexts& values) {
    m_panel->WriteValues(values);
}

void CBrenmoorDlg::EndProgram() {
    // A repeated call does nothing, so programEnded is emitted at most once. The timers stop
    // before the windows are hidden, and the signal comes last, when all is quiet.
    if (m_ended) return;
    m_ended = true;
    m_opacityTimer.stop();
    m_updateTimer.stop();
    m_tray.hide();
    m_panel->hide();
    hide();
    emit programEnded();
}

void CBrenmoorDlg::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::RightButton) m_controller.OnShowPanelRequest();
    QWidget::mousePressEvent(event);
}

void CBrenmoorDlg::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) m_controller.OnStripDoubleClick();
    QWidget::mouseDoubleClickEvent(event);
}

void CBrenmoorDlg::keyPressEvent(QKeyEvent* event) {
    // A frameless window has no title bar to open its window menu from: Alt+Space opens it.
    if (event->key() == Qt::Key_Space && event->modifiers() == Qt::AltModifier) {
        // The menu opens at the strip's lower left corner. popup returns at once, and the key is
        // not passed on to the base class.
        m_systemMenu.popup(mapToGlobal(QPoint(0, height())));
        return;
    }
    QWidget::keyPressEvent(event);
}

void CBrenmoorDlg::closeEvent(QCloseEvent* event) {
    // The controller hears of the close first; accepting the event then lets Qt hide the strip.
    // This class does not set the delete-on-close attribute, so the object itself remains.
    m_controller.OnClose();
    event->accept();
}

void CBrenmoorDlg::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), kStripBackground);
}

// The box has this window as its parent and the returned pointer as its owner. Deleting it through
// the pointer detaches it from the parent, but the pointer must not outlive this window, which
// would delete the box as its child.
std::unique_ptr<QDialog> CBrenmoorDlg::MakeAboutBox() {
    auto box = std::make_unique<QDialog>(this);
    box->setObjectName("100");
    box->setWindowTitle(QString::fromStdString(m_texts.aboutTitle));
    auto* icon = new QLabel(box.get());
    icon->setPixmap(kit::ProgramIcon(kit::kIconMonitorProgram).pixmap(32, 32));
    auto* text = new QLabel(QString::fromStdString(m_texts.aboutText), box.get());
    auto* ok = new QPushButton(QString::fromStdString(m_texts.aboutOk), box.get());
    ok->setObjectName("1");
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, box.get(), &QDialog::accept);
    auto* row = new QHBoxLayout;
    row->addWidget(icon);
    row->addWidget(text, 1);
    auto* layout = new QVBoxLayout(box.get());
    layout->addLayout(row);
    layout->addWidget(ok, 0, Qt::AlignRight);
    return box;
}

// The temporary pointer lives until exec returns, so the box is destroyed as soon as it is closed
// and built afresh next time.
void CBrenmoorDlg::ShowAboutBox() { MakeAboutBox()->exec(); }

}  // namespace tavrinel
