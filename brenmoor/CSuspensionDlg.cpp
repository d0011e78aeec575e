/*
 * Builds a frameless, fixed-size settings panel from absolutely placed child controls and paints
 * its frame and title band by hand. Button clicks and check-box toggles go to the PanelController
 * member, which answers through the PanelView overrides and sends messages on to the
 * MonitorController; the interface menu calls the MonitorController directly. Values travel the
 * other way, through WriteValues into six labels. The slider sends nothing from here: its position
 * is read on demand with SliderPosition.
 */
#include "brenmoor/CSuspensionDlg.h"

#include <QCloseEvent>
#include <QCursor>
#include <QGroupBox>
#include <QGuiApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <memory>

#include "shared/kit/ButtonStyles.h"
#include "shared/kit/CButtonST.h"
#include "shared/kit/CCustomUIDlg.h"
#include "shared/kit/CStaticEx.h"
#include "shared/kit/KitFonts.h"
#include "shared/kit/KitIcons.h"

namespace tavrinel {

namespace {

constexpr int kPanelWidth = 300;
constexpr int kPanelHeight = 316;
constexpr int kTitleBand = 30;
constexpr int kCloseButtonSize = 27;
constexpr int kTitleFontHeight = 20;

const QColor kFrame(63, 99, 99);
const QColor kBackground(240, 240, 240);

}  // namespace

// Both the panel and its PanelController keep a reference to the monitor, so the monitor must
// outlive the panel.
CSuspensionDlg::CSuspensionDlg(const MonitorTexts& texts, MonitorController& monitor,
                               QWidget* owner)
    : QWidget(owner, Qt::Window | Qt::FramelessWindowHint),
      m_monitor(monitor),
      m_controller(*this, monitor) {
    setObjectName("101");
    setWindowTitle(QString::fromStdString(texts.panelTitle));
    setFixedSize(kPanelWidth, kPanelHeight);

    auto* close = new kit::CButtonST(this);
    close->setObjectName("1000");
    const QIcon closeIcon = kit::ProgramIcon(kit::kIconMonitorClose);
    close->SetIcon(closeIcon, closeIcon);
    close->DrawTransparent(true);
    // The button spans x 271 to 298 and y 2 to 29, so it stays inside the 30-pixel title band.
    close->setGeometry(kPanelWidth - 29, 2, kCloseButtonSize, kCloseButtonSize);
    connect(close, &QAbstractButton::clicked, this, [this] { m_controller.OnCloseButton(); });

    auto* title = new kit::CStaticEx(QString::fromStdString(texts.panelTitle), this);
    title->setObjectName("1001");
    title->setGeometry(10, 5, 140, 20);
    title->SetTextColor(Qt::white);
    title->setFont(kit::KitFont(kit::kFaceYaHei, kTitleFontHeight));

    // The group boxes are siblings of the controls they surround, not their parents. They are
    // created first so that the later controls stack above them and receive the mouse.
    auto* actions = new QGroupBox(QString::fromStdString(texts.operationGroup), this);
    actions->setObjectName("1018");
    actions->setGeometry(10, 38, 280, 156);
    auto* display = new QGroupBox(QString::fromStdString(texts.displayGroup), this);
    display->setObjectName("1019");
    display->setGeometry(10, 202, 280, 104);

    auto addButton = [&](const char* id, const std::string& text, int x) {
        auto* button = new kit::CButtonST(this);
        button->setObjectName(id);
        button->setText(QString::fromStdString(text));
        button->setGeometry(x, 62, 118, 28);
        kit::StylePanelButton(*button);
        return button;
    };
    kit::CButtonST* interfaces = addButton("1002", texts.interfaceButton, 22);
    connect(interfaces, &QAbstractButton::clicked, this,
            [this] { ShowInterfaceMenu(QCursor::pos()); });
    kit::CButtonST* exit = addButton("1007", texts.exitButton, 160);
    connect(exit, &QAbstractButton::clicked, this, [this] { m_controller.OnExitButton(); });

    auto* strip = new QCheckBox(QString::fromStdString(texts.stripCheck), this);
    strip->setObjectName("1003");
    strip->setGeometry(22, 98, 258, 22);
    // Ticked before the signal is connected, so construction sends no strip message. A toggle
    // handled here would also reach EnableSlider while m_slider is still null. The tick agrees
    // with the initial MonitorState::stripShown.
    strip->setChecked(true);
    connect(strip, &QCheckBox::toggled, this,
            [this](bool ticked) { m_controller.OnStripCheck(ticked); });
    auto* tray = new QCheckBox(QString::fromStdString(texts.trayCheck), this);
    tray->setObjectName("1017");
    tray->setGeometry(22, 124, 258, 22);
    connect(tray, &QCheckBox::toggled, this,
            [this](bool ticked) { m_controller.OnTrayCheck(ticked); });

    AddLabel("1005", QString::fromStdString(texts.opacityCaption), {22, 158, 90, 22});
    m_slider = new QSlider(Qt::Horizontal, this);
    m_slider->setObjectName("1004");
    m_slider->setGeometry(112, 158, 168, 22);
    m_slider->setRange(0, 255);
    // Equals the opacity that MonitorController::Open applies, so applying the slider's position
    // changes nothing until the user moves it.
    m_slider->setValue(kStartOpacity);

    const QString captions[] = {QString::fromStdString(texts.speedCaption),
                                QString::fromStdString(texts.trafficCaption),
                                QString::fromStdString(texts.totalCaption)};
    const char* captionIds[] = {"1008", "1009", "1010"};
    // The position in this list becomes the index into m_values, so it must follow InControlOrder;
    // the ids themselves are not in numeric order.
    const char* valueIds[] = {"1011", "1020", "1013", "1014", "1015", "1016"};
    const QString loading = QString::fromStdString(texts.panelLoading);
    for (int row = 0; row < 3; ++row) {
        const int y = 226 + row * 24;
        AddLabel(captionIds[row], captions[row], {22, y, 52, 22});
        for (int column = 0; column < 2; ++column) {
            // Row 1, column 1 gives index 3, the sent traffic in label 1014, placed at x 182 and y
            // 250.
            const int i = row * 2 + column;
            m_values[i] = AddLabel(valueIds[i], loading, {76 + column * 106, y, 104, 22});
        }
    }

    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->geometry().center() - rect().center());
}

QLabel* CSuspensionDlg::AddLabel(const char* id, const QString& text, const QRect& place) {
    auto* label = new QLabel(text, this);
    label->setObjectName(id);
    label->setGeometry(place);
    return label;
}

int CSuspensionDlg::SliderPosition() const {
    return m_slider->value();
}

void CSuspensionDlg::WriteValues(const MonitorValueTexts& values) {
    const auto texts = InControlOrder(values);
    // Text i belongs to label i; both sides hold six entries in the order of InControlOrder.
    for (int i = 0; i < 6; ++i) m_values[i]->setText(QString::fromStdString(texts[i]));
}

// Each call makes a new menu owned by the panel. Closing the menu deletes it; one that is never
// shown lives as long as the panel.
QMenu* CSuspensionDlg::BuildInterfaceMenu() {
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    for (const auto& item : m_monitor.InterfaceMenu()) {
        QAction* action = menu->addAction(QString::fromStdString(item.label));
        action->setObjectName(QString::number(item.command));
        action->setCheckable(true);
        action->setChecked(item.checked);
        // Copied because the item belongs to a temporary list that is gone by the time the action
        // is triggered.
        const int command = item.command;
        connect(action, &QAction::triggered, this,
                [this, command] { m_monitor.OnInterfaceCommand(command); });
    }
    return menu;
}

void CSuspensionDlg::ShowInterfaceMenu(const QPoint& where) {
    raise();
    activateWindow();
    // popup returns at once, so the choice arrives later through the triggered connection and the
    // menu has to live on the heap.
    BuildInterfaceMenu()->popup(where);
}

void CSuspensionDlg::HidePanel() {
    hide();
}

void CSuspensionDlg::closeEvent(QCloseEvent* event) {
    // A hidden panel has nothing to report: the program's own end hides it first.
    if (isVisible()) m_controller.OnCloseButton();
    event->accept();
}

void CSuspensionDlg::EnableSlider(bool enabled) {
    m_slider->setEnabled(enabled);
}

void CSuspensionDlg::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), kFrame);
    // Covers rows 30 to 314 and leaves the frame colour visible as the title band and a one-pixel
    // border on the other three sides.
    painter.fillRect(QRect(1, kTitleBand, width() - 2, height() - kTitleBand - 1), kBackground);
}

void CSuspensionDlg::mousePressEvent(QMouseEvent* event) {
    // Frameless: a press anywhere off the controls drags the panel, as in every window of ours.
    if (event->button() == Qt::LeftButton) {
        kit::StartFrameDrag(*this, event->position().toPoint(), false, kit::kWindowStateNormal);
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

}  // namespace tavrinel
