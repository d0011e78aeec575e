/*
 * Paints the icons at run time on transparent pixmaps, with measures given as fractions of the
 * pixel size so that one drawing serves each size. The public function picks a painter by id, runs
 * it once per size and gathers the results in one QIcon, from which Qt takes the fitting one. The
 * window and the tray share a drawing.
 */
#include "brenmoor/BrenmoorIcons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace tavrinel {

namespace {

// The same colour as kStripBackground in CBrenmoorDlg.cpp, but a separate constant, so a change
// here leaves the strip as it is.
const QColor kTeal(63, 99, 99);

// An arrow pointing down (received) or up (sent) in a box of `size` at x.
void DrawArrow(QPainter& painter, qreal x, qreal size, bool down, const QColor& colour) {
    // The head is as wide as w and the shaft covers its middle 40 percent. At size 64, w is 19.2,
    // the arrow runs from 11.52 to 52.48, and a downward head starts at 40.96.
    const qreal w = size * 0.3;
    const qreal top = size * 0.18;
    const qreal bottom = size * 0.82;
    QPainterPath path;
    if (down) {
        path.moveTo(x + w * 0.3, top);
        path.lineTo(x + w * 0.7, top);
        path.lineTo(x + w * 0.7, bottom - w * 0.6);
        path.lineTo(x + w, bottom - w * 0.6);
        path.lineTo(x + w * 0.5, bottom);
        path.lineTo(x, bottom - w * 0.6);
        path.lineTo(x + w * 0.3, bottom - w * 0.6);
    } else {
        path.moveTo(x + w * 0.3, bottom);
        path.lineTo(x + w * 0.7, bottom);
        path.lineTo(x + w * 0.7, top + w * 0.6);
        path.lineTo(x + w, top + w * 0.6);
        path.lineTo(x + w * 0.5, top);
        path.lineTo(x, top + w * 0.6);
        path.lineTo(x + w * 0.3, top + w * 0.6);
    }
    path.closeSubpath();
    painter.fillPath(path, colour);
}

QPixmap TrafficPixmap(int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(kTeal);
    painter.drawRoundedRect(QRectF(0, 0, size, size), size * 0.18, size * 0.18);
    // Each arrow is 0.3 of the size wide, so they cover 0.14 to 0.44 and 0.56 to 0.86, which
    // leaves equal margins at both sides.
    DrawArrow(painter, size * 0.14, size, true, QColor(120, 220, 160));
    DrawArrow(painter, size * 0.56, size, false, QColor(255, 200, 90));
    return pixmap;
}

QPixmap ClosePixmap(int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::white, size / 8.0, Qt::SolidLine, Qt::RoundCap));
    // The inset leaves room for the round line ends. At size 32 the cross runs from 8.96 to 23.04
    // with a pen 4 pixels wide.
    const qreal m = size * 0.28;
    painter.drawLine(QPointF(m, m), QPointF(size - m, size - m));
    painter.drawLine(QPointF(size - m, m), QPointF(m, size - m));
    return pixmap;
}

}  // namespace

QIcon BrenmoorIcon(int id) {
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48, 64}) {
        switch (id) {
            case kWindowIcon:
            case kTrayIcon:
                icon.addPixmap(TrafficPixmap(size));
                break;
            case kCloseIcon:
                icon.addPixmap(ClosePixmap(size));
                break;
            default:
                // An unknown id leaves in the first pass, before a pixmap was added, and the
                // caller gets a null icon.
                return {};
        }
    }
    return icon;
}

}  // namespace tavrinel
