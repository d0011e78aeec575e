#pragma once

#include <string>
#include <vector>

namespace tavrinel {

// How a program run to its end went.
struct ProgramRun {
    int spawnError = 0;   // errno when the program could not be started, else 0
    int exitStatus = -1;  // its exit code once started; -1 when it ended by a signal
};

// Starts programs by path, or by bare name through PATH, and finds running ones by name. Programs
// are always started with an argument vector, never through a shell.
class ProcessLauncher {
public:
    virtual ~ProcessLauncher() = default;

    // Starts `programPath` with `arguments` (not counting the program itself) in its own session,
    // so it outlives this process and ignores the terminal's Ctrl-C. Hidden: no standard input or
    // output. True when the program was started.
    virtual bool StartProgram(const std::string& programPath,
                              const std::vector<std::string>& arguments, bool hidden) = 0;
    // As StartProgram, not hidden, with `workingDirectory` as the program's working folder.
    virtual bool StartProgramIn(const std::string& programPath,
                                const std::vector<std::string>& arguments,
                                const std::string& workingDirectory) = 0;
    // Runs `programPath` with `arguments` and waits for it to end; output is discarded. Call it
    // off the user-interface thread.
    virtual ProgramRun RunProgram(const std::string& programPath,
                                  const std::vector<std::string>& arguments) = 0;
    // True when a process whose executable has this base name runs ("Plenwick").
    virtual bool IsProcessRunning(const std::string& baseName) = 0;
    // Asks every process of this base name except this one to end; the number asked.
    virtual int TerminateProcesses(const std::string& baseName) = 0;
};

}  // namespace tavrinel
