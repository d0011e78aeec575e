#pragma once

// The pipeline's view of the components that exist already: the session heartbeat thread and
// the set of three directory watches.

#include "tavrinel/cloud/Session.h"
#include "tavrinel/core/pipeline/PipelineParts.h"
#include "tavrinel/intake/watch/DirectoryWatchSet.h"

namespace tavrinel {

class SessionHeartbeat final : public HeartbeatControl {
public:
    explicit SessionHeartbeat(SessionHeartThread& thread) : m_thread(thread) {}
    void StartHeartbeat(const std::string& fileServerBase, const std::string& cookie) override;
    void StopHeartbeat() override;

private:
    SessionHeartThread& m_thread;
};

class DirectoryWatchSetControl final : public DirectoryWatchControl {
public:
    explicit DirectoryWatchSetControl(DirectoryWatchSet& watches) : m_watches(watches) {}
    void SetFileNameExtension(const std::string& fileNameExtension) override;
    bool StartDirectoryWatch(int number, const std::string& folder) override;
    void StopDirectoryWatch(int number) override;
    void ServeWatcher(int number) override;

private:
    DirectoryWatchSet& m_watches;
};

}  // namespace tavrinel
