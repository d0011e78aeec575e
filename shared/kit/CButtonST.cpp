/*
 * Paints a push button from six colour slots and two icons, leaving click handling to
 * QAbstractButton. The enter and leave events keep a pointer flag; CurrentSlot combines it with
 * the pressed and focus states to choose the slot, and paintEvent draws background, frame, icon,
 * text and focus line in that order. Each setter that changes the look asks for a repaint, so
 * callers need not do so.
 */
#include "shared/kit/CButtonST.h"

#include <QPaintEvent>
#include <QPainter>
#include <QStyleOptionFocusRect>

namespace tavrinel::kit {

namespace {
constexpr int kIconGap = 4;
constexpr int kPadding = 6;
}  // namespace

// All six slots start from the system palette, so a button that no style was applied to still
// looks like a native one.
CButtonST::CButtonST(QWidget* parent) : QAbstractButton(parent) {
    const QPalette system = palette();
    for (ColorSlot background : {BackgroundIn, BackgroundOut, BackgroundFocus})
        m_colors[background] = system.color(QPalette::Button);
    for (ColorSlot text : {ForegroundIn, ForegroundOut, ForegroundFocus})
        m_colors[text] = system.color(QPalette::ButtonText);
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::ArrowCursor);
}

void CButtonST::SetIcon(const QIcon& pointerIn, const QIcon& pointerOut) {
    m_iconIn = pointerIn;
    // With no icon for the pointer away, the first icon serves both states.
    m_iconOut = pointerOut.isNull() ? pointerIn : pointerOut;
    // sizeHint depends on the icon, so the layout has to ask for it again.
    updateGeometry();
    update();
}

void CButtonST::SetColor(ColorSlot slot, const QColor& color) {
    // ColorSlotCount is a valid enum value but lies one past the end of the array, hence the range
    // check.
    if (slot < 0 || slot >= ColorSlotCount) return;
    m_colors[slot] = color;
    update();
}

QColor CButtonST::GetColor(ColorSlot slot) const {
    if (slot < 0 || slot >= ColorSlotCount) return {};
    return m_colors[slot];
}

void CButtonST::DrawTransparent(bool transparent) {
    m_transparent = transparent;
    update();
}

void CButtonST::SetFlat(bool flat) {
    m_flat = flat;
    update();
}

CButtonST::ColorSlot CButtonST::CurrentSlot(ColorSlot in, ColorSlot focus, ColorSlot out) const {
    // Pressed counts as pointer over, so a press from the keyboard shows the same colours; both
    // outrank focus.
    if (m_pointerOver || isDown()) return in;
    if (hasFocus()) return focus;
    return out;
}

QColor CButtonST::CurrentBackground() const {
    return m_colors[CurrentSlot(BackgroundIn, BackgroundFocus, BackgroundOut)];
}

QColor CButtonST::CurrentForeground() const {
    return m_colors[CurrentSlot(ForegroundIn, ForegroundFocus, ForegroundOut)];
}

QSize CButtonST::sizeHint() const {
    const QFontMetrics metrics(font());
    int width = metrics.horizontalAdvance(text()) + 2 * kPadding;
    int height = metrics.height() + 2 * kPadding;
    // Measured with the pointer-away icon. A 16x16 icon beside text 40 wide and 14 high gives 40 +
    // 12 + 16 + 4 = 72 wide and max(26, 28) = 28 high.
    if (!m_iconOut.isNull()) {
        width += iconSize().width() + (text().isEmpty() ? 0 : kIconGap);
        height = std::max(height, iconSize().height() + 2 * kPadding);
    }
    return {width, height};
}

void CButtonST::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect area = rect();
    // Transparent: nothing is filled, so the parent's pixels under the button show through.
    if (!m_transparent) painter.fillRect(area, CurrentBackground());
    if (!m_flat) {
        painter.setPen(isDown() ? palette().color(QPalette::Dark)
                                : palette().color(QPalette::Light));
        // A one-pixel outline reaches one pixel past the rectangle's width and height, so both are
        // cut by one to keep it inside the button.
        painter.drawRect(area.adjusted(0, 0, -1, -1));
    }

    const int shift = isDown() ? 1 : 0;
    // The icon follows the pointer alone; unlike the colours, it does not change for a press or
    // for focus.
    const QIcon& icon = m_pointerOver ? m_iconIn : m_iconOut;
    QRect content = area.adjusted(shift, shift, shift, shift);
    if (!icon.isNull()) {
        const QSize size = iconSize().boundedTo(area.size());
        // Icon, gap and text are centred as one block. In a button 100 wide, a 16 wide icon and 40
        // wide text make 60, so the icon starts at 20 and the text at 20 + 16 + 4 = 40.
        const int iconsWidth =
            size.width() +
            (text().isEmpty() ? 0 : kIconGap + fontMetrics().horizontalAdvance(text()));
        const QPoint topLeft(content.left() + (content.width() - iconsWidth) / 2,
                             content.top() + (content.height() - size.height()) / 2);
        icon.paint(&painter, QRect(topLeft, size), Qt::AlignCenter,
                   isEnabled() ? QIcon::Normal : QIcon::Disabled);
        content.setLeft(topLeft.x() + size.width() + kIconGap);
        if (text().isEmpty()) return;
        content.setWidth(fontMetrics().horizontalAdvance(text()) + 1);
    }
    painter.setFont(font());
    if (isEnabled()) {
        painter.setPen(CurrentForeground());
        painter.drawText(content, Qt::AlignCenter, text());
    } else {
        // Embossed: a light copy one pixel down and right under the shadow colour.
        painter.setPen(palette().color(QPalette::Light));
        painter.drawText(content.translated(1, 1), Qt::AlignCenter, text());
        painter.setPen(palette().color(QPalette::Dark));
        painter.drawText(content, Qt::AlignCenter, text());
    }
    // The dotted line is kept to framed buttons; a flat one shows focus by its colours only.
    if (hasFocus() && !m_flat) {
        painter.setPen(QPen(CurrentForeground(), 1, Qt::DotLine));
        painter.drawRect(area.adjusted(3, 3, -4, -4));
    }
}

void CButtonST::enterEvent(QEnterEvent* event) {
    m_pointerOver = true;
    update();
    QAbstractButton::enterEvent(event);
}

void CButtonST::leaveEvent(QEvent* event) {
    m_pointerOver = false;
    update();
    QAbstractButton::leaveEvent(event);
}

}  // namespace tavrinel::kit
