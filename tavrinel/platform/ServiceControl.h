#pragma once

#include <string>

namespace tavrinel {

// The system's service manager, for the companion services that an upgrade or a receiver
// restart must take out of the way. The program never installs or starts a service.
class ServiceControl {
public:
    virtual ~ServiceControl() = default;

    // True when the service manager knows a service of this name.
    virtual bool ServiceExists(const std::string& name) = 0;
    // Sends the service one stop request without waiting for it to stop, then removes it from
    // the services started with the system. True when it was removed.
    virtual bool StopAndDeleteService(const std::string& name) = 0;
};

}  // namespace tavrinel
