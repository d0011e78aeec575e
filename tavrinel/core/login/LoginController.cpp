/*
 * Drives the login window through its events: a log-in click, a close, and a timer for the version
 * check. For slow work the worker gets copies and fills a shared object, which the done callback
 * then applies on the calling thread. The flags and m_result are touched only outside the workers,
 * so they carry no lock. A nonzero m_result means closed, and the login and version callbacks test
 * it before they act on an answer.
 */
#include "tavrinel/core/login/LoginController.h"

#include "tavrinel/base/AppLog.h"
#include "tavrinel/core/login/LoginSequence.h"

namespace tavrinel {

// Shared by the worker and the callback: ExchangeLogin works on session and result, and
// FinishLogin reads them once it has ended.
struct LoginController::PendingLogin {
    LoginRequest request;
    LoginBoxes boxes;
    SessionValues session;
    LoginResult result;
};

struct LoginController::PendingVersion {
    bool succeeded = false;
    CVersionResponseData reply;
};

LoginController::LoginController(LoginServices services, CSystemConfig& config,
                                 SessionValues& session, LoginView& view)
    : m_services(services), m_config(config), m_session(session), m_view(view) {}

void LoginController::OnLogin(const LoginForm& form) {
    if (closed() || m_loginRunning || m_handingOver) return;
    const LoginValidation check = ValidateLoginForm(form, m_services.languageCode);
    if (!check.valid) {
        if (!check.text.empty()) {
            m_services.box.Show(check.text, check.caption, check.icon, MessageBoxButtons::Ok);
        }
        m_view.FocusControl(check.focusControl);
        return;
    }
    auto pending = std::make_shared<PendingLogin>();
    pending->request = LoginRequestFromForm(form);
    pending->boxes = LoginBoxes{form.savePassword, form.autoLogin};
    // The exchange works on a copy, so a login ignored after closing leaves the caller's session
    // as it was.
    pending->session = m_session;
    m_loginRunning = true;
    m_view.SetLoginRunning(true);
    // The worker keeps copies: a window closed meanwhile may be gone when it ends.
    const CloudContext cloud = m_services.cloud;
    const std::string url = m_config.WebLoginURL;
    m_services.background.Run(
        [cloud, url, pending] {
            pending->result = ExchangeLogin(cloud, url, pending->request, pending->session);
        },
        [this, pending] { FinishLogin(*pending); });
}

void LoginController::FinishLogin(const PendingLogin& pending) {
    // The flag falls even when the outcome is dropped, so that a new login can start after a
    // failed hand-over.
    m_loginRunning = false;
    if (closed() || m_handingOver) return;
    m_view.SetLoginRunning(false);
    // A failed login hands its session values over too, with loggedIn then forced to false.
    m_session = pending.session;
    if (pending.result.failure != LoginFailure::None) {
        m_session.loggedIn = false;
        ReportLoginFailure(pending.result, m_services.log, m_services.languageCode, m_services.box);
        return;
    }
    StoreSuccessfulLogin(m_config, pending.request, pending.boxes);
    m_session.loggedIn = true;
    Close(kLoginAccepted);
}

void LoginController::OnClose() {
    // Once the hand-over has begun the window ends with 1200 when it is done.
    if (!closed() && !m_handingOver) Close(kLoginCancelled);
}

void LoginController::OnVersionTimer() {
    if (closed() || m_versionChecked) return;
    // Set before the request goes out, so a failed check is not tried again.
    m_versionChecked = true;
    auto pending = std::make_shared<PendingVersion>();
    const CloudContext cloud = m_services.cloud;
    const std::string url = m_config.VersionManageURL;
    const ProgramVersion running = m_services.running;
    m_services.background.Run(
        [cloud, url, running, pending] {
            pending->succeeded = RequestVersionInfo(cloud, url, running, pending->reply);
        },
        [this, pending] { OfferVersion(*pending); });
}

void LoginController::OfferVersion(const PendingVersion& pending) {
    if (closed() || !pending.succeeded) return;
    if (!IsVersionOffered(pending.reply, m_services.running)) return;
    const int choice = m_view.RunVersionWindow(pending.reply);
    // The version window runs its own loop: the login may have ended meanwhile.
    if (closed()) return;
    if (choice != kVersionUpgrade) {
        // Declining keeps the login window open only with updateFlag 0; otherwise it ends with
        // 1200 and no hand-over is begun.
        if (pending.reply.updateFlag != 0) Close(kLoginUpgrade);
        return;
    }
    m_handingOver = true;
    m_view.SetLoginRunning(true);
    UpgradeHandOver upgrade = m_services.upgrade;
    const std::vector<std::string> services = {m_config.WatchDirectoryServeName,
                                               m_config.DicomTransferServeName,
                                               m_config.DicomUploadServeName};
    const std::string packageUrl = pending.reply.url;
    auto started = std::make_shared<bool>(false);
    m_services.background.Run(
        [upgrade, services, packageUrl, started]() mutable {
            *started = upgrade.Run(services, packageUrl);
        },
        [this, started, version = pending.reply.version] {
            if (*started) {
                // No closed() test is needed: while m_handingOver is set, neither OnClose nor
                // FinishLogin closes the window.
                Close(kLoginUpgrade);
                return;
            }
            m_services.log.WriteLog("[Error]: Start the upgrade program is Failed !");
            // Nothing takes over: the login window stays, and the program with it.
            m_handingOver = false;
            m_view.SetLoginRunning(false);
            m_services.box.Show(UpgradeProgramMissingText(m_services.languageCode),
                                VersionHeadline(m_services.languageCode, version),
                                MessageBoxIcon::Warning, MessageBoxButtons::Ok);
        });
}

void LoginController::Close(int result) {
    // Stored before the view is told, so closed() is already true should CloseWith lead back into
    // this class.
    m_result = result;
    m_view.CloseWith(result);
}

}  // namespace tavrinel
