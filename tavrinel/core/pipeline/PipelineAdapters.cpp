/*
 * Passes the pipeline's calls on to the heartbeat thread and the directory watches, and gives a
 * renewed session to both the caller and the heartbeat.
 */
#include "tavrinel/core/pipeline/PipelineAdapters.h"

namespace tavrinel {

void SessionHeartbeat::StartHeartbeat(const std::string& fileServerBase,
                                      const std::string& cookie) {
    if (!m_enabled) return;
    // Address and cookie are set before the thread starts, so its first beat already has them.
    m_thread.setFileServerBase(fileServerBase);
    m_thread.setCookie(cookie);
    m_thread.Start();
}

void SessionHeartbeat::StopHeartbeat() {
    m_thread.Stop();
}

bool HeartbeatFollowingRenewal::RenewSession(SessionValues& session) {
    SessionValues fresh;
    if (!m_login || m_login(fresh).failure != LoginFailure::None) return false;
    // Reached only after a successful login: a failed one leaves the caller's session and the
    // heartbeat's values unchanged. The heartbeat thread is neither started nor stopped here.
    session = fresh;
    m_thread.setFileServerBase(fresh.fileServerBase);
    m_thread.setCookie(fresh.sessionCookie);
    return true;
}

void DirectoryWatchSetControl::SetFileNameExtension(const std::string& fileNameExtension) {
    m_watches.SetFileNameExtension(fileNameExtension);
}

bool DirectoryWatchSetControl::StartDirectoryWatch(int number, const std::string& folder) {
    return m_watches.Watcher(number).StartDirectoryWatch(folder);
}

void DirectoryWatchSetControl::StopDirectoryWatch(int number) {
    m_watches.Watcher(number).StopDirectoryWatch();
}

void DirectoryWatchSetControl::ServeWatcher(int number) {
    m_watches.Watcher(number).ServeWatcher();
}

}  // namespace tavrinel
