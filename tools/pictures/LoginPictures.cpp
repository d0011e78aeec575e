// Pictures of the login window (on its background picture, and plain with a failure box over
// it), the version window and the administrator gate.

#include <QCoreApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>

#include "Pictures.h"
#include "tavrinel/base/AppLog.h"
#include "tavrinel/core/login/LoginMessages.h"
#include "tavrinel/ui/CLoginDlg.h"
#include "tavrinel/ui/CManagerControlDlg.h"
#include "tavrinel/ui/CVersionDlg.h"

namespace tavrinel::pictures {
namespace {

using ui::CLoginDlg;
using ui::LoginWindowParts;
using ui::WindowServices;

// Pictures never reach a server, a service or a program.
class NoServices final : public ServiceControl {
public:
    // Fixed answers stand in for the system: no service exists and none can be removed.
    bool ServiceExists(const std::string&) override { return false; }
    bool StopAndDeleteService(const std::string&) override { return false; }
};

// Each request to start or run a program fails at once, and no program counts as running.
class NoPrograms final : public ProcessLauncher {
public:
    bool StartProgram(const std::string&, const std::vector<std::string>&, bool) override {
        return false;
    }
    bool StartProgramIn(const std::string&, const std::vector<std::string>&,
                        const std::string&) override {
        return false;
    }
    ProgramRun RunProgram(const std::string&, const std::vector<std::string>&) override {
        // ENOENT is the system's error for a file that does not exist, so the run looks like one
        // of a missing program.
        return {ENOENT, -1};
    }
    bool IsProcessRunning(const std::string&) override { return false; }
    int TerminateProcesses(const std::string&) override { return 0; }
};

// What the login windows of the pictures share; it lives as long as the program.
struct LoginParts {
    // Members are built in the order they are declared. log and sequence must stay above cloud,
    // and programs and services above upgrade, because those constructors receive them.
    AppLog log{"/nonexistent/"};
    RequestSequence sequence;
    CloudContext cloud{log, sequence};
    NoPrograms programs;
    NoServices services;
    UpgradeHandOver upgrade{programs, services, "/nonexistent/Quillsen", "/nonexistent/", 1};
    CSystemConfig config;
    SessionValues session;

    LoginParts() {
        // A remembered user, so that the login window opens with sample values to show.
        config.userName = "radiographer01";
        config.userNameType = 2;
        config.UploadOperatorType = 1;
        config.isSavePassword = true;
    }
};

// Built on the first call and kept until the program ends, so the parts outlast the maker
// functions that hand them to windows. The pictures in both languages are given the same config
// and session.
LoginParts& Parts() {
    static LoginParts parts;
    return parts;
}

// A null plainServices means the context's own services. Otherwise the caller's object is used and
// has to live as long as the window.
std::unique_ptr<CLoginDlg> MakeLoginWindow(const PictureContext& context,
                                           WindowServices* plainServices) {
    LoginParts& parts = Parts();
    const LoginWindowParts windowParts{parts.cloud, parts.log, parts.upgrade,
                                       RunningProgramVersion()};
    return std::make_unique<ui::CLoginDlg>(plainServices ? *plainServices : context.services,
                                           windowParts, parts.config, parts.session);
}

std::unique_ptr<QWidget> MakeLogin(const PictureContext& context) {
    return MakeLoginWindow(context, nullptr);
}

// Without the background picture, with the box of a refused login in front of it: both are
// drawn into one picture, as the screen shows them.
std::unique_ptr<QWidget> MakeLoginFailure(const PictureContext& context) {
    // A copy, so that the changed folder does not affect other pictures. It is declared before
    // login and therefore destroyed after it. The window cannot be returned from here, since plain
    // ends with this function; a label with the finished picture is returned instead.
    WindowServices plain = context.services;
    plain.programDirectory = "/nonexistent/";  // no background picture there
    std::unique_ptr<CLoginDlg> login = MakeLoginWindow(context, &plain);
    LoginResult refused;
    refused.failure = LoginFailure::Refused;
    // The message, "wrong user name or password", is the same for both languages; the language
    // code goes to DescribeLoginFailure.
    refused.message = "用户名或密码错误";
    const LoginFailureBox text = DescribeLoginFailure(refused, context.LanguageCode());
    QMessageBox box(QMessageBox::Warning, QString::fromStdString(text.caption),
                    QString::fromStdString(text.text), QMessageBox::Ok);
    box.adjustSize();
    login->show();
    // show rather than exec, which would wait for someone to close the box. Processing the events
    // next lets both windows handle their pending layout and paint work before they are grabbed.
    box.show();
    QCoreApplication::processEvents();

    QPixmap picture = login->grab();
    const QPixmap boxPicture = box.grab();
    QPainter painter(&picture);
    // The 11 is half of kBand, so box and band are centred as one. With a 400-pixel window and a
    // 140-pixel box, the box starts at 130 + 11 = 141 and the band at 119, leaving 119 pixels
    // above and below.
    const QPoint at((picture.width() - boxPicture.width()) / 2,
                    (picture.height() - boxPicture.height()) / 2 + 11);
    // The box's title band, which the platform would draw.
    constexpr int kBand = 22;
    const QRect band(at.x(), at.y() - kBand, boxPicture.width(), kBand);
    painter.fillRect(band, QColor(225, 230, 236));
    painter.setPen(Qt::black);
    painter.drawText(band.adjusted(8, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft,
                     QString::fromStdString(text.caption));
    painter.setPen(QColor(120, 120, 120));
    // A one-pixel pen draws a rectangle one pixel wider and higher than its size, so this outline
    // runs just outside band and box.
    painter.drawRect(QRect(band.topLeft() - QPoint(1, 1),
                           QSize(boxPicture.width() + 1, boxPicture.height() + kBand + 1)));
    painter.drawPixmap(at, boxPicture);
    // Painting has to end before the pixmap is handed to the label.
    painter.end();
    auto shown = std::make_unique<QLabel>();
    shown->setPixmap(picture);
    shown->resize(picture.size());
    return shown;
}

std::unique_ptr<QWidget> MakeVersion(const PictureContext& context) {
    // The window is given a pointer to this reply, so it must outlive the function. Each call
    // rewrites it in the context's language, which also changes what an earlier version window
    // points to.
    static CVersionResponseData reply;
    reply.version = "1.2.0.0";
    reply.description =
        context.LanguageCode() == kLanguageEnglish
            ? "- Uploads resume after a lost connection\n"
              "- The upload list shows each study's progress\n"
              "- Faster intake of large series"
            : "- 网络中断后自动续传\n- 上传列表显示每个检查的进度\n- 大序列导入更快";
    auto window = std::make_unique<ui::CVersionDlg>(context.services);
    window->SetReply(&reply);
    return window;
}

std::unique_ptr<QWidget> MakeGate(const PictureContext& context) {
    // Static so that the settings still exist after the window is returned.
    static SystemConfigHolder settings;
    return std::make_unique<ui::CManagerControlDlg>(context.services, settings);
}

// These names become the picture file names, to which the program adds the language suffix.
const Registration kLogin("login", {{"login", MakeLogin},
                                    {"login_failure", MakeLoginFailure},
                                    {"version", MakeVersion},
                                    {"manager_gate", MakeGate}});

}  // namespace
}  // namespace tavrinel::pictures
