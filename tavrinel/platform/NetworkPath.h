#pragma once

#include <string>

namespace tavrinel {

// True when `path` lies on a network share: under `mountBase`, where the program maps its
// drives, or on a network file system (CIFS, SMB, NFS) by the file system's type. A path that
// does not exist is judged by its nearest existing parent folder.
bool IsNetworkPath(const std::string& path, const std::string& mountBase);
// The same under the program's mount base ($TAVRINEL_MOUNT_BASE, else "/mnt/tavrinel").
bool IsNetworkPath(const std::string& path);

}  // namespace tavrinel
