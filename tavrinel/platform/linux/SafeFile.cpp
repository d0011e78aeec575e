/*
 * Reads files whole up to a limit, replaces them in one step, and checks or tightens who may
 * access them. A replacement writes a temporary file beside the target, sets its mode, flushes it
 * and renames it over the target, so a reader sees the old contents or the new, not a mix. Reading
 * and narrowing check the opened descriptor rather than the path, so the check and the action
 * concern the same file.
 */
#include "tavrinel/platform/SafeFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "tavrinel/platform/linux/FileDescriptor.h"

namespace tavrinel {

namespace {

bool WriteAll(int fd, const std::string& bytes) {
    const char* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        ssize_t written = ::write(fd, data, left);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // write may take only part of the bytes; the next round goes on after what was taken.
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    return true;
}

// The path a write must replace: the target of a symbolic link, else the path itself.
bool ResolveTarget(const std::string& path, std::string& target) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
        char resolved[PATH_MAX];
        // A link whose target does not exist fails here, so the write is refused and the link
        // stays.
        if (::realpath(path.c_str(), resolved) == nullptr) return false;
        target = resolved;
        return true;
    }
    target = path;
    return true;
}

// "a.ini" gives ".", "/a.ini" gives "/" and "/etc/x/a.ini" gives "/etc/x".
std::string FolderOf(const std::string& path) {
    std::string::size_type slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
    std::string::size_type slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

ReadResult ReadWholeFile(const std::string& path, std::string& bytes, std::size_t maxBytes) {
    bytes.clear();
    // Non-blocking open so that a FIFO planted at the path cannot hang the reader.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return errno == ENOENT || errno == ENOTDIR ? ReadResult::Missing : ReadResult::Unreadable;
    linux_platform::FileDescriptor closer(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return ReadResult::Unreadable;
    // Refuses an oversized file before reading it; a file of exactly maxBytes passes.
    if (static_cast<std::uintmax_t>(info.st_size) > maxBytes) return ReadResult::Unreadable;
    char buffer[65536];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            bytes.clear();
            return ReadResult::Unreadable;
        }
        if (got == 0) break;
        if (bytes.size() + static_cast<std::size_t>(got) > maxBytes) {  // grew while we read
            bytes.clear();
            return ReadResult::Unreadable;
        }
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    return ReadResult::Ok;
}

bool ReplaceFileContents(const std::string& path, const std::string& bytes, FileAccess access) {
    if (path.empty()) return false;
    std::string target;
    if (!ResolveTarget(path, target)) return false;

    mode_t mode = access == FileAccess::Private ? 0600 : 0644;
    struct stat existing {};
    const bool exists = ::stat(target.c_str(), &existing) == 0;
    if (exists) {
        if (!S_ISREG(existing.st_mode)) return false;
        // A read-only file stays as it is, as the platform's profile writer leaves it (also for
        // root, whom access() would let through).
        if (::access(target.c_str(), W_OK) != 0 || (existing.st_mode & 0222) == 0) return false;
        // The rename puts a new file in place of the old one, so the old permissions must be
        // copied; Private then drops group and others, 0664 becoming 0600.
        mode = existing.st_mode & 07777;
        if (access == FileAccess::Private) mode &= 0600;
    }

    // Same folder as the target, because rename cannot cross file systems; mkostemp replaces the
    // six X with a unique ending.
    std::string temp = FolderOf(target) + "/." + NameOf(target) + ".XXXXXX";
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return false;
    linux_platform::FileDescriptor closer(fd);
    // mkostemp creates the file as 0600; fchmod sets the exact mode, which the umask does not
    // reduce.
    bool ok = ::fchmod(fd, mode) == 0;
    if (ok && exists) {
        // Keeps the owner when run with the right to; an ordinary user already owns what it writes.
        [[maybe_unused]] int ignored = ::fchown(fd, existing.st_uid, existing.st_gid);
    }
    // The data must reach the disk before the rename, or a crash could leave the target's name on
    // incomplete contents.
    ok = ok && WriteAll(fd, bytes) && ::fsync(fd) == 0;
    // close stands first so that it runs after a failure too, and its own error also prevents the
    // rename.
    ok = ::close(closer.release()) == 0 && ok;
    ok = ok && ::rename(temp.c_str(), target.c_str()) == 0;
    if (!ok) ::unlink(temp.c_str());
    return ok;
}

NarrowResult NarrowToOwner(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // A missing file has nothing for others to read, so it counts as private.
    if (fd < 0) return errno == ENOENT ? NarrowResult::Private : NarrowResult::Failed;
    linux_platform::FileDescriptor closer(fd);
    struct stat status {};
    if (::fstat(fd, &status) != 0) return NarrowResult::Failed;
    if ((status.st_mode & 077) == 0) return NarrowResult::Private;
    // Clears only the group and other bits: 0644 becomes 0600 and 0750 becomes 0700.
    return ::fchmod(fd, status.st_mode & 07700) == 0 ? NarrowResult::Narrowed
                                                     : NarrowResult::Failed;
}

bool OwnedByThisUser(const std::string& path) {
    struct stat status {};
    // stat follows links, so the owner of a link's target counts; a missing file gives false.
    return ::stat(path.c_str(), &status) == 0 && status.st_uid == ::geteuid();
}

}  // namespace tavrinel
