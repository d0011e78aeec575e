/*
 * Controls systemd services by running systemctl as a child process; a command succeeds only when
 * the program started and exited with 0. Unusable names are turned away before a child is started.
 */
#include "tavrinel/platform/linux/SystemctlServiceControl.h"

#include <vector>

#include "tavrinel/platform/linux/ChildProcess.h"

namespace tavrinel {

namespace {

bool UsableName(const std::string& name) {
    if (name.empty()) return false;
    for (char c : name) {
        // The cast keeps UTF-8 bytes, which can be negative as char, from counting as control
        // characters.
        if (static_cast<unsigned char>(c) < 0x20 || c == '/') return false;
    }
    return true;
}

}  // namespace

SystemctlServiceControl::SystemctlServiceControl(std::string systemctlProgram)
    : m_program(std::move(systemctlProgram)) {}

bool SystemctlServiceControl::Run(const std::vector<std::string>& arguments) {
    const linux_platform::ChildResult result = linux_platform::RunChild(m_program, arguments);
    return result.started && result.exitStatus == 0;
}

bool SystemctlServiceControl::ServiceExists(const std::string& name) {
    if (!UsableName(name)) return false;
    // cat fails when no unit file has this name; "--" keeps a name that starts with "-" from being
    // read as an option.
    return Run({"--no-pager", "--no-ask-password", "cat", "--", name});
}

bool SystemctlServiceControl::StopAndDeleteService(const std::string& name) {
    if (!UsableName(name)) return false;
    // Only queues the stop; its result is ignored, so disable runs either way and alone decides
    // the answer.
    Run({"--no-ask-password", "--no-block", "stop", "--", name});
    return Run({"--no-ask-password", "disable", "--", name});
}

std::string DefaultSystemctlProgram() {
    return linux_platform::FindSystemProgram("systemctl");
}

}  // namespace tavrinel
