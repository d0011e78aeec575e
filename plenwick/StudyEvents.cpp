/*
 * Keeps a map of open studies and decides when each one ends. Storing and Stored open or refresh a
 * study through Hold; AssociationEnded, Tick and EndAll each collect the studies that are over and
 * pass them to End. One mutex guards the map, and End releases it before it runs commands, so a
 * slow command does not hold up associations that are storing.
 */
#include "plenwick/StudyEvents.h"

#include "plenwick/StoragePaths.h"

namespace plenwick {

StudyEvents::StudyEvents(int timeoutSeconds, std::string command, StudyFolders& folders,
                         CommandRunner& runner)
    : m_timeoutMs(timeoutSeconds > 0 ? static_cast<std::uint64_t>(timeoutSeconds) * 1000 : 0),
      m_byTimeout(timeoutSeconds > 0),
      m_command(std::move(command)),
      m_folders(folders),
      m_runner(runner) {}

void StudyEvents::Storing(int association, const std::string& studyUid, std::uint64_t nowMs) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Hold(association, studyUid, nowMs);
}

void StudyEvents::Stored(int association, const std::string& studyUid,
                         const std::string& studyFolder, const Placeholders& peer,
                         std::uint64_t nowMs) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Study& study = Hold(association, studyUid, nowMs);
    // The latest file wins: the end-of-study command sees the folder and peer values of the last
    // file stored.
    study.folder = studyFolder;
    study.peer = peer;
}

StudyEvents::Study& StudyEvents::Hold(int association, const std::string& studyUid,
                                      std::uint64_t nowMs) {
    Study& study = m_open[studyUid];
    study.lastMs = nowMs;
    study.associations.insert(association);
    return study;
}

void StudyEvents::AssociationEnded(int association) {
    std::unique_lock<std::mutex> lock(m_mutex);
    std::vector<std::string> ended;
    for (auto& [uid, study] : m_open) {
        // Studies this association never held are skipped. If 3 and 5 hold a study, the end of 3
        // leaves {5} and the study open; the end of 5 empties the set and ends it, unless a
        // time-out is in use.
        if (study.associations.erase(association) == 0) continue;
        if (!m_byTimeout && study.associations.empty()) ended.push_back(uid);
    }
    End(std::move(ended), lock);
}

void StudyEvents::Tick(std::uint64_t nowMs) {
    if (!m_byTimeout) return;
    std::unique_lock<std::mutex> lock(m_mutex);
    std::vector<std::string> ended;
    for (const auto& [uid, study] : m_open) {
        // With a time-out of 30 s (30000 ms) and a last file at 100000 ms, the study ends at the
        // first tick at or after 130000 ms.
        if (nowMs >= study.lastMs + m_timeoutMs) ended.push_back(uid);
    }
    End(std::move(ended), lock);
}

void StudyEvents::EndAll() {
    std::unique_lock<std::mutex> lock(m_mutex);
    std::vector<std::string> ended;
    for (const auto& entry : m_open) ended.push_back(entry.first);
    End(std::move(ended), lock);
}

// The caller passes its held lock and gets it back released. The UIDs must have been collected
// under that same lock, since at() throws for a study no longer in the map.
void StudyEvents::End(std::vector<std::string> ended, std::unique_lock<std::mutex>& lock) {
    std::vector<Study> finished;
    for (const std::string& uid : ended) {
        // Forgotten while the lock is held, so a Storing call for the same study comes either
        // wholly before this end or after it.
        m_folders.Forget(uid);
        finished.push_back(std::move(m_open.at(uid)));
        m_open.erase(uid);
    }
    lock.unlock();
    for (Study& study : finished) {
        if (study.folder.empty()) continue;  // none of its files could be stored
        Placeholders values = study.peer;
        values["#p"] = study.folder;
        // The event concerns a whole study, so any single-file value carried over from the peer's
        // placeholders is blanked.
        values["#f"] = "";
        m_runner.Run("ExecOnEndOfStudy", m_command, values);
    }
}

}  // namespace plenwick
