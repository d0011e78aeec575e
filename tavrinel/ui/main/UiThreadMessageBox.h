#pragma once

#include "tavrinel/platform/MessageBox.h"

namespace tavrinel {

// Boxes asked for by the pipeline thread are shown by the user-interface thread, which is
// never waiting for the pipeline meanwhile; the asking thread waits for the answer.
class UiThreadMessageBox final : public MessageBox {
public:
    explicit UiThreadMessageBox(MessageBox& box) : m_box(box) {}
    MessageBoxAnswer Show(const std::string& text, const std::string& caption, MessageBoxIcon icon,
                          MessageBoxButtons buttons) override;

private:
    MessageBox& m_box;
};

}  // namespace tavrinel
