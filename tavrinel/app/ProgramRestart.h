#pragma once

#include <string>
#include <vector>

#include "tavrinel/platform/ProcessLauncher.h"

namespace tavrinel {

// A new start of this program once the run asked for it has ended in order: the same
// executable with the same arguments, started after the single-instance lock is released so
// that the new run is not refused as a second one.
class ProgramRestart {
public:
    // `arguments`: this run's, without the program name, taken before anything consumed some.
    ProgramRestart(ProcessLauncher& launcher, std::string executable,
                   std::vector<std::string> arguments);

    void Ask() { m_asked = true; }
    bool Asked() const { return m_asked; }
    // Starts the new run in a session of its own when one was asked for. True when it started;
    // false when none was asked for or the start failed.
    bool StartIfAsked();

private:
    ProcessLauncher& m_launcher;
    std::string m_executable;
    std::vector<std::string> m_arguments;
    bool m_asked = false;
};

}  // namespace tavrinel
