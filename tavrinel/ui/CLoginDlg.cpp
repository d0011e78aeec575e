/*
 * Builds the login window, places its controls in one of two layouts and hands what the user does
 * to m_controller. Data goes in through Fill() and comes back as a LoginForm snapshot from
 * CurrentForm(). The controller receives this window as its view; FocusControl, SetLoginRunning,
 * CloseWith and RunVersionWindow act on the window for it. Controls are found again by their
 * numeric id, stored as the object name, so they must be created before they are placed or filled.
 * RunModal() is the entry: it may log in without showing anything, and otherwise runs the dialog.
 */
#include "tavrinel/ui/CLoginDlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QRadioButton>
#include <algorithm>

#include "shared/kit/CButtonST.h"
#include "shared/kit/CHyperLink.h"
#include "shared/kit/CStaticEx.h"
#include "tavrinel/ui/CVersionDlg.h"

namespace tavrinel::ui {

namespace {

using namespace login_control;

constexpr int kStringUserName = 110;
constexpr int kStringPassword = 111;
// First of three consecutive texts: the account types use 112, 113 and 114.
constexpr int kStringAccountType1 = 112;
constexpr int kStringSavePassword = 115;
constexpr int kStringAutoLogin = 116;
constexpr int kStringRegister = 118;
constexpr int kStringRetrievePassword = 119;
constexpr int kStringLogIn = 330;  // the log-in button's text, beside its icon
constexpr int kStringOperatorCaption = 308;
// First of three consecutive texts, 309 to 311, in the order of the list's indexes 0 to 2.
constexpr int kStringOperator0 = 309;
constexpr int kIconLogIn = 200;

const QColor kButtonIn(30, 60, 96);
const QColor kButtonOut(40, 81, 129);
const QColor kLinkColour(87, 178, 242);

// The id becomes the object name, so 12 is stored as "12" and findChild can fetch the control
// without a member for it. Returning the same pointer lets creation and naming stand in one
// expression.
template <typename Widget>
Widget* Named(Widget* widget, int id) {
    widget->setObjectName(QString::number(id));
    return widget;
}

}  // namespace

CLoginDlg::CLoginDlg(const WindowServices& services, const LoginWindowParts& parts,
                     CSystemConfig& config, SessionValues& session, QWidget* parent)
    : kit::CCustomUIDlg(kTemplate, parent),
      m_services(services),
      m_config(config),
      m_background(this),
      m_controller(LoginServices{parts.cloud, parts.log, services.messageBox, m_background,
                                 parts.upgrade, services.languageCode, parts.running},
                   config, session, *this) {
    SetShadow(true);
    SetTitleButtonIds({0, 0, kClose});
    const QString pictureName =
        services.languageCode == kLanguageEnglish ? "login_bg_en.png" : "login_bg_cn.png";
    m_picture.load(services.programDirectory + pictureName);
    MakeControls();
    AttachControls();
    connect(TitleButton(kClose), &QAbstractButton::clicked, this,
            [this] { m_controller.OnClose(); });
    // The same test chooses the layout here and the drawing in PaintBackground, so the two stay
    // matched.
    if (HasBackgroundPicture()) {
        PlaceOnPicture();
    } else {
        PlacePlain();
    }
    // The opening form is written after the controls exist, since Fill uses their pointers
    // directly.
    Fill(m_controller.OpeningForm());
    // The timer is just prepared here; RunModal starts it, and it fires once per start.
    m_versionTimer.setSingleShot(true);
    connect(&m_versionTimer, &QTimer::timeout, this, [this] { m_controller.OnVersionTimer(); });
}

void CLoginDlg::MakeControls() {
    const WindowServices& s = m_services;
    Named(new kit::CStaticEx(s.Text(kStringUserName), this), kUserNameCaption);
    Named(new kit::CStaticEx(s.Text(kStringPassword), this), kPasswordCaption);
    m_userName = Named(new QLineEdit(this), kUserName);
    m_userName->setMaxLength(kUserNameLimit);
    m_password = Named(new QLineEdit(this), kPassword);
    m_password->setMaxLength(kPasswordLimit);
    m_password->setEchoMode(QLineEdit::Password);
    for (int i = 0; i < 3; ++i) {
        m_accountTypes[i] =
            Named(new QRadioButton(s.Text(kStringAccountType1 + i), this), kAccountType1 + i);
    }
    m_savePassword = Named(new QCheckBox(s.Text(kStringSavePassword), this), kSavePassword);
    m_autoLogin = Named(new QCheckBox(s.Text(kStringAutoLogin), this), kAutoLogin);
    Named(new kit::CStaticEx(s.Text(kStringOperatorCaption), this), kOperatorCaption);
    m_operators = Named(new QComboBox(this), kOperatorList);
    for (int i = 0; i < 3; ++i) m_operators->addItem(s.Text(kStringOperator0 + i));

    auto* login = Named(new kit::CButtonST(this), kLogin);
    login->SetColor(kit::CButtonST::BackgroundIn, kButtonIn);
    login->SetColor(kit::CButtonST::BackgroundOut, kButtonOut);
    login->SetColor(kit::CButtonST::BackgroundFocus, kButtonOut);
    login->SetColor(kit::CButtonST::ForegroundIn, Qt::white);
    // The pointer-away text colour RGB(30,60,96) would vanish on RGB(40,81,129): white too.
    login->SetColor(kit::CButtonST::ForegroundOut, Qt::white);
    login->SetColor(kit::CButtonST::ForegroundFocus, Qt::white);
    const QIcon icon = s.Icon(kIconLogIn);
    login->SetIcon(icon, icon);
    login->setText(s.Text(kStringLogIn));
    QFont font = login->font();
    font.setPixelSize(15);
    font.setBold(true);
    login->setFont(font);
    // The form is read at the moment of the click, so the controller gets the values then on
    // screen.
    connect(login, &QAbstractButton::clicked, this,
            [this] { m_controller.OnLogin(CurrentForm()); });
    m_loginButton = login;

    // The addresses are copied into the links below, so a later change of the configuration does
    // not reach a window already built.
    const std::pair<int, const std::string*> links[] = {
        {kRegister, &m_config.RegisterURL}, {kRetrievePassword, &m_config.RetrievalPWDURL}};
    for (const auto& [id, url] : links) {
        auto* link = Named(new kit::CHyperLink(s.linkOpener, s.messageBox, this), id);
        link->setText(s.Text(id == kRegister ? kStringRegister : kStringRetrievePassword));
        link->SetURL(QString::fromStdString(*url));
        link->SetLinkColour(kLinkColour);
        link->SetAutoSize(true);
    }
}

void CLoginDlg::PlacePlain() {
    setFixedSize(420, 330);
    const std::pair<int, QRect> places[] = {
        {kUserNameCaption, {30, 50, 95, 24}}, {kUserName, {130, 50, 260, 24}},
        {kPasswordCaption, {30, 88, 95, 24}}, {kPassword, {130, 88, 260, 24}},
        {kAccountType1, {30, 126, 120, 22}},  {kAccountType2, {150, 126, 130, 22}},
        {kAccountType3, {285, 126, 110, 22}}, {kOperatorCaption, {30, 160, 180, 24}},
        {kOperatorList, {215, 160, 175, 24}}, {kSavePassword, {30, 196, 180, 24}},
        {kAutoLogin, {215, 196, 180, 24}},    {kLogin, {30, 236, 360, 34}},
        {kRegister, {30, 286, 170, 20}},      {kRetrievePassword, {220, 286, 170, 20}},
    };
    // The lookup result is used without a test: an id listed in the table must have been created
    // by MakeControls.
    for (const auto& [id, rect] : places)
        findChild<QWidget*>(QString::number(id))->setGeometry(rect);
    for (int id : {kRegister, kRetrievePassword}) {
        auto* link = findChild<kit::CHyperLink*>(QString::number(id));
        link->SetBackgroundColour(Qt::white);
        link->AdjustToFit();
    }
}

void CLoginDlg::PlaceOnPicture() {
    // The window loses kPictureCut pixels on each side, matching the negative offset in
    // PaintBackground. With a cut of 5, a picture 610 wide would give a window 600 wide. The
    // rectangles below are therefore window coordinates, not picture coordinates.
    setFixedSize(m_picture.width() - 2 * kPictureCut, m_picture.height() - 2 * kPictureCut);
    const std::pair<int, QRect> places[] = {
        {kUserName, {305, 176, 195, 20}},    {kPassword, {305, 226, 195, 19}},
        {kAccountType1, {285, 246, 75, 20}}, {kAccountType2, {365, 246, 85, 20}},
        {kAccountType3, {445, 246, 95, 20}}, {kOperatorCaption, {285, 266, 145, 25}},
        {kOperatorList, {435, 266, 75, 25}}, {kSavePassword, {310, 296, 100, 25}},
        {kAutoLogin, {430, 296, 130, 25}},   {kLogin, {245, 346, 305, 30}},
        {kRegister, {210, 415, 200, 20}},    {kRetrievePassword, {359, 415, 217, 20}},
    };
    for (const auto& [id, rect] : places)
        findChild<QWidget*>(QString::number(id))->setGeometry(rect);
    // A text longer than its stated width (English) widens its control rather than being cut.
    for (QWidget* control :
         {static_cast<QWidget*>(m_savePassword), static_cast<QWidget*>(m_autoLogin),
          static_cast<QWidget*>(m_operators)}) {
        // The left edge and the height stay fixed: a box 100 wide whose text needs 128 grows to
        // 128 on the right.
        control->resize(std::max(control->width(), control->sizeHint().width()), control->height());
    }
    // Hidden controls keep their state. The account type set by Fill stays checked in its hidden
    // button, and CurrentForm still reports it.
    for (int id : {kUserNameCaption, kPasswordCaption, kAccountType1, kAccountType2, kAccountType3,
                   kRegister, kRetrievePassword}) {
        findChild<QWidget*>(QString::number(id))->hide();
    }
    for (QWidget* box :
         {static_cast<QWidget*>(m_savePassword), static_cast<QWidget*>(m_autoLogin)}) {
        box->setAttribute(Qt::WA_TranslucentBackground);
        box->show();
    }
}

void CLoginDlg::Fill(const LoginForm& form) {
    m_userName->setText(QString::fromStdString(form.userName));
    m_password->setText(QString::fromStdString(form.password));
    // Types count from 1 and the array from 0, so type 3 checks element 2. A value outside 1 to 3
    // leaves the buttons as they are.
    if (form.accountType >= 1 && form.accountType <= 3) {
        m_accountTypes[form.accountType - 1]->setChecked(true);
    }
    m_operators->setCurrentIndex(form.operatorIndex);
    m_savePassword->setChecked(form.savePassword);
    m_autoLogin->setChecked(form.autoLogin);
}

LoginForm CLoginDlg::CurrentForm() const {
    LoginForm form;
    form.userName = m_userName->text().toStdString();
    form.password = m_password->text().toStdString();
    // Radio buttons under one parent exclude each other, so at most one sets the type. With none
    // checked, the form keeps its default.
    for (int i = 0; i < 3; ++i) {
        if (m_accountTypes[i]->isChecked()) form.accountType = i + 1;
    }
    form.operatorIndex = m_operators->currentIndex();
    form.savePassword = m_savePassword->isChecked();
    form.autoLogin = m_autoLogin->isChecked();
    return form;
}

// With automatic login checked, the login is tried before the window appears. If it closes the
// dialog, the controller's result is returned and exec() is never reached; otherwise the window
// opens normally for the user.
int CLoginDlg::RunModal() {
    if (m_autoLogin->isChecked()) {
        m_controller.OnLogin(CurrentForm());
        // Nothing is shown yet, so waiting here freezes no window.
        QEventLoop wait;
        // WaitForMoreEvents sleeps until something arrives instead of spinning. Both conditions
        // are tested after each wake-up, because either the end of the login or a close has to end
        // the wait.
        while (m_controller.loginRunning() && !m_controller.closed()) {
            wait.processEvents(QEventLoop::WaitForMoreEvents);
        }
        if (m_controller.closed()) return m_controller.result();
    }
    // The delay starts after the automatic attempt, so time spent there does not count towards it.
    m_versionTimer.start(kVersionCheckDelayMs);
    return exec();
}

void CLoginDlg::PaintBackground(QPainter& painter) {
    if (!HasBackgroundPicture()) {
        painter.fillRect(rect(), Qt::white);
        return;
    }
    painter.drawPixmap(-kPictureCut, -kPictureCut, m_picture);
}

void CLoginDlg::keyPressEvent(QKeyEvent* event) {
    // The event is accepted and not passed to the base class, whose Escape handling could close
    // the dialog without the controller.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        m_controller.OnClose();
        return;
    }
    kit::CCustomUIDlg::keyPressEvent(event);
}

// Qt also calls this when the window is closed by the system. The base version is not called, so
// the controller decides, and the dialog ends when CloseWith is called.
void CLoginDlg::reject() {
    m_controller.OnClose();
}

void CLoginDlg::FocusControl(int controlId) {
    // An id without a control is ignored.
    if (auto* control = findChild<QWidget*>(QString::number(controlId))) control->setFocus();
}

void CLoginDlg::SetLoginRunning(bool running) {
    // A disabled button sends no clicks, so OnLogin cannot be started from it a second time while
    // a login runs.
    m_loginButton->setEnabled(!running);
}

void CLoginDlg::CloseWith(int result) {
    // Stopping the timer first keeps a pending version check from firing after the dialog has
    // ended. done() is used because reject() would lead back to the controller.
    m_versionTimer.stop();
    done(result);
}

int CLoginDlg::RunVersionWindow(const CVersionResponseData& reply) {
    CVersionDlg version(m_services, this);
    // The version window gets the address of the reply, which stays valid because exec() returns
    // before this call does.
    version.SetReply(&reply);
    return version.exec();
}

}  // namespace tavrinel::ui
