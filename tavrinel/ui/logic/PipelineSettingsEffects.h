#pragma once

#include "tavrinel/ui/logic/SettingsForm.h"

namespace tavrinel {
class AgentContext;
class PipelineController;
class RegistryStore;
class ServiceControl;
}  // namespace tavrinel

namespace tavrinel::ui {

// A settings save's effects on the running program: the language in the registry store and
// the context, the receiver and the watches through the pipeline controller's thread.
class PipelineSettingsEffects final : public SettingsEffects {
public:
    PipelineSettingsEffects(PipelineController& pipeline, ServiceControl& serviceControl,
                            RegistryStore& registry, AgentContext& context)
        : m_pipeline(pipeline),
          m_serviceControl(serviceControl),
          m_registry(registry),
          m_context(context) {}

    void ApplyLanguage(int languageCode) override;
    void SwitchReceiver(bool on) override;
    void StopWatch(int number) override;
    void RestartWatch(int number, const std::string& folder) override;

private:
    PipelineController& m_pipeline;
    ServiceControl& m_serviceControl;
    RegistryStore& m_registry;
    AgentContext& m_context;
};

}  // namespace tavrinel::ui
