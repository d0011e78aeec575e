#pragma once

#include <QColor>

#include "shared/kit/CBaseDlg.h"
#include "shared/kit/KitGeometry.h"

namespace tavrinel::kit {

class CButtonST;

// The frame rules applied to any frameless window (also the main window, which draws its own
// title band): the sizing cursor under the pointer, and a left press that starts the system's
// sizing at an edge or moving elsewhere. Both return the hit zone at `at`.
int ShowFrameCursor(QWidget& window, QPoint at, bool resizable, int windowState);
int StartFrameDrag(QWidget& window, QPoint at, bool resizable, int windowState);

// A frameless window with its own title-area buttons and background, dragged by its whole
// client area and, when resizable, sized by its edges. Derived windows set the button ids, call
// AttachControls once their controls exist, and handle the buttons' clicks.
class CCustomUIDlg : public CBaseDlg {
    Q_OBJECT
public:
    static QColor BackgroundColor() { return {235, 242, 249}; }

    CCustomUIDlg(int templateId, QWidget* parent = nullptr);

    void SetTitleButtonIds(const TitleButtonIds& ids) { m_titleButtons = ids; }
    void SetNoTitleButtons(bool none) { m_noTitleButtons = none; }
    void SetResizable(bool resizable) { m_resizable = resizable; }
    void SetButtonSize(int size) { m_buttonSize = size; }

    int TemplateId() const { return m_templateId; }
    int WindowState() const { return m_windowState; }
    int HitZone() const { return m_hitZone; }
    bool ControlsReady() const { return m_controlsReady; }
    // The title-area button of this id, once attached; nullptr otherwise.
    CButtonST* TitleButton(int id) const;

    // Creates the configured title-area buttons (a child CButtonST named by its id is used
    // when the window made one) and marks the controls ready.
    void AttachControls();

    virtual void SetTitleButtonIcons();
    virtual void PlaceTitleButtons();

protected:
    virtual void PaintBackground(QPainter& painter);

    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    int m_templateId;
    TitleButtonIds m_titleButtons;
    int m_buttonSize = kTitleButtonSize;
    bool m_noTitleButtons = false;
    bool m_resizable = false;
    int m_windowState = kWindowStateNormal;
    int m_hitZone = kZoneNone;
    bool m_controlsReady = false;
    bool m_opened = false;
};

}  // namespace tavrinel::kit
