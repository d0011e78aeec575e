#pragma once

#include "shared/kit/CCustomUIDlg.h"
#include "tavrinel/cloud/CloudProtocol.h"
#include "tavrinel/ui/WindowServices.h"

class QLabel;
class QPlainTextEdit;

namespace tavrinel::ui {

// The offer of a newer version: headline, description, "upgrade" (result 1199) and "not now"
// (1200, also the close button). Enter and Escape do nothing.
class CVersionDlg final : public kit::CCustomUIDlg {
    Q_OBJECT
public:
    static constexpr int kTemplate = 510;

    explicit CVersionDlg(const WindowServices& services, QWidget* parent = nullptr);

    // Before the modal run; the reply must outlive the window.
    void SetReply(const CVersionResponseData* reply);

protected:
    void showEvent(QShowEvent* event) override;

private:
    const WindowServices& m_services;
    const CVersionResponseData* m_reply = nullptr;
    QLabel* m_headline;
    QPlainTextEdit* m_description;
};

}  // namespace tavrinel::ui
