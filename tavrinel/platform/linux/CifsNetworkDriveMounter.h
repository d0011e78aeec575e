#pragma once

#include <chrono>
#include <string>

#include "tavrinel/platform/NetworkDriveMounter.h"
#include "tavrinel/platform/linux/ChildProcess.h"

namespace tavrinel {

// Shares mounted with mount.cifs on "<mount base>/<drive letter>" and removed with umount -l.
//
// The password reaches mount.cifs in its PASSWD environment variable (never on a command line,
// where every user could read it); the child gets no other variable but PATH. A remote name,
// user name or password holding "," or "=" would add mount options of its own choosing, so it
// is refused with kNetDriveFailed before anything runs. A tool that runs longer than the
// time-out (a server that does not answer) is killed, and the mapping fails with kNetDriveFailed.
class CifsNetworkDriveMounter final : public NetworkDriveMounter {
public:
    struct Programs {
        std::string mountCifs;  // paths, or bare names found through PATH
        std::string umount;
    };

    CifsNetworkDriveMounter(std::string mountBase, Programs programs,
                            std::chrono::milliseconds timeout = linux_platform::kChildTimeout);

    int AddConnection(const NetworkDriveRequest& request) override;
    int CancelConnection(const std::string& localName) override;
    std::string MountBase() const override { return m_mountBase; }

    // "<mount base>/<letter>" of a local name; empty when the name gives no usable letter.
    std::string MountPoint(const std::string& localName) const;

private:
    std::string m_mountBase;
    Programs m_programs;
    std::chrono::milliseconds m_timeout;
};

// mount.cifs and umount by bare name, found through PATH (then the system folders) at each use.
CifsNetworkDriveMounter::Programs DefaultMountPrograms();

// A mount.cifs failure as one of NetworkDriveResult, from its exit status and its messages.
int MapMountCifsFailure(int exitStatus, const std::string& output);

// True when `mountPoint` is the mount point of something in `mountInfo` (the text of
// /proc/self/mountinfo, whose paths escape blanks as "\040").
bool IsMountPoint(const std::string& mountInfo, const std::string& mountPoint);

}  // namespace tavrinel
