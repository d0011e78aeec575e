#include "tavrinel/platform/NetworkPath.h"

#include <sys/stat.h>

#include <filesystem>

#include "tavrinel/platform/FileProbe.h"
#include "tavrinel/platform/linux/CifsNetworkDriveMounter.h"

namespace tavrinel {
namespace {

bool IsUnder(const std::filesystem::path& path, const std::filesystem::path& base) {
    auto inner = path.begin();
    for (auto part = base.begin(); part != base.end(); ++part, ++inner) {
        if (part->empty()) continue;  // a trailing "/" of the base
        if (inner == path.end() || *inner != *part) return false;
    }
    return true;
}

}  // namespace

bool IsNetworkPath(const std::string& path, const std::string& mountBase) {
    if (path.empty()) return false;
    const std::filesystem::path normal = std::filesystem::path(path).lexically_normal();
    if (!mountBase.empty() &&
        IsUnder(normal, std::filesystem::path(mountBase).lexically_normal())) {
        return true;
    }
    // A folder not made yet lies where its nearest existing parent lies.
    std::filesystem::path probe = normal;
    struct stat status {};
    while (::stat(probe.c_str(), &status) != 0 && probe.has_relative_path()) {
        probe = probe.parent_path();
    }
    return !NetworkFileSystemName(probe.string()).empty();
}

bool IsNetworkPath(const std::string& path) {
    return IsNetworkPath(path, DefaultMountBase());
}

}  // namespace tavrinel
