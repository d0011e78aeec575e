#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QThreadPool>
#include <functional>
#include <utility>

namespace tavrinel::kit {

// Runs `work` on a pool thread, so a window never waits on the network, a program or a file
// check, and hands its result to `done` on the user-interface thread by a queued call. When
// `context` (the window that asked) is gone by then, the result is dropped.
template <typename Result>
void RunOffUiThread(QObject* context, std::function<Result()> work,
                    std::function<void(Result)> done) {
    QPointer<QObject> guard(context);
    QThreadPool::globalInstance()->start([guard, work = std::move(work), done = std::move(done)] {
        Result result = work();
        QCoreApplication* app = QCoreApplication::instance();
        if (!app) return;
        QMetaObject::invokeMethod(
            app,
            [guard, done, result = std::move(result)] {
                // Read on the user-interface thread, where the context is destroyed.
                if (guard) done(result);
            },
            Qt::QueuedConnection);
    });
}

}  // namespace tavrinel::kit
