/*
 * Passes on what a saved setting changes: the language is set directly in both the registry and
 * the context, which keeps the two in step, while receiver and watch changes are only requested
 * and may still be pending on return.
 */
#include "tavrinel/ui/logic/PipelineSettingsEffects.h"

#include "shared/kit/WriteLanguage.h"
#include "tavrinel/core/AgentContext.h"
#include "tavrinel/core/pipeline/PipelineController.h"

namespace tavrinel::ui {

void PipelineSettingsEffects::ApplyLanguage(int languageCode) {
    kit::WriteLanguage(m_registry, languageCode);
    m_context.SetLanguageCode(languageCode);
}

void PipelineSettingsEffects::SwitchReceiver(bool on) {
    m_pipeline.SwitchReceiverAsync(on, m_serviceControl);
}

void PipelineSettingsEffects::StopWatch(int number) {
    m_pipeline.StopWatchAsync(number);
}

void PipelineSettingsEffects::RestartWatch(int number, const std::string& folder) {
    m_pipeline.RestartWatchAsync(number, folder);
}

}  // namespace tavrinel::ui
