#pragma once

#include <string>
#include <vector>

#include "tavrinel/platform/ServiceControl.h"

namespace tavrinel {

// systemd units through systemctl, run with an argument vector; the unit name always follows
// "--" so that no name is taken for an option.
class SystemctlServiceControl final : public ServiceControl {
public:
    // systemctlProgram: a path, or a bare name found through PATH.
    explicit SystemctlServiceControl(std::string systemctlProgram);

    // "systemctl cat -- <name>" succeeds.
    bool ServiceExists(const std::string& name) override;
    // "systemctl --no-block stop -- <name>", then "systemctl disable -- <name>"; the result is
    // the disable's.
    bool StopAndDeleteService(const std::string& name) override;

private:
    bool Run(const std::vector<std::string>& arguments);

    std::string m_program;
};

// systemctl from the system folders.
std::string DefaultSystemctlProgram();

}  // namespace tavrinel
