/*
 * Gives a frameless dialog its own title buttons, background, and moving and resizing by mouse.
 * AttachControls creates the missing buttons and has to run before the first show, which sets
 * their icons once; later resizes only place them again. Mouse positions become hit zones, which
 * select the cursor on a move and the kind of drag on a press. The window state found in
 * resizeEvent feeds back into that hit test.
 */
#include "shared/kit/CCustomUIDlg.h"

#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QWindow>

#include "shared/kit/CButtonST.h"
#include "shared/kit/KitIcons.h"

namespace tavrinel::kit {

namespace {

Qt::CursorShape ToQtCursor(CursorShape shape) {
    switch (shape) {
        case CursorShape::SizeWestEast:
            return Qt::SizeHorCursor;
        case CursorShape::SizeNorthSouth:
            return Qt::SizeVerCursor;
        case CursorShape::SizeNwSe:
            return Qt::SizeFDiagCursor;
        case CursorShape::SizeNeSw:
            return Qt::SizeBDiagCursor;
        case CursorShape::Arrow:
            break;
    }
    // Reached for Arrow and for a value outside the enum.
    return Qt::ArrowCursor;
}

Qt::Edges ToQtEdges(const ResizeEdges& edges) {
    Qt::Edges result;
    if (edges.left) result |= Qt::LeftEdge;
    if (edges.right) result |= Qt::RightEdge;
    if (edges.top) result |= Qt::TopEdge;
    if (edges.bottom) result |= Qt::BottomEdge;
    return result;
}

Rect ToRect(const QRect& rect) {
    return {rect.x(), rect.y(), rect.width(), rect.height()};
}

Rect ClientRect(const QWidget& window) {
    return {0, 0, window.width(), window.height()};
}

}  // namespace

int ShowFrameCursor(QWidget& window, QPoint at, bool resizable, int windowState) {
    const int zone = HitZoneAt(ClientRect(window), at.x(), at.y(), resizable, windowState);
    window.setCursor(ToQtCursor(CursorForZone(zone)));
    return zone;
}

// Hands the drag over to the window system, which then moves or resizes the window itself. A zone
// without edges starts a move, so pressing on plain dialog area drags the window too.
int StartFrameDrag(QWidget& window, QPoint at, bool resizable, int windowState) {
    const int zone = HitZoneAt(ClientRect(window), at.x(), at.y(), resizable, windowState);
    QWindow* handle = window.windowHandle();
    // A widget has no window handle before its native window exists; the zone is still returned,
    // but no drag starts.
    if (!handle) return zone;
    const ResizeEdges edges = EdgesForZone(zone);
    if (edges.Any())
        handle->startSystemResize(ToQtEdges(edges));
    else
        handle->startSystemMove();
    return zone;
}

CCustomUIDlg::CCustomUIDlg(int templateId, QWidget* parent)
    : CBaseDlg(parent), m_templateId(templateId) {
    setObjectName(QString::number(templateId));
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    // Without tracking, Qt sends moves only while a button is held, and the resize cursors would
    // not appear on hover.
    setMouseTracking(true);
}

CButtonST* CCustomUIDlg::TitleButton(int id) const {
    // An id of 0 or less stands for a button the dialog does not have.
    if (id <= 0 || !m_controlsReady) return nullptr;
    return findChild<CButtonST*>(QString::number(id), Qt::FindDirectChildrenOnly);
}

void CCustomUIDlg::AttachControls() {
    if (!m_noTitleButtons) {
        for (int id : {m_titleButtons.minimize, m_titleButtons.maximize, m_titleButtons.close}) {
            if (id <= 0) continue;
            const QString name = QString::number(id);
            // A direct child already bearing this name is taken as the button, so a repeated call
            // adds no duplicates.
            if (findChild<CButtonST*>(name, Qt::FindDirectChildrenOnly)) continue;
            auto* button = new CButtonST(this);
            button->setObjectName(name);
            // Keeps the title buttons out of the tab order and stops a click on them from taking
            // focus from an input field.
            button->setFocusPolicy(Qt::NoFocus);
        }
    }
    // Until this is set, TitleButton finds nothing and resizeEvent leaves the window state alone.
    m_controlsReady = true;
}

void CCustomUIDlg::SetTitleButtonIcons() {
    const std::pair<int, int> iconOf[] = {{m_titleButtons.minimize, kIconMinimize},
                                          {m_titleButtons.maximize, kIconMaximize},
                                          {m_titleButtons.close, kIconClose}};
    for (const auto& [id, icon] : iconOf) {
        CButtonST* button = TitleButton(id);
        if (!button) continue;
        button->DrawTransparent(true);
        button->SetIcon(ProgramIcon(icon), ProgramIcon(icon));
        // Leaves 4 pixels on each side: a button of 30 gets an icon of 22.
        button->setIconSize(QSize(m_buttonSize - 8, m_buttonSize - 8));
    }
}

void CCustomUIDlg::PlaceTitleButtons() {
    // The kit:: prefix is needed because this method hides the free function of the same name,
    // which computes the places.
    for (const TitleButtonPlace& place :
         kit::PlaceTitleButtons(width(), m_titleButtons, m_buttonSize)) {
        if (CButtonST* button = TitleButton(place.id)) {
            button->setGeometry(place.rect.x, place.rect.y, place.rect.width, place.rect.height);
            // Keeps the button above sibling widgets that were created later and overlap the title
            // area.
            button->raise();
        }
    }
}

void CCustomUIDlg::PaintBackground(QPainter& painter) {
    painter.fillRect(rect(), BackgroundColor());
}

void CCustomUIDlg::showEvent(QShowEvent* event) {
    CBaseDlg::showEvent(event);
    // Showing a hidden dialog again must not repeat the set-up.
    if (m_opened) return;
    m_opened = true;
    if (!m_noTitleButtons) {
        SetTitleButtonIcons();
        PlaceTitleButtons();
    }
}

void CCustomUIDlg::resizeEvent(QResizeEvent* event) {
    CBaseDlg::resizeEvent(event);
    if (!m_controlsReady) return;
    // screen() may be null; the available area is then empty, and the correction below is skipped.
    const QScreen* shown = screen();
    const Rect available = shown ? ToRect(shown->availableGeometry()) : Rect{};
    const ResizeOutcome outcome = OnResize(isMaximized(), available);
    m_windowState = outcome.windowState;
    const QRect target(outcome.geometry.x, outcome.geometry.y, outcome.geometry.width,
                       outcome.geometry.height);
    // Window managers that maximise a frameless window over their panels are corrected.
    if (outcome.moveToAvailable && shown && geometry() != target) setGeometry(target);
    if (!m_noTitleButtons) PlaceTitleButtons();
}

void CCustomUIDlg::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    PaintBackground(painter);
}

void CCustomUIDlg::mouseMoveEvent(QMouseEvent* event) {
    // The cursor is chosen anew on each move, so it returns to an arrow when the pointer leaves
    // the border.
    m_hitZone = ShowFrameCursor(*this, event->position().toPoint(), m_resizable, m_windowState);
    CBaseDlg::mouseMoveEvent(event);
}

void CCustomUIDlg::mousePressEvent(QMouseEvent* event) {
    // Only the left button drags; other presses keep QDialog's handling.
    if (event->button() != Qt::LeftButton) {
        CBaseDlg::mousePressEvent(event);
        return;
    }
    m_hitZone = StartFrameDrag(*this, event->position().toPoint(), m_resizable, m_windowState);
    event->accept();
}

}  // namespace tavrinel::kit
