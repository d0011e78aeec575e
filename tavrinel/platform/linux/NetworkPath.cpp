/*
 * Tells whether a path lies at or below the mount base by comparing the two texts part by part,
 * without touching the disk.
 */
#include "tavrinel/platform/NetworkPath.h"

#include <cstdlib>
#include <filesystem>

namespace tavrinel {
namespace {

bool IsUnder(const std::filesystem::path& path, const std::filesystem::path& base) {
    auto inner = path.begin();
    for (auto part = base.begin(); part != base.end(); ++part, ++inner) {
        if (part->empty()) continue;  // a trailing "/" of the base
        // Whole parts are compared, so /mnt/tavrinel2/a is not under /mnt/tavrinel, though it
        // starts with the same text.
        if (inner == path.end() || *inner != *part) return false;
    }
    return true;
}

}  // namespace

bool IsOnMappedDrive(const std::string& path, const std::string& mountBase) {
    if (path.empty() || mountBase.empty()) return false;
    // Folds ".." first: /mnt/tavrinel/../etc becomes /mnt/etc, which is not under /mnt/tavrinel.
    return IsUnder(std::filesystem::path(path).lexically_normal(),
                   std::filesystem::path(mountBase).lexically_normal());
}

std::string DefaultMountBase() {
    const char* base = std::getenv("TAVRINEL_MOUNT_BASE");
    if (base != nullptr && base[0] == '/') return base;
    return "/mnt/tavrinel";
}

}  // namespace tavrinel
