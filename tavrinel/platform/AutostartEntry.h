#pragma once

#include <string>

namespace tavrinel {

// Starting the program when the user's desktop session starts.
class AutostartEntry {
public:
    virtual ~AutostartEntry() = default;

    // Makes `executablePath` start with the session under `name`. False when the entry could not
    // be written.
    virtual bool Install(const std::string& name, const std::string& executablePath) = 0;
    // Removes the entry of `name`; true also when there was none.
    virtual bool Remove(const std::string& name) = 0;
};

}  // namespace tavrinel
