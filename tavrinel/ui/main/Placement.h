#pragma once

#include <QWidget>

#include "tavrinel/ui/logic/HomePageLayout.h"

namespace tavrinel {

// Puts a control where a layout rule says.
inline void Place(QWidget* widget, const kit::Rect& rect) {
    widget->setGeometry(rect.x, rect.y, rect.width, rect.height);
}

}  // namespace tavrinel
