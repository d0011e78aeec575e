#pragma once

#include <functional>

#include "tavrinel/config/SystemConfig.h"
#include "tavrinel/ui/logic/MainWindowLogic.h"

namespace tavrinel {

class PipelineRuntime;
class UiDispatcher;

// The main window's view of the pipeline runtime: every step runs on the pipeline thread and
// reports back by a queued call, so the window never waits for a database or a worker. Keeps
// a copy of the window's settings for the timers, taken on the pipeline thread after each
// prepare and reload.
class WindowPipeline final : public MainWindowPipeline {
public:
    WindowPipeline(PipelineRuntime& runtime, UiDispatcher& dispatcher);

    void Prepare(std::function<void(bool)> done) override;
    void Start(std::function<void(bool)> done) override;
    void Stop(std::function<void()> done) override;
    void ReloadSettings() override;
    void ReloadReceiverSettings() override;
    bool UnattendedMode() override;

    // The settings as last taken (user-interface thread).
    const CSystemConfig& Settings() const { return m_settings; }

private:
    // Takes the settings on the pipeline thread and hands them to this thread.
    void PublishSettings(std::function<void()> then);

    PipelineRuntime& m_runtime;
    UiDispatcher& m_dispatcher;
    CSystemConfig m_settings;
};

}  // namespace tavrinel
