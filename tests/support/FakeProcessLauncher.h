/*
 * Plays the process table with a set of names and records the calls that start or run a program.
 * StartProgram adds to the set, TerminateProcesses removes from it and IsProcessRunning looks in
 * it; a test may also edit it directly. RunProgram leaves the set alone and returns runExitCode.
 */
#pragma once

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "tavrinel/platform/ProcessLauncher.h"

namespace tavrinel::testing {

// Processes that "run" by name; a started program runs under the base name of its path.
class FakeProcessLauncher final : public ProcessLauncher {
public:
    struct Start {
        std::string program;
        std::vector<std::string> arguments;
        bool hidden;
    };

    bool StartProgram(const std::string& programPath, const std::vector<std::string>& arguments,
                      bool hidden) override {
        starts.push_back({programPath, arguments, hidden});
        // The hook runs before startSucceeds is read and before the set changes, so it is also
        // called for a start that fails.
        if (onCall) onCall("start " + programPath);
        if (!startSucceeds) return false;
        // "/opt/app/agent" becomes "agent"; without a slash, npos + 1 wraps to 0 and the whole
        // name is kept.
        running.insert(programPath.substr(programPath.find_last_of('/') + 1));
        return true;
    }
    int RunProgram(const std::string& programPath,
                   const std::vector<std::string>& arguments) override {
        runs.push_back({programPath, arguments, true});
        if (onCall) onCall("run " + programPath);
        return runExitCode;
    }
    bool IsProcessRunning(const std::string& baseName) override {
        return running.count(baseName) != 0;
    }
    int TerminateProcesses(const std::string& baseName) override {
        // The set holds a name once, so the result is 0 or 1 however often the program was
        // started.
        return static_cast<int>(running.erase(baseName));
    }

    std::set<std::string> running;
    std::vector<Start> starts;
    std::vector<Start> runs;  // programs run to their end
    int runExitCode = 0;
    bool startSucceeds = true;
    std::function<void(const std::string&)> onCall;
};

}  // namespace tavrinel::testing
