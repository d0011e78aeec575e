#pragma once

// The commands an administrator sets for each received file and for each finished study. They
// run without a shell: the option's text is split at spaces into the program and its
// arguments, and placeholders are replaced inside each argument, so a received value can add
// no argument and no shell syntax.

#include <map>
#include <string>
#include <vector>

namespace tavrinel {
class AppLog;
class ProcessLauncher;
}  // namespace tavrinel

namespace plenwick {

// Placeholders: "#p" folder of the file (or the study folder), "#f" file name, "#a" calling
// AE title, "#c" called AE title, "#r" the sender's address.
using Placeholders = std::map<std::string, std::string>;

// The argument vector of a command line: words split at spaces, placeholders replaced.
std::vector<std::string> CommandArguments(const std::string& commandLine,
                                          const Placeholders& values);

// The program of a command's first word: as given when it holds a "/", else the first
// executable of that name on `searchPath` (":"-separated); empty when there is none.
std::string ResolveProgram(const std::string& word, const std::string& searchPath);

class CommandRunner {
public:
    // sync: wait for each command to end (the association waits with it).
    CommandRunner(tavrinel::ProcessLauncher& launcher, const tavrinel::AppLog& log,
                  std::string searchPath, bool sync);

    // Runs one command; `what` names it in the log ("ExecOnReception"). Failures are logged.
    void Run(const char* what, const std::string& commandLine, const Placeholders& values);

private:
    tavrinel::ProcessLauncher& m_launcher;
    const tavrinel::AppLog& m_log;
    std::string m_searchPath;
    bool m_sync;
};

}  // namespace plenwick
