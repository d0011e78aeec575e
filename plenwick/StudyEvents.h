#pragma once

// When a study is complete. With a positive end-of-study time-out a study ends once no file of
// it has arrived for that many seconds; otherwise it ends when the last association that
// delivered files of it ends. An ended study frees its folder name (a later file of the same
// study starts a new folder) and runs the end-of-study command.

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "plenwick/ReceiverCommands.h"

namespace plenwick {

class StudyFolders;

class StudyEvents {
public:
    // `command` may be empty (no command); `runner` runs it.
    StudyEvents(int timeoutSeconds, std::string command, StudyFolders& folders,
                CommandRunner& runner);

    // Association `association` is storing a file of the study and is about to choose its
    // folder: from now on the study stays open until this association ends too.
    void Storing(int association, const std::string& studyUid, std::uint64_t nowMs);
    // A file of the study was stored into `studyFolder` (full path) by association `association`.
    void Stored(int association, const std::string& studyUid, const std::string& studyFolder,
                const Placeholders& peer, std::uint64_t nowMs);
    void AssociationEnded(int association);
    // Ends the studies quiet for the time-out; call about once a second.
    void Tick(std::uint64_t nowMs);
    // Ends every open study (the program stops).
    void EndAll();

private:
    struct Study {
        std::string folder;
        Placeholders peer;
        std::uint64_t lastMs = 0;
        std::set<int> associations;  // open associations that delivered files of it
    };
    // Removes the ended studies under the lock, then runs their commands without it.
    // Under m_mutex: the study is open, held by `association`, last heard of at `nowMs`.
    Study& Hold(int association, const std::string& studyUid, std::uint64_t nowMs);
    void End(std::vector<std::string> ended, std::unique_lock<std::mutex>& lock);

    std::uint64_t m_timeoutMs;
    bool m_byTimeout;
    std::string m_command;
    StudyFolders& m_folders;
    CommandRunner& m_runner;
    std::mutex m_mutex;
    std::map<std::string, Study> m_open;
};

}  // namespace plenwick
