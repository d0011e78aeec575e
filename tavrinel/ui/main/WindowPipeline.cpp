/*
 * Forwards the window's requests to the pipeline controller and posts the results back through the
 * dispatcher. Prepare and ReloadSettings also refresh the settings copy. That copy is written only
 * inside a dispatched call, so the window's thread can read it without a lock.
 */
#include "tavrinel/ui/main/WindowPipeline.h"

#include "tavrinel/core/pipeline/PipelineRuntime.h"
#include "tavrinel/platform/UiDispatcher.h"

namespace tavrinel {

WindowPipeline::WindowPipeline(PipelineRuntime& runtime, UiDispatcher& dispatcher)
    : m_runtime(runtime), m_dispatcher(dispatcher) {}

void WindowPipeline::PublishSettings(std::function<void()> then) {
    // On the pipeline thread: the controller's operations run there without waiting.
    CSystemConfig settings = m_runtime.Controller().Settings();
    // The settings travel by value, and the copy is replaced before the follow-up step runs, so
    // that step already sees the new values.
    m_dispatcher.Post([this, settings, then = std::move(then)] {
        m_settings = settings;
        if (then) then();
    });
}

void WindowPipeline::Prepare(std::function<void(bool)> done) {
    m_runtime.Loop().Post([this, done = std::move(done)] {
        const bool prepared = m_runtime.Controller().PreparePipeline();
        // The result is reported through PublishSettings, also when preparing failed.
        PublishSettings([done, prepared] { done(prepared); });
    });
}

void WindowPipeline::Start(std::function<void(bool)> done) {
    m_runtime.Controller().StartPipelineAsync([this, done = std::move(done)](bool started) {
        m_dispatcher.Post([done, started] { done(started); });
    });
}

void WindowPipeline::Stop(std::function<void()> done) {
    m_runtime.Controller().StopPipelineAsync(
        [this, done = std::move(done)] { m_dispatcher.Post(done); });
}

void WindowPipeline::ReloadSettings() {
    m_runtime.Loop().Post([this] {
        m_runtime.Controller().ReloadSettings();
        PublishSettings({});
    });
}

void WindowPipeline::ReloadReceiverSettings() {
    m_runtime.Loop().Post([this] { m_runtime.Controller().ReloadReceiverSettings(); });
}

// Answers from the local copy without asking the controller, so it reflects the last published
// settings.
bool WindowPipeline::UnattendedMode() {
    return m_settings.isWatchDirectory || m_settings.isDicomFileTransfer;
}

}  // namespace tavrinel
