/*
 * Delays steps with a timer bound to a context object, and sends work to the pipeline loop with
 * its completion posted back.
 */
#include "tavrinel/ui/main/QtDeferral.h"

#include <QTimer>

#include "tavrinel/core/pipeline/PipelineLoop.h"
#include "tavrinel/platform/UiDispatcher.h"

namespace tavrinel {

void QtDeferrer::After(std::uint32_t milliseconds, std::function<void()> step) {
    QTimer::singleShot(static_cast<int>(milliseconds), m_context, std::move(step));
}

void PipelineLoopRunner::Run(std::function<void()> work, std::function<void()> done) {
    // The dispatcher's address is captured instead of this, so queued work does not need the
    // runner itself.
    UiDispatcher* dispatcher = &m_dispatcher;
    m_loop.Post([dispatcher, context = m_context, work = std::move(work), done = std::move(done)] {
        work();
        dispatcher->Post([context, done] {
            // Read on the user-interface thread, where the window is destroyed.
            if (context) done();
        });
    });
}

}  // namespace tavrinel
