#pragma once

// Puts a completely received file in its place and records it for the agent. A file is
// written under a hidden temporary name in the output folder, renamed to its final name, and
// only then recorded in SCPbuffer.db in mode "0", so the agent never takes a half-written file.
// A file that cannot be placed or recorded is removed and the sender gets a failure status.

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctypes.h>

#include <atomic>
#include <string>

#include "plenwick/ReceiverCommands.h"
#include "plenwick/ReceiverOptions.h"
#include "plenwick/StoragePaths.h"

class DBManagerEx;

namespace tavrinel {
class AppLog;
class Clock;
}  // namespace tavrinel

namespace plenwick {

class StudyEvents;

// The sender of one association, for the log and the command placeholders.
struct Peer {
    int association = 0;
    std::string callingAeTitle;
    std::string calledAeTitle;
    std::string host;
};

class InstanceStore {
public:
    // `events` may be null (no sorting). All references must outlive the store.
    InstanceStore(const ReceiverOptions& options, DBManagerEx& database,
                  const tavrinel::AppLog& log, StudyFolders& folders, CommandRunner& commands,
                  StudyEvents* events, tavrinel::Clock& clock);

    // Creates the output folder and removes the temporary files an earlier run left behind;
    // false (and logged) when the folder cannot be made.
    bool PrepareOutputFolder();
    // A fresh hidden temporary path in the output folder.
    std::string TemporaryPath();
    // Moves the written temporary file to its place and records it: the DIMSE status
    // (STATUS_Success, or a failure status after which nothing is left behind).
    Uint16 Finish(const std::string& temporaryPath, const InstanceKeys& keys, const Peer& peer);
    // Removes a temporary file of a failed reception.
    void Discard(const std::string& temporaryPath);

private:
    // Renames without replacing, adding "_<n>" before the extension while the name is taken.
    bool RenameToFreeName(const std::string& from, std::string& to);

    const ReceiverOptions& m_options;
    DBManagerEx& m_database;
    const tavrinel::AppLog& m_log;
    StudyFolders& m_folders;
    CommandRunner& m_commands;
    StudyEvents* m_events;
    tavrinel::Clock& m_clock;
    std::atomic<unsigned long> m_counter{0};
};

}  // namespace plenwick
