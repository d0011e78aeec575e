/*
 * Runs a DICOM listener: the acceptor thread hands each association to a worker thread, and a
 * ticker thread drives the study time-outs. The workers get the store, the study events and the
 * stop flag through one context built when the accept loop starts. Shutdown depends on its order:
 * the acceptor is joined before the worker list is emptied, the workers before the remaining
 * studies are ended, and the network is dropped last. Without sorting there are no study events,
 * so calls through that pointer are guarded.
 */
#include "plenwick/StorageService.h"

#include <dcmtk/dcmnet/dcasccff.h>

#include <chrono>
#include <cstdlib>
#include <system_error>

#include "plenwick/Association.h"
#include "tavrinel/base/AppLog.h"
#include "tavrinel/platform/Clock.h"

namespace plenwick {

namespace {

// How long the acceptor waits for a connection before it looks at the stop request again.
constexpr int kAcceptStepSeconds = 1;

}  // namespace

// Members are initialised in their declaration order, which matters here: the study events need
// the folders and the command runner, and the store takes the raw event pointer, null for
// SortMode::None.
StorageService::StorageService(const ReceiverOptions& options, DBManagerEx& database,
                               const tavrinel::AppLog& log, tavrinel::ProcessLauncher& launcher,
                               tavrinel::Clock& clock, std::string commandSearchPath)
    : m_options(options),
      m_log(log),
      m_clock(clock),
      m_commands(launcher, log, std::move(commandSearchPath), options.execSync),
      m_folders(options),
      m_events(options.sortMode == SortMode::None
                   ? nullptr
                   : std::make_unique<StudyEvents>(options.endOfStudyTimeoutSeconds,
                                                   options.execOnEndOfStudy, m_folders,
                                                   m_commands)),
      m_store(options, database, log, m_folders, m_commands, m_events.get(), clock) {}

StorageService::~StorageService() {
    // After an explicit Stop() this second call finds no joinable thread, no worker, no open study
    // and a null network, so it changes nothing.
    Stop();
}

bool StorageService::Start() {
    if (!m_store.PrepareOutputFolder()) return false;
    if (!m_options.associationConfigFile.empty()) {
        const OFCondition loaded = DcmAssociationConfigurationFile::initialize(
            m_profiles, m_options.associationConfigFile.c_str());
        const char* profile = m_options.associationProfile.c_str();
        // A file can load and still lack the named profile, or hold one unfit for a receiver, so
        // both are checked before the port opens.
        if (loaded.bad() || !m_profiles.isKnownProfile(profile) ||
            !m_profiles.isValidSCPProfile(profile)) {
            m_log.WriteLog("[Error]: Load association profile " + m_options.associationProfile +
                           " from " + m_options.associationConfigFile + " is Failed ! " +
                           (loaded.bad() ? loaded.text() : "no such profile for a receiver"));
            return false;
        }
        // Must be set before the acceptor starts, because AcceptLoop reads it once, when it builds
        // its context.
        m_useProfiles = true;
    }
    // DCMTK turns Nagle's algorithm off only when this says so; with it on, every response
    // waits about 40 ms for the sender's delayed acknowledgement.
    ::setenv("TCP_NODELAY", "1", 1);
    const OFCondition cond = ASC_initializeNetwork(NET_ACCEPTOR, m_options.port,
                                                   m_options.acseTimeoutSeconds, &m_network);
    if (cond.bad()) {
        m_log.WriteLog("[Error]: Listen on port " + std::to_string(m_options.port) +
                       " is Failed ! " + cond.text());
        m_network = nullptr;
        return false;
    }
    // Reset before the threads start: a flag left true by an earlier Stop() would end both loops
    // at once.
    m_stopping = false;
    m_acceptor = std::thread([this] { AcceptLoop(); });
    m_ticker = std::thread([this] { TickLoop(); });
    return true;
}

void StorageService::Stop() {
    {
        // The flag is atomic, but setting it under the mutex keeps the ticker from missing the
        // wake-up between its check of the flag and its wait.
        std::lock_guard<std::mutex> lock(m_tickMutex);
        m_stopping = true;
    }
    m_tickWake.notify_all();
    // The acceptor goes first, since it is the one adding to m_workers; after this join the list
    // can be emptied from here.
    if (m_acceptor.joinable()) m_acceptor.join();
    if (m_ticker.joinable()) m_ticker.join();
    ReapFinishedWorkers(true);
    if (m_events) m_events->EndAll();
    if (m_network != nullptr) ASC_dropNetwork(&m_network);
    m_network = nullptr;
}

void StorageService::AcceptLoop() {
    const AssociationContext context{m_options,
                                     m_store,
                                     m_events.get(),
                                     m_log,
                                     m_clock,
                                     m_stopping,
                                     m_useProfiles ? &m_profiles : nullptr};
    while (!m_stopping) {
        ReapFinishedWorkers(false);
        T_ASC_Association* assoc = nullptr;
        const OFCondition cond =
            ASC_receiveAssociation(m_network, &assoc, m_options.maxPdu, nullptr, nullptr, OFFalse,
                                   DUL_NOBLOCK, kAcceptStepSeconds);
        if (cond.bad()) {
            // This condition only means that the accept step ran out with no caller, so it is not
            // logged and the loop looks at m_stopping again.
            if (cond != DUL_NOASSOCIATIONREQUEST) {
                m_log.WriteLog(std::string("[Warning]: Receive association is Failed ! ") +
                               cond.text());
                ASC_dropAssociation(assoc);
            }
            ASC_destroyAssociation(&assoc);
            continue;
        }
        // A std::list keeps its elements in place when others are added or erased, so the thread
        // may hold this reference until its own entry is reaped.
        Worker& worker = m_workers.emplace_back();
        const int id = ++m_nextAssociation;
        try {
            // The context is captured by copy because workers can outlive AcceptLoop, whose local
            // it is.
            worker.thread = std::thread([assoc, id, context, &worker, this] {
                {
                    Association association(assoc, id, context);
                    association.Run();
                }
                // The inner scope has already destroyed the Association, so the study events hear
                // of the end only after it is gone.
                if (m_events) m_events->AssociationEnded(id);
                // Set last, so that the join in ReapFinishedWorkers(false) has next to nothing
                // left to wait for.
                worker.done = true;
            });
        } catch (const std::system_error& error) {
            m_log.WriteLog(std::string("[Error]: Start a thread for an association is Failed ! ") +
                           error.what());
            // The thread never started, so the entry just added is removed and the association is
            // closed here instead of by a worker.
            m_workers.pop_back();
            ASC_dropAssociation(assoc);
            ASC_destroyAssociation(&assoc);
        }
    }
}

void StorageService::ReapFinishedWorkers(bool all) {
    for (auto it = m_workers.begin(); it != m_workers.end();) {
        if (all || it->done) {
            // With `all` set, this join blocks until a still running association has ended.
            it->thread.join();
            it = m_workers.erase(it);
        } else {
            ++it;
        }
    }
}

void StorageService::TickLoop() {
    std::unique_lock<std::mutex> lock(m_tickMutex);
    while (!m_stopping) {
        m_tickWake.wait_for(lock, std::chrono::seconds(1));
        if (m_stopping || !m_events) continue;
        // Tick can run end-of-study commands; holding the mutex meanwhile would block Stop()
        // before it could even set the flag.
        lock.unlock();
        m_events->Tick(m_clock.NowMs());
        lock.lock();
    }
}

}  // namespace plenwick
