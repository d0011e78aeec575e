#pragma once

// The Qt side of the platform interfaces the windows use: message boxes, file and folder
// pickers, and queued calls to the user-interface thread.

#include <QObject>
#include <QPointer>
#include <QWidget>

#include "tavrinel/platform/FilePicker.h"
#include "tavrinel/platform/MessageBox.h"
#include "tavrinel/platform/UiDispatcher.h"

namespace tavrinel::kit {

// A QMessageBox over `parent`, or without one over the window in front (the one that asks).
class QtMessageBox final : public MessageBox {
public:
    explicit QtMessageBox(QWidget* parent = nullptr) : m_parent(parent) {}
    MessageBoxAnswer Show(const std::string& text, const std::string& caption, MessageBoxIcon icon,
                          MessageBoxButtons buttons) override;

private:
    QPointer<QWidget> m_parent;
};

// QFileDialog over `parent`, or over the window in front.
class QtFilePicker final : public FilePicker {
public:
    explicit QtFilePicker(QWidget* parent = nullptr) : m_parent(parent) {}
    std::vector<std::string> PickFiles(const std::string& caption, const std::string& startFolder,
                                       const std::string& filter) override;
    std::optional<std::string> PickFolder(const std::string& caption,
                                          const std::string& startFolder) override;

private:
    QPointer<QWidget> m_parent;
};

// Queued calls into the thread that made the dispatcher (the user-interface thread). Calls
// still waiting when the dispatcher is destroyed are dropped, never run on a dead window.
class QtUiDispatcher final : public UiDispatcher {
public:
    QtUiDispatcher();
    void Post(std::function<void()> call) override;

private:
    QObject m_receiver;
};

}  // namespace tavrinel::kit
