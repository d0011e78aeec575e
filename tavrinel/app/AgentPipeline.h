#pragma once

#include <memory>

#include "tavrinel/app/AgentRunners.h"

namespace tavrinel {

// The program's pipeline for the headless agent: the pipeline runtime (every process-wide
// worker wired to the pipeline controller) on the Linux platform services, with the transport
// settings of the environment. Once started it reports to `notifier` (watchdog, status).
std::unique_ptr<HeadlessPipeline> MakeAgentPipeline(AgentContext& context, MessageBox& box,
                                                    ServiceNotifier& notifier);

// The transport settings the process environment asks for: trusted certificate authorities
// from CURL_CA_BUNDLE, else SSL_CERT_FILE (a site with its own authority), else the system's.
HttpOptions TransportOptionsFromEnvironment();

}  // namespace tavrinel
