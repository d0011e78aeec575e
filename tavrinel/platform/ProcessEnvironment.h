#pragma once

#include <optional>
#include <string>

namespace tavrinel {

// Where the program and the machine keep their files.
class ProcessEnvironment {
public:
    virtual ~ProcessEnvironment() = default;
    // The folder of the running executable, ending in "/".
    virtual std::string ProgramDirectory() const = 0;
    // The machine-wide data folder shared by all users, without a trailing "/"; nullopt when it
    // cannot be determined.
    virtual std::optional<std::string> SystemDirectory() const = 0;
    // The folder whose Logs/ holds the program's log, ending in "/": the program directory,
    // unless a start keeps its files elsewhere.
    virtual std::string LogDirectory() const { return ProgramDirectory(); }
};

}  // namespace tavrinel
