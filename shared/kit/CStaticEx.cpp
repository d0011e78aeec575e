/*
 * Keeps a label's text colour in its palette, applied again at each change, and paints separators
 * as plain filled rectangles.
 */
#include "shared/kit/CStaticEx.h"

#include <QPainter>

namespace tavrinel::kit {

CStaticEx::CStaticEx(QWidget* parent) : QLabel(parent) {
    ApplyColor();
}

CStaticEx::CStaticEx(const QString& text, QWidget* parent) : QLabel(text, parent) {
    ApplyColor();
}

void CStaticEx::SetTextColor(const QColor& color) {
    m_textColor = color;
    ApplyColor();
}

void CStaticEx::ApplyColor() {
    // Starting from the current palette keeps the other roles, such as the Window colour
    // CHyperLink sets for its background.
    QPalette colors = palette();
    colors.setColor(QPalette::WindowText, m_textColor);
    colors.setColor(QPalette::Text, m_textColor);
    setPalette(colors);
}

SeparatorLine::SeparatorLine(const QColor& color, QWidget* parent)
    : QWidget(parent), m_color(color) {}

void SeparatorLine::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), m_color);
}

}  // namespace tavrinel::kit
