#pragma once

#include <QColor>
#include <QLabel>

namespace tavrinel::kit {

// A label drawn in its own text colour on a transparent background (black unless set). Being
// transparent (no background fill), the parent repaints under it when the text changes, so no
// old text remains.
class CStaticEx : public QLabel {
    Q_OBJECT
public:
    explicit CStaticEx(QWidget* parent = nullptr);
    CStaticEx(const QString& text, QWidget* parent);

    void SetTextColor(const QColor& color);
    QColor TextColor() const { return m_textColor; }

private:
    void ApplyColor();

    QColor m_textColor = Qt::black;
};

// A one-pixel separator line: its whole area in one colour.
class SeparatorLine : public QWidget {
    Q_OBJECT
public:
    SeparatorLine(const QColor& color, QWidget* parent);
    QColor LineColor() const { return m_color; }
    QSize sizeHint() const override { return {1, 1}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_color;
};

// The home page's separator.
class CDrawLineDlg : public SeparatorLine {
    Q_OBJECT
public:
    explicit CDrawLineDlg(QWidget* parent = nullptr) : SeparatorLine(QColor(63, 99, 99), parent) {}
};

// The settings window's separator.
class CDrawSetLineDlg : public SeparatorLine {
    Q_OBJECT
public:
    explicit CDrawSetLineDlg(QWidget* parent = nullptr)
        : SeparatorLine(QColor(116, 169, 169), parent) {}
};

}  // namespace tavrinel::kit
