#pragma once

#include <QObject>

#include "shared/kit/ThreadBridge.h"
#include "tavrinel/core/BackgroundWork.h"

namespace tavrinel::ui {

// Background work on the Qt thread pool; completions come back to the user-interface thread
// and are dropped when `context` (the window) is gone by then.
class QtBackgroundWork final : public BackgroundWork {
public:
    explicit QtBackgroundWork(QObject* context) : m_context(context) {}

    void Run(std::function<void()> work, std::function<void()> done) override {
        kit::RunOffUiThread<bool>(
            m_context,
            [work = std::move(work)] {
                work();
                return true;
            },
            [done = std::move(done)](bool) { done(); });
    }

private:
    QObject* m_context;
};

}  // namespace tavrinel::ui
