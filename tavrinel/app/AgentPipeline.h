#pragma once

#include <memory>

#include "tavrinel/app/AgentRunners.h"

namespace tavrinel {

// The program's pipeline for the headless agent.
std::unique_ptr<HeadlessPipeline> MakeAgentPipeline(AgentContext& context,
                                                    const CloudContext& cloud);

}  // namespace tavrinel
