#pragma once

#include <QObject>
#include <QPointer>

#include "tavrinel/core/BackgroundWork.h"
#include "tavrinel/ui/logic/Deferral.h"

namespace tavrinel {

class PipelineLoop;
class UiDispatcher;

// Later steps on a single-shot timer of the window that asked; dropped with the window.
class QtDeferrer final : public UiDeferrer {
public:
    explicit QtDeferrer(QObject* context) : m_context(context) {}
    void After(std::uint32_t milliseconds, std::function<void()> step) override;

private:
    QObject* m_context;
};

// Work on the pipeline thread, where the study database is used anyway; the completion comes
// back to the window by a queued call, and is dropped when the window is gone.
class PipelineLoopRunner final : public BackgroundWork {
public:
    PipelineLoopRunner(PipelineLoop& loop, UiDispatcher& dispatcher, QObject* context)
        : m_loop(loop), m_dispatcher(dispatcher), m_context(context) {}
    void Run(std::function<void()> work, std::function<void()> done) override;

private:
    PipelineLoop& m_loop;
    UiDispatcher& m_dispatcher;
    QPointer<QObject> m_context;
};

}  // namespace tavrinel
