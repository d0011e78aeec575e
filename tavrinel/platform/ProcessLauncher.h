#pragma once

#include <string>
#include <vector>

namespace tavrinel {

// Starts companion programs by path and finds running ones by name. Programs are always
// started with an argument vector, never through a shell.
class ProcessLauncher {
public:
    virtual ~ProcessLauncher() = default;

    // Starts `programPath` with `arguments` (not counting the program itself) in its own session,
    // so it outlives this process and ignores the terminal's Ctrl-C. Hidden: no standard input or
    // output. True when the program was started.
    virtual bool StartProgram(const std::string& programPath,
                              const std::vector<std::string>& arguments, bool hidden) = 0;
    // Runs `programPath` with `arguments` hidden and waits for it to end: its exit code, or -1
    // when it did not start or a signal ended it.
    virtual int RunProgram(const std::string& programPath,
                           const std::vector<std::string>& arguments) = 0;
    // True when a process whose executable has this base name runs ("Plenwick").
    virtual bool IsProcessRunning(const std::string& baseName) = 0;
    // Asks every process of this base name except this one to end; the number asked.
    virtual int TerminateProcesses(const std::string& baseName) = 0;
};

}  // namespace tavrinel
