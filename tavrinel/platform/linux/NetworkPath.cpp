#include "tavrinel/platform/NetworkPath.h"

#include <sys/vfs.h>

#include <filesystem>

namespace tavrinel {
namespace {

// File system magic numbers of statfs(2) for the network file systems.
constexpr long kCifsMagic = 0xFF534D42;
constexpr long kSmb2Magic = 0xFE534D42;
constexpr long kSmbMagic = 0x517B;
constexpr long kNfsMagic = 0x6969;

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
    if (!mountBase.empty() && IsUnder(normal, std::filesystem::path(mountBase).lexically_normal())) {
        return true;
    }
    std::filesystem::path probe = normal;
    struct statfs info {};
    while (statfs(probe.c_str(), &info) != 0) {
        if (!probe.has_relative_path()) return false;
        probe = probe.parent_path();
    }
    const long type = static_cast<long>(info.f_type);
    return type == kCifsMagic || type == kSmb2Magic || type == kSmbMagic || type == kNfsMagic;
}

}  // namespace tavrinel
