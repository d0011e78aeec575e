/*
 * Asks for a name and a password and closes as accepted when CheckManagerGate agrees with both.
 * The constructor lays out the numbered controls and wires the confirm button to OnConfirm and the
 * title bar's close button to reject. OnConfirm hands the two texts and a copy of the settings to
 * the check. A refusal leaves the window open with the focus on the field to correct, so the user
 * can try again without opening it anew.
 */
#include "tavrinel/ui/CManagerControlDlg.h"

#include <QLineEdit>

#include "shared/kit/ButtonStyles.h"
#include "shared/kit/CButtonST.h"
#include "shared/kit/CStaticEx.h"
#include "tavrinel/ui/logic/ManagerGate.h"

namespace tavrinel::ui {

namespace {

kit::CStaticEx* MakeLabel(QWidget* parent, int id, const QString& text, const QRect& place) {
    auto* label = new kit::CStaticEx(text, parent);
    label->setObjectName(QString::number(id));
    label->setGeometry(place);
    return label;
}

QLineEdit* MakeEdit(QWidget* parent, int id, const QRect& place) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QString::number(id));
    edit->setGeometry(place);
    return edit;
}

}  // namespace

CManagerControlDlg::CManagerControlDlg(const WindowServices& services,
                                       const SystemConfigHolder& settings, QWidget* parent)
    : kit::CCustomUIDlg(kTemplate, parent), m_services(services), m_settings(settings) {
    using namespace gate_control;
    SetShadow(true);
    SetTitleButtonIds({0, 0, kClose});
    setFixedSize(340, 210);

    kit::CStaticEx* heading =
        MakeLabel(this, kHeading, services.Text(gate_string::kHeading), QRect(20, 8, 250, 26));
    QFont headingFont = heading->font();
    headingFont.setPixelSize(15);
    headingFont.setBold(true);
    heading->setFont(headingFont);
    MakeLabel(this, kNameCaption, services.Text(gate_string::kName), QRect(20, 60, 100, 24));
    MakeLabel(this, kPasswordCaption, services.Text(gate_string::kPassword),
              QRect(20, 100, 100, 24));
    m_name = MakeEdit(this, kName, QRect(125, 60, 190, 24));
    m_password = MakeEdit(this, kPassword, QRect(125, 100, 190, 24));
    m_password->setEchoMode(QLineEdit::Password);

    auto* confirm = new kit::CButtonST(this);
    confirm->setObjectName(QString::number(kConfirm));
    confirm->setText(services.Text(gate_string::kConfirm));
    kit::StyleDialogButton(*confirm);
    confirm->setGeometry(115, 150, 110, 32);
    connect(confirm, &QAbstractButton::clicked, this, [this] { OnConfirm(); });
    AttachControls();
    connect(TitleButton(kClose), &QAbstractButton::clicked, this, [this] { reject(); });
}

void CManagerControlDlg::OnConfirm() {
    const GateDecision decision = CheckManagerGate(
        m_name->text().toStdString(), m_password->text().toStdString(), m_settings.Copy());
    // Returning here matters: the lines below deal with a refusal and would move the focus in a
    // window that has just been closed.
    if (decision.accepted) {
        accept();
        return;
    }
    // A refusal can come without a message, marked by id 0. No box is shown then and the moved
    // focus is the sole sign of it.
    if (decision.messageId != 0) {
        m_services.messageBox.Show(m_services.resources.LoadString(decision.messageId),
                                   m_services.resources.LoadString(gate_string::kCaption),
                                   MessageBoxIcon::Information, MessageBoxButtons::Ok);
    }
    // The password edit is the fallback: a decision that names some other control, or none, also
    // puts the focus there.
    QWidget* target = decision.focusControl == gate_control::kName ? m_name : m_password;
    target->setFocus();
}

}  // namespace tavrinel::ui
