#include "tavrinel/app/AgentPipeline.h"

#include "tavrinel/core/AgentContext.h"

namespace tavrinel {
namespace {

// Until the pipeline controller is part of the build, a headless start reads the settings and
// then reports honestly that it cannot collect or upload.
class UnavailablePipeline final : public HeadlessPipeline {
public:
    explicit UnavailablePipeline(AgentContext& context)
        : m_context(context), m_settings(&context.Log()) {}

    bool PreparePipeline() override {
        LoadProgramSettings(m_context, m_settings);
        m_context.Log().WriteLog("[Error]: the pipeline controller is not part of this build !");
        return false;
    }
    CSystemConfig& Settings() override { return m_settings; }
    bool StartPipeline(const SessionValues&) override { return false; }
    void StopPipeline() override {}

private:
    AgentContext& m_context;
    CSystemConfig m_settings;
};

}  // namespace

std::unique_ptr<HeadlessPipeline> MakeAgentPipeline(AgentContext& context, const CloudContext&) {
    return std::make_unique<UnavailablePipeline>(context);
}

}  // namespace tavrinel
