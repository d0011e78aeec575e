#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tavrinel/cloud/CloudContext.h"
#include "tavrinel/cloud/Session.h"
#include "tavrinel/cloud/VersionCheck.h"
#include "tavrinel/config/SystemConfig.h"
#include "tavrinel/core/BackgroundWork.h"
#include "tavrinel/core/login/LoginForm.h"
#include "tavrinel/core/login/UpgradeHandOver.h"
#include "tavrinel/platform/MessageBox.h"

namespace tavrinel {

class AppLog;

// What the login window's logic asks of its window.
class LoginView {
public:
    virtual ~LoginView() = default;
    virtual void FocusControl(int controlId) = 0;
    // While a login runs the log-in button is disabled.
    virtual void SetLoginRunning(bool running) = 0;
    // Ends the modal run with kLoginAccepted, kLoginCancelled or kLoginUpgrade.
    virtual void CloseWith(int result) = 0;
    // Runs the version window for the reply; kVersionUpgrade or kVersionDecline.
    virtual int RunVersionWindow(const CVersionResponseData& reply) = 0;
};

// What the login window's logic works with; every reference outlives the controller.
struct LoginServices {
    const CloudContext& cloud;
    const AppLog& log;
    MessageBox& box;
    BackgroundWork& background;
    UpgradeHandOver& upgrade;
    int languageCode = 0;  // 1 English, 0 Chinese
    ProgramVersion running;
};

// The login window without its widgets: validation, the two-step login off the window thread,
// the failure boxes, the writes after success, the start-up version check and the upgrade
// hand-over. Once the window is closed, late answers are ignored and nothing is written.
class LoginController {
public:
    // `config` is the caller's settings model; `session` receives the login results.
    LoginController(LoginServices services, CSystemConfig& config, SessionValues& session,
                    LoginView& view);

    // The controls' contents when the window opens.
    LoginForm OpeningForm() const { return OpeningLoginForm(m_config); }
    // Log-in button (and the automatic login at opening): validates, then runs the login unless
    // one is running or the window is closed.
    void OnLogin(const LoginForm& form);
    // Close button or Escape: result 2; a running login's outcome is then ignored.
    void OnClose();
    // The start-up version check; runs once, and not after the window closed.
    void OnVersionTimer();

    bool loginRunning() const { return m_loginRunning; }
    bool closed() const { return m_result != 0; }
    int result() const { return m_result; }

private:
    struct PendingLogin;
    struct PendingVersion;
    void FinishLogin(const PendingLogin& pending);
    void OfferVersion(const PendingVersion& pending);
    void Close(int result);

    LoginServices m_services;
    CSystemConfig& m_config;
    SessionValues& m_session;
    LoginView& m_view;
    bool m_loginRunning = false;
    bool m_versionChecked = false;
    bool m_handingOver = false;
    int m_result = 0;
};

}  // namespace tavrinel
