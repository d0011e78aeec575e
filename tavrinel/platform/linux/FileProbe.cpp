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

}  // namespace tavrinel
