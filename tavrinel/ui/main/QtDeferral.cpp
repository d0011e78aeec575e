#include "tavrinel/ui/main/QtDeferral.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>

#include "tavrinel/core/pipeline/PipelineLoop.h"

namespace tavrinel {

void QtDeferrer::After(std::uint32_t milliseconds, std::function<void()> step) {
    QTimer::singleShot(static_cast<int>(milliseconds), m_context, std::move(step));
}

void PostToUi(std::function<void()> call) {
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(call), Qt::QueuedConnection);
}

void PipelineLoopRunner::Run(std::function<bool()> work, std::function<void(bool)> done) {
    QPointer<QObject> context = m_context;
    m_loop.Post([context, work = std::move(work), done = std::move(done)] {
        const bool result = work();
        PostToUi([context, done, result] {
            if (context) done(result);
        });
    });
}

}  // namespace tavrinel
