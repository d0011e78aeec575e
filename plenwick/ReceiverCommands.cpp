/*
 * Turns a configured command line into a program and an argument list and starts it through the
 * launcher. Run splits the text, fills in the placeholders, resolves the first word to a program
 * and then either starts it and returns or waits for its exit status. Failures end in the log and
 * are not returned, so callers carry on regardless.
 */
#include "plenwick/ReceiverCommands.h"

#include "tavrinel/base/AppLog.h"
#include "tavrinel/platform/ProcessLauncher.h"
#include "tavrinel/platform/linux/ChildProcess.h"

namespace plenwick {

namespace {

// Makes one pass from left to right and does not scan inserted values again, so a received title
// that contains "#f" stays as it is. With "#a" set to "AE1", the word "x=#a#z" becomes "x=AE1#z":
// an unknown pair is copied unchanged, and so is a "#" at the end.
std::string Substitute(std::string word, const Placeholders& values) {
    std::string out;
    std::size_t at = 0;
    while (at < word.size()) {
        bool replaced = false;
        if (word[at] == '#' && at + 1 < word.size()) {
            const auto found = values.find(word.substr(at, 2));
            if (found != values.end()) {
                out += found->second;
                at += 2;
                replaced = true;
            }
        }
        if (!replaced) out.push_back(word[at++]);
    }
    return out;
}

}  // namespace

std::vector<std::string> CommandArguments(const std::string& commandLine,
                                          const Placeholders& values) {
    std::vector<std::string> words;
    std::size_t at = 0;
    while (at < commandLine.size()) {
        const std::size_t start = commandLine.find_first_not_of(' ', at);
        if (start == std::string::npos) break;
        const std::size_t end = commandLine.find(' ', start);
        // An `end` of npos is passed on as the length, which takes the rest of the line.
        const std::string word =
            commandLine.substr(start, end == std::string::npos ? end : end - start);
        // Replacement comes after splitting, so a folder name with a space remains one argument.
        // Quotes have no special meaning here: they do not hold words together and are passed on
        // as ordinary characters.
        words.push_back(Substitute(word, values));
        at = end == std::string::npos ? commandLine.size() : end;
    }
    return words;
}

std::string ResolveProgram(const std::string& word, const std::string& searchPath) {
    return tavrinel::linux_platform::FindOnSearchPath(word, searchPath);
}

CommandRunner::CommandRunner(tavrinel::ProcessLauncher& launcher, const tavrinel::AppLog& log,
                             std::string searchPath, bool sync)
    : m_launcher(launcher), m_log(log), m_searchPath(std::move(searchPath)), m_sync(sync) {}

void CommandRunner::Run(const char* what, const std::string& commandLine,
                        const Placeholders& values) {
    if (commandLine.empty()) return;
    std::vector<std::string> words = CommandArguments(commandLine, values);
    // A line of nothing but spaces passes the first check yet gives no words, and front() below
    // needs at least one.
    if (words.empty()) return;
    const std::string program = ResolveProgram(words.front(), m_searchPath);
    if (program.empty()) {
        m_log.WriteLog(std::string("[Error]: ") + what +
                       " is Failed ! program not found: " + words.front());
        return;
    }
    // The launcher takes the program separately, so the list must hold the arguments alone.
    words.erase(words.begin());
    if (!m_sync) {
        if (!m_launcher.StartProgram(program, words, true)) {
            m_log.WriteLog(std::string("[Error]: ") + what + " is Failed ! cannot start " +
                           program);
        }
        return;
    }
    const tavrinel::ProgramRun run = m_launcher.RunProgram(program, words);
    // A program that could not be started counts as -1, so it is logged by the same branch as a
    // nonzero exit.
    const int status = run.spawnError != 0 ? -1 : run.exitStatus;
    if (status != 0) {
        m_log.WriteLog(std::string("[Error]: ") + what + " is Failed ! " + program +
                       " ended with status " + std::to_string(status));
    }
}

}  // namespace plenwick
