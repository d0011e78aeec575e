/*
 * Swallows Return, Enter and Escape before QDialog can turn them into a default-button click or a
 * reject.
 */
#include "shared/kit/CBaseDlg.h"

#include <QKeyEvent>

namespace tavrinel::kit {

CBaseDlg::CBaseDlg(QWidget* parent) : QDialog(parent) {}

void CBaseDlg::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Escape:
            event->accept();
            return;
        default:
            QDialog::keyPressEvent(event);
    }
}

}  // namespace tavrinel::kit
