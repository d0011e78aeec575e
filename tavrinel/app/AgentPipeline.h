#pragma once

#include <memory>

#include "tavrinel/app/AgentRunners.h"

namespace tavrinel {

// The program's pipeline for the headless agent: every process-wide object of the intake and
// upload engine, wired to the pipeline controller as the main window wires them.
std::unique_ptr<HeadlessPipeline> MakeAgentPipeline(AgentContext& context,
                                                    const CloudContext& cloud, MessageBox& box);

}  // namespace tavrinel
