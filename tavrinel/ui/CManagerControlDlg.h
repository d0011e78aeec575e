#pragma once

#include "shared/kit/CCustomUIDlg.h"
#include "tavrinel/config/SystemConfig.h"
#include "tavrinel/ui/WindowServices.h"

class QLineEdit;

namespace tavrinel::ui {

// The administrator gate before the advanced receiver settings: accepted (QDialog::Accepted)
// only after the name and password match the settings; the close button cancels.
class CManagerControlDlg final : public kit::CCustomUIDlg {
    Q_OBJECT
public:
    static constexpr int kTemplate = 509;

    // `settings`: the program's settings; each check takes a fresh copy.
    CManagerControlDlg(const WindowServices& services, const SystemConfigHolder& settings,
                       QWidget* parent = nullptr);

private:
    void OnConfirm();

    const WindowServices& m_services;
    const SystemConfigHolder& m_settings;
    QLineEdit* m_name;
    QLineEdit* m_password;
};

}  // namespace tavrinel::ui
