/*
 * Implements the program's message box, file picker and user-interface dispatcher with Qt. Show
 * translates its icon and buttons to Qt's values, waits for the box and translates the answer
 * back. The pickers convert strings both ways and share AskingWindow with the box to choose a
 * parent. Boxes and pickers belong on the user-interface thread; Post is the way in from other
 * threads.
 */
#include "shared/kit/QtPlatform.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>

namespace tavrinel::kit {

namespace {

QMessageBox::Icon ToQtIcon(MessageBoxIcon icon) {
    switch (icon) {
        case MessageBoxIcon::Information:
            return QMessageBox::Information;
        case MessageBoxIcon::Warning:
            return QMessageBox::Warning;
        case MessageBoxIcon::Error:
            return QMessageBox::Critical;
        case MessageBoxIcon::Question:
            return QMessageBox::Question;
        // None leaves the switch instead of using a default label, so a compiler can warn when a
        // new enumerator is not handled.
        case MessageBoxIcon::None:
            break;
    }
    return QMessageBox::NoIcon;
}

QMessageBox::StandardButtons ToQtButtons(MessageBoxButtons buttons) {
    switch (buttons) {
        case MessageBoxButtons::OkCancel:
            return QMessageBox::Ok | QMessageBox::Cancel;
        case MessageBoxButtons::YesNo:
            return QMessageBox::Yes | QMessageBox::No;
        case MessageBoxButtons::YesNoCancel:
            return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
        case MessageBoxButtons::RetryCancel:
            return QMessageBox::Retry | QMessageBox::Cancel;
        case MessageBoxButtons::Ok:
            break;
    }
    return QMessageBox::Ok;
}

// Closing the box with its frame counts as the way out it offers: Cancel, else No, else OK.
MessageBoxAnswer FromQtAnswer(int answer, MessageBoxButtons buttons) {
    switch (answer) {
        case QMessageBox::Ok:
            return MessageBoxAnswer::Ok;
        case QMessageBox::Cancel:
            return MessageBoxAnswer::Cancel;
        case QMessageBox::Yes:
            return MessageBoxAnswer::Yes;
        case QMessageBox::No:
            return MessageBoxAnswer::No;
        case QMessageBox::Retry:
            return MessageBoxAnswer::Retry;
        default:
            break;
    }
    // Reached only when the answer is none of the known buttons. The sets not named here all
    // contain Cancel, so the default fits them.
    switch (buttons) {
        case MessageBoxButtons::YesNo:
            return MessageBoxAnswer::No;
        case MessageBoxButtons::Ok:
            return MessageBoxAnswer::Ok;
        default:
            return MessageBoxAnswer::Cancel;
    }
}

// Without a parent of its own, a box or picker goes over the window that is in front.
QWidget* AskingWindow(QWidget* parent) {
    if (parent) return parent;
    // A modal window is asked for before the active one, so a box opened from a dialog belongs to
    // that dialog. With no active window the result is null and the box has no parent.
    if (QWidget* modal = QApplication::activeModalWidget()) return modal;
    return QApplication::activeWindow();
}

}  // namespace

MessageBoxAnswer QtMessageBox::Show(const std::string& text, const std::string& caption,
                                    MessageBoxIcon icon, MessageBoxButtons buttons) {
    QMessageBox box(ToQtIcon(icon), QString::fromStdString(caption), QString::fromStdString(text),
                    ToQtButtons(buttons), AskingWindow(m_parent.data()));
    // exec runs its own event loop until the box closes, so timers and posted calls still run
    // while the caller waits here.
    return FromQtAnswer(box.exec(), buttons);
}

std::vector<std::string> QtFilePicker::PickFiles(const std::string& caption,
                                                 const std::string& startFolder,
                                                 const std::string& filter) {
    std::vector<std::string> paths;
    // The filter goes to Qt unchanged and must be in its form, such as "Images (*.png);;All files
    // (*)". Cancelling gives an empty list, and so an empty vector.
    const QStringList chosen = QFileDialog::getOpenFileNames(
        AskingWindow(m_parent.data()), QString::fromStdString(caption),
        QString::fromStdString(startFolder), QString::fromStdString(filter));
    for (const QString& path : chosen) paths.push_back(path.toStdString());
    return paths;
}

std::optional<std::string> QtFilePicker::PickFolder(const std::string& caption,
                                                    const std::string& startFolder) {
    const QString chosen = QFileDialog::getExistingDirectory(
        AskingWindow(m_parent.data()), QString::fromStdString(caption),
        QString::fromStdString(startFolder), QFileDialog::ShowDirsOnly);
    // Qt reports a cancelled dialog as an empty string, which becomes nullopt here so that callers
    // need not test for an empty path.
    if (chosen.isEmpty()) return std::nullopt;
    return chosen.toStdString();
}

// The receiver belongs to the thread that constructs the dispatcher, and posted calls run there,
// so construct it on the user-interface thread.
QtUiDispatcher::QtUiDispatcher() = default;

void QtUiDispatcher::Post(std::function<void()> call) {
    // A queued call runs later from the receiver's event loop, even when posted from that same
    // thread, so Post returns before the call starts. Calls still waiting when the receiver is
    // destroyed are dropped. What the call captures must stay valid until it runs.
    QMetaObject::invokeMethod(&m_receiver, std::move(call), Qt::QueuedConnection);
}

}  // namespace tavrinel::kit
