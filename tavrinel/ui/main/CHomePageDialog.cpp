/*
 * Builds the start page's two headings, two dividing lines and four buttons, and gives them their
 * places. The constructor creates the children once and wires the clicks: three buttons pass a
 * parameter through the callback and leave the action to the main window, while the fourth starts
 * a separate program itself. Positions are set in resizeEvent, which reads every control pointer,
 * so a new control needs both its creation in the constructor and its placing there.
 */
#include "tavrinel/ui/main/CHomePageDialog.h"

#include <tuple>

#include "shared/kit/CButtonST.h"
#include "shared/kit/CStaticEx.h"
#include "shared/kit/KitFonts.h"
#include "tavrinel/platform/ProcessLauncher.h"
#include "tavrinel/ui/WindowServices.h"
#include "tavrinel/ui/main/Placement.h"

namespace tavrinel {

CHomePageDialog::CHomePageDialog(const ui::WindowServices& services, ProcessLauncher& launcher,
                                 std::function<void(int)> notifyMainWindow, QWidget* parent)
    : QWidget(parent),
      m_services(services),
      m_launcher(launcher),
      m_notifyMainWindow(std::move(notifyMainWindow)) {
    using namespace page_control;
    setObjectName(QString::number(kHomePage));
    // A child widget does not fill its own background unless told to. The colour equals the main
    // window's page colour, so no seam shows between the two.
    setAutoFillBackground(true);
    QPalette look = palette();
    look.setColor(QPalette::Window, QColor(169, 200, 200));
    setPalette(look);

    // Each tuple carries the address of a member pointer, so the loop stores the new label in the
    // field itself.
    for (auto [heading, id, textId] : {std::tuple{&m_businessHeading, kBusinessHeading, 122},
                                       std::tuple{&m_toolsHeading, kToolsHeading, 123}}) {
        *heading = new kit::CStaticEx(m_services.Text(textId), this);
        (*heading)->setObjectName(QString::number(id));
        (*heading)->setFont(kit::KitFont(kit::kFaceYaHei, 20));
        (*heading)->SetTextColor(QColor(69, 69, 69));
    }
    m_firstLine = new kit::CDrawLineDlg(this);
    m_secondLine = new kit::CDrawLineDlg(this);
    m_collect = MakeButton(kCollect, 124, 205);
    m_settings = MakeButton(kSettings, 125, 206);
    m_help = MakeButton(kHelp, 126, 207);
    m_monitor = MakeButton(kMonitor, 127, 208);
    connect(m_collect, &QAbstractButton::clicked, this,
            [this] { m_notifyMainWindow(kHomePageCollect); });
    connect(m_settings, &QAbstractButton::clicked, this,
            [this] { m_notifyMainWindow(kHomePageSettings); });
    connect(m_help, &QAbstractButton::clicked, this, [this] { m_notifyMainWindow(kHomePageHelp); });
    connect(m_monitor, &QAbstractButton::clicked, this, [this] {
        // Not checked: a missing monitor simply does not appear.
        m_launcher.StartProgram(m_services.programDirectory.toStdString() + "Brenmoor", {}, false);
    });
}

kit::CButtonST* CHomePageDialog::MakeButton(int id, int textId, int iconId) {
    auto* button = new kit::CButtonST(this);
    button->setObjectName(QString::number(id));
    button->setText(m_services.Text(textId));
    const QIcon icon = m_services.Icon(iconId);
    // One picture serves both icon arguments; the states differ in text colour, where ForegroundIn
    // is darker than the other two.
    button->SetIcon(icon, icon);
    button->setIconSize(QSize(48, 48));
    button->setFont(kit::KitFont(kit::kFaceSong, 12));
    button->SetColor(kit::CButtonST::ForegroundIn, QColor(36, 50, 50));
    button->SetColor(kit::CButtonST::ForegroundOut, QColor(69, 100, 100));
    button->SetColor(kit::CButtonST::ForegroundFocus, QColor(69, 100, 100));
    button->DrawTransparent(true);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

void CHomePageDialog::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Only the width goes in, so a change of height alone moves nothing.
    const HomePageLayout layout = HomePageLayout::Compute(0, 0, width());
    Place(m_businessHeading, layout.businessHeading);
    Place(m_firstLine, layout.firstLine);
    Place(m_collect, layout.collectButton);
    Place(m_settings, layout.settingsButton);
    Place(m_help, layout.helpButton);
    Place(m_toolsHeading, layout.toolsHeading);
    Place(m_secondLine, layout.secondLine);
    Place(m_monitor, layout.monitorButton);
}

}  // namespace tavrinel
