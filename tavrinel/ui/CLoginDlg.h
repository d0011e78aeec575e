#pragma once

#include <QPixmap>
#include <QTimer>

#include "shared/kit/CCustomUIDlg.h"
#include "tavrinel/core/login/LoginController.h"
#include "tavrinel/ui/QtBackgroundWork.h"
#include "tavrinel/ui/WindowServices.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QRadioButton;

namespace tavrinel::ui {

// What the login window works with besides the window services; all outlive the window.
struct LoginWindowParts {
    const CloudContext& cloud;
    const AppLog& log;
    UpgradeHandOver& upgrade;
    ProgramVersion running;
};

// The login window (template 511). Its logic is LoginController; requests run off the
// user-interface thread, so the window stays movable while they run.
class CLoginDlg final : public kit::CCustomUIDlg, private LoginView {
    Q_OBJECT
public:
    static constexpr int kTemplate = 511;
    static constexpr int kVersionCheckDelayMs = 300;
    static constexpr int kPictureCut = 10;  // pixels of the background picture cut on each side

    // `config` is the caller's settings model; `session` receives the login results.
    CLoginDlg(const WindowServices& services, const LoginWindowParts& parts, CSystemConfig& config,
              SessionValues& session, QWidget* parent = nullptr);

    // The modal run: 1 logged in, 2 closed, 1200 upgrade. With automatic login stored the login
    // runs first and the window is only shown when it fails.
    int RunModal();

    bool HasBackgroundPicture() const { return !m_picture.isNull(); }
    LoginForm CurrentForm() const;
    const LoginController& Controller() const { return m_controller; }
    // A close by the window system: as the close button.
    void reject() override;

protected:
    void PaintBackground(QPainter& painter) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void MakeControls();
    void PlacePlain();
    void PlaceOnPicture();
    void Fill(const LoginForm& form);

    // LoginView
    void FocusControl(int controlId) override;
    void SetLoginRunning(bool running) override;
    void CloseWith(int result) override;
    int RunVersionWindow(const CVersionResponseData& reply) override;

    const WindowServices& m_services;
    CSystemConfig& m_config;
    QtBackgroundWork m_background;
    LoginController m_controller;
    QPixmap m_picture;
    QTimer m_versionTimer;
    QLineEdit* m_userName = nullptr;
    QLineEdit* m_password = nullptr;
    QRadioButton* m_accountTypes[3] = {nullptr, nullptr, nullptr};
    QCheckBox* m_savePassword = nullptr;
    QCheckBox* m_autoLogin = nullptr;
    QComboBox* m_operators = nullptr;
    QWidget* m_loginButton = nullptr;
};

}  // namespace tavrinel::ui
