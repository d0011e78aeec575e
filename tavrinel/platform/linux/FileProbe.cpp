#include "tavrinel/platform/FileProbe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

std::FILE* OpenRegularFileForReading(const std::string& path) {
    // O_NONBLOCK keeps the open of a FIFO without a writer from hanging; it is cleared again
    // once the descriptor is known to be a regular file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return nullptr;
    struct stat status {};
    const int flags = ::fcntl(fd, F_GETFL);
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || flags < 0 ||
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return nullptr;
    }
    std::FILE* stream = ::fdopen(fd, "rb");
    if (stream == nullptr) ::close(fd);
    return stream;
}

}  // namespace tavrinel
