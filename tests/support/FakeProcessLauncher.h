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
        std::string workingDirectory;
    };

    bool StartProgram(const std::string& programPath, const std::vector<std::string>& arguments,
                      bool hidden) override {
        return Record({programPath, arguments, hidden, {}});
    }
    bool StartProgramIn(const std::string& programPath, const std::vector<std::string>& arguments,
                        const std::string& workingDirectory) override {
        return Record({programPath, arguments, false, workingDirectory});
    }
    bool Record(const Start& start) {
        const std::string& programPath = start.program;
        starts.push_back(start);
        if (onCall) onCall("start " + programPath);
        if (!startSucceeds) return false;
        running.insert(programPath.substr(programPath.find_last_of('/') + 1));
        return true;
    }
    ProgramRun RunProgram(const std::string& programPath,
                          const std::vector<std::string>& arguments) override {
        runs.push_back({programPath, arguments, true, {}});
        if (onCall) onCall("run " + programPath);
        return runOutcome;
    }
    bool IsProcessRunning(const std::string& baseName) override {
        return running.count(baseName) != 0;
    }
    int TerminateProcesses(const std::string& baseName) override {
        return static_cast<int>(running.erase(baseName));
    }

    std::set<std::string> running;
    std::vector<Start> starts;
    std::vector<Start> runs;
    ProgramRun runOutcome{0, 0};  // what RunProgram reports: started, exit code 0
    bool startSucceeds = true;
    std::function<void(const std::string&)> onCall;
};

}  // namespace tavrinel::testing
