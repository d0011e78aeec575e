/*
 * Presents a newer version and turns the user's choice into the dialog's result code. The caller
 * makes the window, hands over the reply with SetReply and then shows it; the texts are copied
 * from the reply in showEvent, not when it is handed over. The decline button and the title bar's
 * close button end with the same code, so a caller can't tell them apart.
 */
#include "tavrinel/ui/CVersionDlg.h"

#include <QLabel>
#include <QPlainTextEdit>

#include "shared/kit/ButtonStyles.h"
#include "shared/kit/CButtonST.h"
#include "tavrinel/core/login/UpgradeHandOver.h"

namespace tavrinel::ui {

namespace {

using namespace version_control;
constexpr int kStringUpgrade = 120;
constexpr int kStringDecline = 121;

kit::CButtonST* MakeButton(QWidget* parent, int id, const QString& text, const QRect& place) {
    auto* button = new kit::CButtonST(parent);
    button->setObjectName(QString::number(id));
    button->setText(text);
    kit::StyleDialogButton(*button);
    button->setGeometry(place);
    return button;
}

}  // namespace

CVersionDlg::CVersionDlg(const WindowServices& services, QWidget* parent)
    : kit::CCustomUIDlg(kTemplate, parent), m_services(services) {
    SetShadow(true);
    SetTitleButtonIds({0, 0, kClose});
    setFixedSize(420, 300);

    m_headline = new QLabel(this);
    m_headline->setObjectName(QString::number(kHeadline));
    m_headline->setGeometry(20, 36, 380, 24);
    m_headline->setAttribute(Qt::WA_TranslucentBackground);
    QFont headlineFont = m_headline->font();
    headlineFont.setPixelSize(15);
    headlineFont.setBold(true);
    m_headline->setFont(headlineFont);

    m_description = new QPlainTextEdit(this);
    m_description->setObjectName(QString::number(kDescription));
    m_description->setReadOnly(true);
    m_description->setGeometry(20, 70, 380, 160);
    m_description->setStyleSheet(
        "QPlainTextEdit { background: transparent; border: 1px solid rgb(180,196,214); }");

    kit::CButtonST* upgrade =
        MakeButton(this, kVersionUpgrade, services.Text(kStringUpgrade), QRect(90, 248, 110, 32));
    kit::CButtonST* decline =
        MakeButton(this, kVersionDecline, services.Text(kStringDecline), QRect(220, 248, 110, 32));
    connect(upgrade, &QAbstractButton::clicked, this, [this] { done(kVersionUpgrade); });
    connect(decline, &QAbstractButton::clicked, this, [this] { done(kVersionDecline); });
    AttachControls();
    connect(TitleButton(kClose), &QAbstractButton::clicked, this,
            [this] { done(kVersionDecline); });
}

// Stores the pointer and touches no control. A reply set while the window is already visible
// therefore appears at the next show event.
void CVersionDlg::SetReply(const CVersionResponseData* reply) {
    m_reply = reply;
}

void CVersionDlg::showEvent(QShowEvent* event) {
    kit::CCustomUIDlg::showEvent(event);
    // Without a reply the window still opens, with both texts left as they were, which is empty on
    // a first showing.
    if (!m_reply) return;
    m_headline->setText(
        QString::fromStdString(VersionHeadline(m_services.languageCode, m_reply->version)));
    // Set as plain text, so markup inside the description appears literally instead of being
    // rendered.
    m_description->setPlainText(QString::fromStdString(m_reply->description));
}

}  // namespace tavrinel::ui
