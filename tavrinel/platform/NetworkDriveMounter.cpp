/*
 * Builds "//nas/scans" from host "nas" and share "scans", inserted as given.
 */
#include "tavrinel/platform/NetworkDriveMounter.h"

namespace tavrinel {

std::string MakeRemoteName(const std::string& serviceName, const std::string& shareName) {
    return "//" + serviceName + "/" + shareName;
}

}  // namespace tavrinel
