#include "tavrinel/ui/main/CHomePageDialog.h"

#include <QFile>
#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QToolButton>

#include "tavrinel/platform/LanguageResources.h"
#include "tavrinel/platform/ProcessLauncher.h"
#include "tavrinel/ui/shell/HomePageLayout.h"

namespace tavrinel {

QIcon ResourceIcon(const LanguageResources& resources, const std::string& programDirectory,
                   int iconId) {
    const QString name = QString::fromStdString(resources.IconName(iconId));
    if (name.isEmpty()) return {};
    const QString file = QString::fromStdString(programDirectory) + name;
    if (QFile::exists(file)) return QIcon(file);
    return QIcon::fromTheme(name);
}

CHomePageDialog::CHomePageDialog(Services services, QWidget* parent)
    : QWidget(parent), m_services(std::move(services)) {
    setObjectName("101");
    setAutoFillBackground(true);
    setStyleSheet(
        "QWidget#101 { background: rgb(169,200,200); }"
        "QLabel { font-family: '微软雅黑'; font-size: 20px; color: rgb(69,69,69); }"
        "QToolButton { font-family: '宋体'; font-size: 12px; color: rgb(69,100,100);"
        "  background: transparent; border: none; }"
        "QToolButton:hover { color: rgb(36,50,50); }"
        "QFrame[line='true'] { background: rgb(63,99,99); border: none; }");
    QPalette look = palette();
    look.setColor(QPalette::Window, QColor(169, 200, 200));
    setPalette(look);

    const LanguageResources& texts = m_services.resources;
    m_businessHeading = new QLabel(QString::fromStdString(texts.LoadString(122)), this);
    m_businessHeading->setObjectName("1014");
    m_toolsHeading = new QLabel(QString::fromStdString(texts.LoadString(123)), this);
    m_toolsHeading->setObjectName("1019");
    for (QFrame** line : {&m_firstLine, &m_secondLine}) {
        *line = new QFrame(this);
        (*line)->setObjectName("103");
        (*line)->setProperty("line", true);
    }
    m_collect = MakeButton("1015", 124, 205);
    m_settings = MakeButton("1016", 125, 206);
    m_help = MakeButton("1017", 126, 207);
    m_monitor = MakeButton("1018", 127, 208);
    connect(m_collect, &QToolButton::clicked, this, [this] { m_services.notifyMainWindow(1); });
    connect(m_settings, &QToolButton::clicked, this, [this] { m_services.notifyMainWindow(2); });
    connect(m_help, &QToolButton::clicked, this, [this] { m_services.notifyMainWindow(3); });
    connect(m_monitor, &QToolButton::clicked, this, [this] {
        // Whether it started is not checked: a missing monitor just does not appear.
        m_services.launcher.StartProgram(m_services.programDirectory + "Brenmoor", {}, false);
    });
}

QToolButton* CHomePageDialog::MakeButton(const char* id, int textId, int iconId) {
    auto* button = new QToolButton(this);
    button->setObjectName(id);
    button->setText(QString::fromStdString(m_services.resources.LoadString(textId)));
    button->setIcon(ResourceIcon(m_services.resources, m_services.programDirectory, iconId));
    button->setIconSize(QSize(48, 48));
    button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

void CHomePageDialog::Place(QWidget* widget, const LayoutRect& rect) {
    widget->setGeometry(rect.x, rect.y, rect.width, rect.height);
}

void CHomePageDialog::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const QRect client = rect();
    const HomePageLayout layout =
        HomePageLayout::Compute(client.left(), client.top(), client.right() + 1);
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
