#pragma once

#include <string>

namespace tavrinel {

// True when `path` lies under `mountBase`, where the drive windows map their shares: only such
// a folder needs its drive set for mounting before it is watched. A share the system mounted
// anywhere else (NFS, CIFS, SMB) is a folder like any other; the watch polls it as it polls
// every network file system.
bool IsOnMappedDrive(const std::string& path, const std::string& mountBase);

// The drive windows' mount base when no setting names one: $TAVRINEL_MOUNT_BASE when it is an
// absolute path, else "/mnt/tavrinel".
std::string DefaultMountBase();

}  // namespace tavrinel
