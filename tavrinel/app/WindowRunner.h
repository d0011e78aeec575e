#pragma once

#include "tavrinel/core/TavrinelApp.h"

namespace tavrinel {

class StopSignal;

// The program with its windows, on the Linux platform services.
// Exit codes: 0 closed in order, 1 the start failed, 2 the login window was closed.
class WindowRunner final : public MainWindowRunner {
public:
    WindowRunner(int& argc, char** argv, StopSignal& stop, RegistryStore& registry)
        : m_argc(argc), m_argv(argv), m_stop(stop), m_registry(registry) {}
    int RunModal(AgentContext& context) override;

private:
    int& m_argc;
    char** m_argv;
    StopSignal& m_stop;
    RegistryStore& m_registry;
};

}  // namespace tavrinel
