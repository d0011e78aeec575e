#pragma once

// The storage service: one thread accepts associations on the port, each association is
// served on a thread of its own, and a third thread ends quiet studies. Stop() takes no new
// association, lets each open one finish the file it is receiving, aborts it and waits for it.

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmnet/assoc.h>
#include <dcmtk/dcmnet/dcasccfg.h>

#include <atomic>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "plenwick/InstanceStore.h"
#include "plenwick/ReceiverCommands.h"
#include "plenwick/ReceiverOptions.h"
#include "plenwick/StoragePaths.h"
#include "plenwick/StudyEvents.h"

namespace tavrinel {
class ProcessLauncher;
}

namespace plenwick {

class StorageService {
public:
    // All references must outlive the service.
    StorageService(const ReceiverOptions& options, DBManagerEx& database,
                   const tavrinel::AppLog& log, tavrinel::ProcessLauncher& launcher,
                   tavrinel::Clock& clock, std::string commandSearchPath);
    ~StorageService();
    StorageService(const StorageService&) = delete;
    StorageService& operator=(const StorageService&) = delete;

    // Prepares the output folder, opens the port and starts accepting; false (and logged) when
    // any of it fails.
    bool Start();
    void Stop();

private:
    struct Worker {
        std::thread thread;
        std::atomic<bool> done{false};
    };

    void AcceptLoop();
    void TickLoop();
    void ReapFinishedWorkers(bool all);

    const ReceiverOptions& m_options;
    const tavrinel::AppLog& m_log;
    tavrinel::Clock& m_clock;
    CommandRunner m_commands;
    StudyFolders m_folders;
    std::unique_ptr<StudyEvents> m_events;
    InstanceStore m_store;
    DcmAssociationConfiguration m_profiles;
    bool m_useProfiles = false;

    T_ASC_Network* m_network = nullptr;
    std::atomic<bool> m_stopping{false};
    std::thread m_acceptor;
    std::thread m_ticker;
    std::mutex m_tickMutex;
    std::condition_variable m_tickWake;
    std::list<Worker> m_workers;  // only the acceptor thread touches it while running
    int m_nextAssociation = 0;
};

}  // namespace plenwick
