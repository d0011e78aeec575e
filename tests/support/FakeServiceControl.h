#pragma once

#include <set>
#include <string>
#include <vector>

#include "tavrinel/platform/ServiceControl.h"

namespace tavrinel::testing {

// A service manager that knows the services a test installs; records what was asked.
class FakeServiceControl final : public ServiceControl {
public:
    bool ServiceExists(const std::string& name) override {
        calls.push_back("exists " + name);
        return installed.count(name) != 0;
    }
    bool StopAndDeleteService(const std::string& name) override {
        calls.push_back("stop+delete " + name);
        return installed.erase(name) != 0;
    }

    std::set<std::string> installed;
    std::vector<std::string> calls;
};

}  // namespace tavrinel::testing
