/*
 * Keeps this run's command line and launches it again through the ProcessLauncher if a restart was
 * asked for.
 */
#include "tavrinel/app/ProgramRestart.h"

namespace tavrinel {

ProgramRestart::ProgramRestart(ProcessLauncher& launcher, std::string executable,
                               std::vector<std::string> arguments)
    : m_launcher(launcher),
      m_executable(std::move(executable)),
      m_arguments(std::move(arguments)) {}

bool ProgramRestart::StartIfAsked() {
    if (!m_asked || m_executable.empty()) return false;
    // Cleared before the launch, so one request gives at most one try, even if it fails.
    m_asked = false;
    return m_launcher.StartProgram(m_executable, m_arguments, false);
}

}  // namespace tavrinel
