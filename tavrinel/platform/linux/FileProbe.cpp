#include "tavrinel/platform/FileProbe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace tavrinel {
namespace {

// Read permission from the status already at hand; only a file of another owner needs the
// (slower) full check with groups and access lists.
bool MayRead(const std::string& path, const struct stat& status) {
    const uid_t user = ::geteuid();
    if (user == 0) return true;
    if (status.st_uid == user) return (status.st_mode & S_IRUSR) != 0;
    return ::faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) == 0;
}

}  // namespace

FileProbe ProbeFile(const std::string& path) {
    FileProbe probe;
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return probe;
    if (!S_ISREG(status.st_mode)) {
        probe.kind = FileProbe::Kind::Other;
    } else if (MayRead(path, status)) {
        probe.kind = FileProbe::Kind::RegularFile;
        probe.size = status.st_size;
    }
    return probe;
}

FileStamp StampFile(const std::string& path) {
    FileStamp stamp;
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return stamp;
    if (S_ISREG(status.st_mode)) {
        stamp.kind = FileStamp::Kind::RegularFile;
    } else if (S_ISDIR(status.st_mode)) {
        stamp.kind = FileStamp::Kind::Folder;
    } else {
        stamp.kind = FileStamp::Kind::Other;
    }
    // A copy that keeps the original modification time (cp -p, rsync -t) still gets a new
    // change time here, so the change time is what tells a new arrival.
    stamp.changeTimeNs = static_cast<std::int64_t>(status.st_ctim.tv_sec) * 1000000000 +
                         static_cast<std::int64_t>(status.st_ctim.tv_nsec);
    stamp.modifyTimeNs = static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1000000000 +
                         static_cast<std::int64_t>(status.st_mtim.tv_nsec);
    stamp.size = static_cast<std::int64_t>(status.st_size);
    stamp.device = static_cast<std::uint64_t>(status.st_dev);
    return stamp;
}

bool FolderNeedsListing(const std::string& folder, std::string& reason) {
    const char* forced = std::getenv("TAVRINEL_WATCH_BY_LISTING");
    if (forced != nullptr && std::strcmp(forced, "1") == 0) {
        reason = "TAVRINEL_WATCH_BY_LISTING=1";
        return true;
    }
    reason = NetworkFileSystemName(folder);
    return !reason.empty();
}

std::string NetworkFileSystemName(const std::string& path) {
    struct statfs info {};
    if (::statfs(path.c_str(), &info) != 0) return {};
    switch (static_cast<unsigned long>(info.f_type)) {
        case 0xFF534D42UL:
            return "cifs";
        case 0xFE534D42UL:
            return "smb2";
        case 0x517BUL:
            return "smb";
        case 0x6969UL:
            return "nfs";
        default:
            return {};
    }
}

std::FILE* OpenRegularFileForReading(const std::string& path) {
    // O_NONBLOCK keeps the open of a FIFO without a writer from hanging; it is cleared again
    // once the descriptor is known to be a regular file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return nullptr;
    struct stat status {};
    const int flags = ::fcntl(fd, F_GETFL);
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || flags < 0 ||
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        const int error = S_ISREG(status.st_mode) ? errno : EINVAL;
        ::close(fd);
        errno = error;  // what the caller reports: not a regular file, or the failure
        return nullptr;
    }
    std::FILE* stream = ::fdopen(fd, "rb");
    if (stream == nullptr) ::close(fd);
    return stream;
}

}  // namespace tavrinel
