#pragma once

#include <memory>

#include "tavrinel/app/AgentRunners.h"

namespace tavrinel {

// The program's pipeline for the headless agent: the pipeline runtime (every process-wide
// worker wired to the pipeline controller) on the Linux platform services.
std::unique_ptr<HeadlessPipeline> MakeAgentPipeline(AgentContext& context, MessageBox& box);

}  // namespace tavrinel
