#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QIcon>

namespace tavrinel::kit {

// A button of the program's own look: six colours, an icon for the pointer over it and one
// for the pointer away, a transparent and a flat mode; the text moves one pixel while pressed
// and is drawn embossed when the button is disabled.
class CButtonST : public QAbstractButton {
    Q_OBJECT
public:
    // Colour slots, in their stored order.
    enum ColorSlot {
        BackgroundIn = 0,  // pointer over the button
        ForegroundIn = 1,
        BackgroundOut = 2,  // pointer away
        ForegroundOut = 3,
        BackgroundFocus = 4,
        ForegroundFocus = 5,
        ColorSlotCount = 6,
    };

    explicit CButtonST(QWidget* parent = nullptr);

    void SetIcon(const QIcon& pointerIn, const QIcon& pointerOut);
    bool HasIcon() const { return !m_iconIn.isNull() || !m_iconOut.isNull(); }
    void SetColor(ColorSlot slot, const QColor& color);
    QColor GetColor(ColorSlot slot) const;
    // The background then comes from the parent's pixels under the button.
    void DrawTransparent(bool transparent);
    bool IsTransparent() const { return m_transparent; }
    void SetFlat(bool flat);
    bool IsFlat() const { return m_flat; }

    bool IsPointerOver() const { return m_pointerOver; }
    // The colours the button paints with now: pointer over (or pressed), else focused, else out.
    QColor CurrentBackground() const;
    QColor CurrentForeground() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    ColorSlot CurrentSlot(ColorSlot in, ColorSlot focus, ColorSlot out) const;

    QColor m_colors[ColorSlotCount];
    QIcon m_iconIn;
    QIcon m_iconOut;
    bool m_transparent = false;
    bool m_flat = true;
    bool m_pointerOver = false;
};

}  // namespace tavrinel::kit
