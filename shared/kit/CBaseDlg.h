#pragma once

#include <QDialog>

namespace tavrinel::kit {

// The dialog base of every window: Enter and Escape never end it (a radiographer's stray key
// must not close a window or confirm a question).
class CBaseDlg : public QDialog {
    Q_OBJECT
public:
    explicit CBaseDlg(QWidget* parent = nullptr);

    // A drop shadow around the window. Frameless windows on X11 and Wayland get none from the
    // platform, so there the flag is only kept.
    void SetShadow(bool shadow) { m_shadow = shadow; }
    bool HasShadow() const { return m_shadow; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool m_shadow = false;
};

}  // namespace tavrinel::kit
