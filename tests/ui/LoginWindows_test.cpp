// The login, version and administrator gate windows on the offscreen platform, driven through
// QTest against the cloud emulator on loopback.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTest>
#include <QThreadPool>
#include <QTimer>
#include <filesystem>
#include <functional>

#include "core/login/LoginFixture.h"
#include "shared/kit/CButtonST.h"
#include "shared/kit/LinkOpener.h"
#include "shared/kit/QtPlatform.h"
#include "support/ScriptedFilePicker.h"
#include "tavrinel/core/Globals.h"
#include "tavrinel/core/login/UpgradeHandOver.h"
#include "tavrinel/platform/linux/LinuxPlatform.h"
#include "tavrinel/ui/CLoginDlg.h"
#include "tavrinel/ui/CManagerControlDlg.h"
#include "tavrinel/ui/CVersionDlg.h"
#include "tavrinel/ui/logic/ManagerGate.h"

namespace tavrinel::testing {
namespace {

using namespace login_control;

// Opens real dialogs, acts on them as a user would, and checks what they leave behind: the dialog
// result, recorded boxes, process starts and emulator requests. A test first sets up config,
// pictures and emulator faults on a WindowFixture, then builds the window from them. Widgets are
// reached by their control number, which is also their Qt object name. RunModal blocks until the
// window ends, so whatever must happen inside it is queued with WhenReady before the call.
// Background work uses the global thread pool, which the fixture drains before its members go
// away.
template <typename Widget = QWidget>
Widget* Control(QWidget& window, int id) {
    auto* control = window.findChild<Widget*>(QString::number(id));
    // This has to be EXPECT, since the ASSERT macros return nothing and do not compile in a
    // function with a return value. A missing control is logged with its number and the null
    // pointer still goes back to the caller.
    EXPECT_NE(control, nullptr) << id;
    return control;
}

// Runs `step` on the event loop as soon as `ready` holds; checked every few milliseconds.
void WhenReady(std::function<bool()> ready, std::function<void()> step) {
    // The timer has no parent and frees itself only once `ready` has held. Variables that the two
    // functions capture by reference must therefore live until the step has run.
    auto* timer = new QTimer();
    QObject::connect(timer, &QTimer::timeout, timer, [timer, ready, step] {
        if (!ready()) return;
        // Stopped before the step runs: the step may spin a nested event loop, where a timer still
        // running would start the step a second time.
        timer->stop();
        // The deletion is only queued, so the lambda and the functions it holds stay alive while
        // the step below runs.
        timer->deleteLater();
        step();
    });
    timer->start(5);
}

// The settings and the emulator of LoginFixture, plus what a window needs.
class WindowFixture : public LoginFixture {
public:
    // Any code other than English loads the Chinese texts. The `adjust` function goes to
    // LoginFixture, so the emulator options can be changed before this class's own members are
    // built.
    explicit WindowFixture(int languageCode = kLanguageEnglish,
                           const std::function<void(cloudsim::Options&)>& adjust = {})
        : LoginFixture(adjust),
          resources(FileLanguageResourceLoader(TAVRINEL_SOURCE_DIR "/resources/")
                        .Load(languageCode == kLanguageEnglish ? "EnglishRes" : "ChineseRes")),
          opener(processes, "/nonexistent/xdg-open"),
          services{*resources,
                   languageCode,
                   box,
                   picker,
                   dispatcher,
                   opener,
                   QString::fromStdString(programDir)},
          handOver(processes, this->services_control(), programDir + "Quillsen", programDir,
                   languageCode) {}
    // The body runs before the members and the base are destroyed, so a job still on the pool
    // finishes while the objects it may use exist.
    ~WindowFixture() { QThreadPool::globalInstance()->waitForDone(); }

    // The member `services` of this class hides the one of LoginFixture. This accessor names the
    // base explicitly to reach the service control.
    ServiceControl& services_control() { return LoginFixture::services; }

    std::unique_ptr<ui::CLoginDlg> MakeWindow() {
        return std::make_unique<ui::CLoginDlg>(
            services, ui::LoginWindowParts{*context, log, handOver, ProgramVersion{6, 0, 0, 0}},
            config, session);
    }
    // Must come before MakeWindow, because the picture is expected to be known as soon as the
    // window is built. copy_file throws when the target exists, so one call per fixture is the
    // limit.
    void UseBackgroundPicture() {
        std::filesystem::copy_file(TAVRINEL_SOURCE_DIR "/resources/login_bg_en.png",
                                   programDir + "login_bg_en.png");
    }
    void StoreAutomaticLogin() {
        config.userName = "alice";
        config.saveUserPassword("secret");
        config.setAutoLogin(true);
    }

    // Members are initialised in the order of declaration, not of the constructor's list.
    // `services` dereferences `resources` and takes the picker, dispatcher and opener, so these
    // have to stay above it.
    std::unique_ptr<LanguageResources> resources;
    ScriptedFilePicker picker;
    kit::QtUiDispatcher dispatcher;
    kit::LinkOpener opener;
    ui::WindowServices services;
    UpgradeHandOver handOver;
};

TEST(CLoginDlg, Automatic_login_closes_with_1_unseen_and_asks_for_no_version) {
    WindowFixture f;
    f.StoreAutomaticLogin();
    auto window = f.MakeWindow();
    EXPECT_EQ(window->RunModal(), kLoginAccepted);
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(f.session.loggedIn);
    // Gives anything still queued a chance to run, so that the empty list of version requests
    // below is not merely a matter of checking too early.
    QCoreApplication::processEvents();
    EXPECT_TRUE(f.sim->Requests("version").empty());
    EXPECT_EQ(f.sim->Requests("checkToken").size(), 1u);
}

TEST(CLoginDlg, A_failed_automatic_login_shows_its_box_then_the_window) {
    WindowFixture f(kLanguageChinese);
    f.StoreAutomaticLogin();
    // Only the login request fails; the status 503 has to turn up in the text of the box below.
    f.sim->SetFault("webLogin", StatusFault(503));
    auto window = f.MakeWindow();
    // Queued before RunModal, which would otherwise never return: after the failed login the
    // window stays open until something ends it. Rejecting it gives the cancelled result.
    WhenReady([&] { return window->isVisible(); }, [&] { window->reject(); });
    EXPECT_EQ(window->RunModal(), kLoginCancelled);
    // ASSERT ends the test here when the count is wrong, so the lines below never index an empty
    // list.
    ASSERT_EQ(f.box.shown.size(), 1u);
    EXPECT_EQ(f.box.shown[0].text, "注册服务器Http返回响应：503，请联系服务商!");
    EXPECT_EQ(f.box.shown[0].caption, "登录失败");
}

TEST(CLoginDlg, Opens_with_the_stored_choices_and_limits_its_edits) {
    WindowFixture f;
    f.config.userName = "bob";
    f.config.userNameType = 2;
    // The stored operator counts from 1 and the list from 0, so 3 is expected at index 2.
    f.config.UploadOperatorType = 3;
    auto window = f.MakeWindow();
    EXPECT_EQ(Control<QLineEdit>(*window, kUserName)->text(), "bob");
    EXPECT_EQ(Control<QLineEdit>(*window, kUserName)->maxLength(), 32);
    EXPECT_EQ(Control<QLineEdit>(*window, kPassword)->maxLength(), 16);
    EXPECT_EQ(Control<QLineEdit>(*window, kPassword)->echoMode(), QLineEdit::Password);
    EXPECT_EQ(Control<QLineEdit>(*window, kPassword)->text(), "");
    EXPECT_TRUE(Control<QRadioButton>(*window, kAccountType2)->isChecked());
    EXPECT_EQ(Control<QComboBox>(*window, kOperatorList)->currentIndex(), 2);
    EXPECT_FALSE(Control<QCheckBox>(*window, kSavePassword)->isChecked());
    // No picture was copied for this fixture, so the window takes its plain layout, in which the
    // captions and account types are visible.
    EXPECT_FALSE(window->HasBackgroundPicture());
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    EXPECT_TRUE(Control(*window, login_control::kUserNameCaption)->isVisible());
    EXPECT_TRUE(Control(*window, kAccountType1)->isVisible());
    // Typing over the limits keeps the first 32 and 16 characters, Chinese ones too.
    auto* user = Control<QLineEdit>(*window, kUserName);
    user->clear();
    for (int i = 0; i < 40; ++i) {
        // The character has no key code of its own, so the event carries it as text with an
        // unknown key. Forty events go in and 32 characters remain, counted as characters and not
        // as bytes.
        QTest::sendKeyEvent(QTest::Click, user, Qt::Key_unknown, QString(QChar(u'张')),
                            Qt::NoModifier);
    }
    EXPECT_EQ(user->text(), QString(32, QChar(u'张')));
    // The text has 23 characters; the first 16 end with the hyphen after "password", and the
    // remaining "over-16" is dropped.
    QTest::keyClicks(Control<QLineEdit>(*window, kPassword), "it's-a-password-over-16");
    EXPECT_EQ(Control<QLineEdit>(*window, kPassword)->text(), "it's-a-password-");
}

TEST(CLoginDlg, With_its_picture_the_window_takes_the_fixed_layout) {
    WindowFixture f;
    f.UseBackgroundPicture();
    auto window = f.MakeWindow();
    ASSERT_TRUE(window->HasBackgroundPicture());
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    const QImage picture(QString::fromStdString(f.programDir) + "login_bg_en.png");
    // The picture loses 20 pixels in both directions: 10 at the left and top through the drawing
    // offset, and the other 10 at the right and bottom.
    EXPECT_EQ(window->size(), picture.size() - QSize(20, 20));
    EXPECT_EQ(Control(*window, kUserName)->geometry(), QRect(305, 176, 195, 20));
    EXPECT_EQ(Control(*window, kLogin)->geometry(), QRect(245, 346, 305, 30));
    // The button hangs on the right edge: starting 30 pixels before it and being 27 wide, it
    // leaves 3 pixels free, the same as above it.
    EXPECT_EQ(Control(*window, kClose)->geometry(), QRect(window->width() - 30, 3, 27, 27));
    for (int hidden :
         {login_control::kUserNameCaption, login_control::kPasswordCaption,
          login_control::kAccountType1, login_control::kAccountType2, login_control::kAccountType3,
          login_control::kRegister, login_control::kRetrievePassword}) {
        EXPECT_FALSE(Control(*window, hidden)->isVisible()) << hidden;
    }
    for (int shown : {kSavePassword, kAutoLogin, kOperatorCaption, kOperatorList}) {
        EXPECT_TRUE(Control(*window, shown)->isVisible()) << shown;
    }
    // The picture is drawn 10 pixels up and left: its pixel (10, 10) is the window's (0, 0).
    const QImage shown = window->grab().toImage();
    // Window pixel (5, 5) plus the offset of 10 gives picture pixel (15, 15). A window that drew
    // the picture without the offset would show pixel (5, 5) of it here.
    EXPECT_EQ(shown.pixelColor(5, 5), picture.pixelColor(15, 15));
}

TEST(CLoginDlg, Validation_focuses_the_control_and_sends_nothing) {
    WindowFixture f;
    auto window = f.MakeWindow();
    window->show();
    // Waits for the active window and not just the exposed one, because QApplication::focusWidget
    // reports a widget only while its window is active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    auto* user = Control<QLineEdit>(*window, kUserName);
    auto* password = Control<QLineEdit>(*window, kPassword);
    // Three blanks count as no name: the edit is not empty, yet the login has to stop at it.
    QTest::keyClicks(user, "   ");
    QTest::keyClicks(password, "secret");
    Control<QRadioButton>(*window, kAccountType1)->setChecked(true);
    Control<QCheckBox>(*window, kSavePassword)->setChecked(true);
    // Moves the focus away from the name, so that finding it there after the click proves the
    // validation put it back.
    password->setFocus();
    QTest::mouseClick(Control(*window, kLogin), Qt::LeftButton);
    EXPECT_EQ(QApplication::focusWidget(), user);
    EXPECT_TRUE(f.box.shown.empty());

    user->setText("alice");
    // The name is valid now, and the next rule applies: saving the password is ticked while
    // automatic login is not. This one shows a box as well as moving the focus.
    QTest::mouseClick(Control(*window, kLogin), Qt::LeftButton);
    ASSERT_EQ(f.box.shown.size(), 1u);
    EXPECT_EQ(f.box.shown[0].text, "Please check the automatic login!");
    EXPECT_EQ(QApplication::focusWidget(), Control(*window, kAutoLogin));
    EXPECT_TRUE(f.sim->Requests().empty());
    // Enter does not end the window; Escape closes it with 2.
    QTest::keyClick(window.get(), Qt::Key_Return);
    EXPECT_TRUE(window->isVisible());
    QTest::keyClick(window.get(), Qt::Key_Escape);
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(window->result(), kLoginCancelled);
}

TEST(CLoginDlg, Stays_responsive_during_a_slow_login_and_a_close_then_writes_nothing) {
    WindowFixture f;
    cloudsim::Fault slow;
    // The reply is held back for 600 ms so that the second click, the typing and the close below
    // can happen while the request is still open.
    slow.delayMs = 600;
    f.sim->SetFault("webLogin", slow);
    auto window = f.MakeWindow();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    window->findChild<QLineEdit*>("1217")->setText("alice");
    // 1218 is the number behind kPassword, as the check for "secretx" through that constant shows
    // further down.
    window->findChild<QLineEdit*>("1218")->setText("secret");
    Control<QCheckBox>(*window, kSavePassword)->setChecked(true);
    Control<QCheckBox>(*window, kAutoLogin)->setChecked(true);
    // Taken after both boxes are ticked and before the login starts, so an equal set at the end
    // shows that neither the name nor the password was stored.
    const std::set<std::string> before = f.ConfigLines();

    QTest::mouseClick(Control(*window, kLogin), Qt::LeftButton);
    EXPECT_FALSE(Control(*window, kLogin)->isEnabled());
    QTest::mouseClick(Control(*window, kLogin), Qt::LeftButton);  // disabled: sends nothing
    // The window thread is free: typing reaches the edit while the request waits.
    QTest::keyClicks(Control<QLineEdit>(*window, kPassword), "x");
    EXPECT_EQ(Control<QLineEdit>(*window, kPassword)->text(), "secretx");
    QTest::mouseClick(Control(*window, kClose), Qt::LeftButton);
    EXPECT_EQ(window->result(), kLoginCancelled);
    EXPECT_FALSE(window->isVisible());

    // The order matters: first the worker finishes, then the event loop delivers whatever it
    // queued for the window. The other way round, a late answer could arrive after the checks and
    // go unnoticed.
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    // Exactly one request shows both that the first click did reach the emulator and that the
    // click on the disabled button sent nothing.
    EXPECT_EQ(f.sim->Requests("webLogin").size(), 1u);
    EXPECT_FALSE(f.session.loggedIn);
    EXPECT_TRUE(f.box.shown.empty());
    EXPECT_EQ(f.ConfigLines(), before);
}

std::string NewerVersionReply(int updateFlag) {
    return R"({"result":"0000","msg":"ok","versionInfo":{"version":"6.1.0.0","versionDesc":"",)"
           R"("url":"http://dl.example/pkg.tgz","terminalType":"5","versionType":"4",)"
           R"("updateFlag":)" +
           std::to_string(updateFlag) + "}}";
}

TEST(CLoginDlg, The_version_check_offers_the_newer_version_and_upgrading_ends_with_1200) {
    WindowFixture f;
    f.sim->SetFault("version", BodyFault(NewerVersionReply(0)));
    f.processes.running = {"Srv_SCP_DicomFile"};
    // The qualified name is needed because plain `services` is the window's bundle here. The
    // service starts out both running and installed, and the upgrade is expected to remove it.
    f.LoginFixture::services.installed = {"Srv_SCP_DicomFile"};
    auto window = f.MakeWindow();
    QString headline;
    // A starting value that differs from the expected empty text, so the check below also proves
    // that the description was really read.
    QString description = "not read";
    WhenReady(
        [] {
            // The version window opens on top of the login window, so it is recognised as the
            // active modal widget with the object name 510.
            QWidget* modal = QApplication::activeModalWidget();
            return modal && modal->objectName() == "510" && modal->isVisible();
        },
        [&] {
            QWidget* version = QApplication::activeModalWidget();
            // The texts are copied while the version window is open; the checks run only after
            // RunModal has returned.
            headline = version->findChild<QLabel*>("1197")->text();
            description = version->findChild<QPlainTextEdit*>("1198")->toPlainText();
            QTest::keyClick(version, Qt::Key_Escape);  // does nothing
            QTest::mouseClick(version->findChild<QWidget*>("1199"), Qt::LeftButton);
        });
    EXPECT_EQ(window->RunModal(), kLoginUpgrade);
    EXPECT_EQ(headline, "There's a new version: 6.1.0.0");
    EXPECT_EQ(description, "");
    EXPECT_EQ(f.sim->Requests("version").size(), 1u);
    EXPECT_TRUE(f.LoginFixture::services.installed.empty());
    ASSERT_EQ(f.processes.starts.size(), 1u);
    // The address from the reply stands between "-url" and "-i" without blanks, so all of it
    // belongs to the third argument.
    EXPECT_EQ(f.processes.starts[0].arguments,
              (std::vector<std::string>{"-p", "Upgrade", "Now...-urlhttp://dl.example/pkg.tgz-i"}));
    EXPECT_TRUE(f.sim->Requests("webLogin").empty());
}

TEST(CLoginDlg, Declining_a_required_version_ends_with_1200_and_an_optional_one_stays) {
    // With flag 1 the version is required and declining ends the login window; with 0 it is
    // optional and the login window goes on.
    for (const int updateFlag : {1, 0}) {
        SCOPED_TRACE(updateFlag);
        WindowFixture f;
        f.sim->SetFault("version", BodyFault(NewerVersionReply(updateFlag)));
        auto window = f.MakeWindow();
        bool declined = false;
        WhenReady(
            [] {
                QWidget* modal = QApplication::activeModalWidget();
                return modal && modal->objectName() == "510" && modal->isVisible();
            },
            [&] {
                declined = true;
                QWidget* version = QApplication::activeModalWidget();
                QTest::mouseClick(version->findChild<QWidget*>("1196"), Qt::LeftButton);
                // An optional version leaves the login window open: close it.
                if (updateFlag == 0) {
                    // Waits until the login window is the active modal widget again, which means
                    // the version window above it has gone. Only then is the login window itself
                    // closed.
                    WhenReady([&] { return QApplication::activeModalWidget() == window.get(); },
                              [&] { window->reject(); });
                }
            });
        EXPECT_EQ(window->RunModal(), updateFlag == 0 ? kLoginCancelled : kLoginUpgrade);
        EXPECT_TRUE(declined);
        // Declining a required version gives the same result as upgrading, so only the empty list
        // of starts tells the two apart.
        EXPECT_TRUE(f.processes.starts.empty());
    }
}

TEST(CVersionDlg, Chinese_headline_and_the_buttons_results) {
    WindowFixture f(kLanguageChinese);
    CVersionResponseData reply;
    reply.version = "6.2.1.0";
    reply.description = "修复若干问题";
    // The button numbers double as dialog results, so the same value is clicked and then expected
    // from result().
    for (const int button : {kVersionUpgrade, kVersionDecline}) {
        ui::CVersionDlg window(f.services);
        // The window gets a pointer, so the reply is declared outside the loop and outlives both
        // windows.
        window.SetReply(&reply);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        EXPECT_EQ(Control<QLabel>(window, version_control::kHeadline)->text(), "有新版本: 6.2.1.0");
        EXPECT_EQ(Control<QPlainTextEdit>(window, version_control::kDescription)->toPlainText(),
                  "修复若干问题");
        EXPECT_TRUE(Control<QPlainTextEdit>(window, version_control::kDescription)->isReadOnly());
        EXPECT_EQ(Control<kit::CButtonST>(window, kVersionUpgrade)->text(), "立即升级");
        QTest::keyClick(&window, Qt::Key_Return);
        EXPECT_TRUE(window.isVisible());
        QTest::mouseClick(Control(window, button), Qt::LeftButton);
        EXPECT_EQ(window.result(), button);
    }
}

TEST(CManagerControlDlg, Trims_compares_case_sensitively_and_shows_both_boxes) {
    struct Row {
        const char* name;
        QString user, password;
        bool accepted;
        std::string box;  // empty: none
        int focus;
    };
    // The accepted row differs from the stored name only by a trailing blank, which is trimmed. A
    // change of capitals alone is refused, for the name and for the password. A focus of 0 means
    // that the focus is not checked.
    const std::vector<Row> rows = {
        {"trailing blank", "tivmakes ", "PELK_WIND.", true, "", 0},
        {"capitals", "TIVMAKES", "PELK_WIND.", false, "The administrator name is wrong.",
         gate_control::kName},
        {"wrong password", "tivmakes", "pelk_wind.", false, "The password is wrong.",
         gate_control::kPassword},
        {"empty name", "  ", "x", false, "", gate_control::kName},
    };
    WindowFixture f;
    const SystemConfigHolder settings;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The rows share one fixture, so boxes of the previous row would spoil the count.
        f.box.shown.clear();
        ui::CManagerControlDlg gate(f.services, settings);
        gate.show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&gate));
        QTest::keyClicks(Control(gate, gate_control::kName), row.user);
        QTest::keyClicks(Control(gate, gate_control::kPassword), row.password);
        QTest::mouseClick(Control(gate, gate_control::kConfirm), Qt::LeftButton);
        EXPECT_EQ(gate.result(), row.accepted ? QDialog::Accepted : 0);
        // A refused gate stays open with result 0, which is also the value of QDialog::Rejected.
        // Only the visibility shows that the gate was not closed.
        EXPECT_EQ(gate.isVisible(), !row.accepted);
        if (row.box.empty()) {
            EXPECT_TRUE(f.box.shown.empty());
        } else {
            ASSERT_EQ(f.box.shown.size(), 1u);
            EXPECT_EQ(f.box.shown[0].text, row.box);
            EXPECT_EQ(f.box.shown[0].caption, "Notice");
            EXPECT_EQ(f.box.shown[0].icon, MessageBoxIcon::Information);
        }
        if (row.focus != 0) {
            EXPECT_EQ(QApplication::focusWidget(), Control(gate, row.focus));
        }
    }
    ui::CManagerControlDlg gate(f.services, settings);
    gate.show();
    QTest::mouseClick(Control(gate, gate_control::kClose), Qt::LeftButton);
    EXPECT_EQ(gate.result(), QDialog::Rejected);
    // The result alone would prove little, since it is 0 before the click too; the hidden window
    // shows that the button worked.
    EXPECT_FALSE(gate.isVisible());
}

}  // namespace
}  // namespace tavrinel::testing
