/*
 * Shows a message box on the application's thread whichever thread asks, and returns the answer to
 * the caller.
 */
#include "tavrinel/ui/main/UiThreadMessageBox.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

namespace tavrinel {

MessageBoxAnswer UiThreadMessageBox::Show(const std::string& text, const std::string& caption,
                                          MessageBoxIcon icon, MessageBoxButtons buttons) {
    QCoreApplication* app = QCoreApplication::instance();
    // The application's own thread must call directly: a blocking queued call to itself would
    // deadlock.
    if (app == nullptr || QThread::currentThread() == app->thread()) {
        return m_box.Show(text, caption, icon, buttons);
    }
    MessageBoxAnswer answer = DefaultAnswer(buttons);
    QMetaObject::invokeMethod(
        app, [&] { answer = m_box.Show(text, caption, icon, buttons); },
        Qt::BlockingQueuedConnection);
    return answer;
}

}  // namespace tavrinel
