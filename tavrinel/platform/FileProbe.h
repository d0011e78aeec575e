#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace tavrinel {

// What opening a file for reading would find, learnt without opening it (links followed): a
// FIFO, a device or a folder is reported as such, so no caller ever blocks opening one.
struct FileProbe {
    enum class Kind {
        Missing,  // could not be opened for reading: absent, no read permission, link loop
        RegularFile,
        Other  // folder, FIFO, device, socket
    };
    Kind kind = Kind::Missing;
    std::int64_t size = 0;  // bytes; only for a regular file
};

FileProbe ProbeFile(const std::string& path);

// What a listing of a watched tree needs of one entry (links followed).
struct FileStamp {
    enum class Kind { Missing, RegularFile, Folder, Other };
    Kind kind = Kind::Missing;
    std::int64_t changeTimeNs = 0;  // since 1970, of the last change of contents, name or mode
    std::int64_t modifyTimeNs = 0;
    std::int64_t size = 0;
    std::uint64_t device = 0;  // the file system it is on
    bool operator==(const FileStamp&) const = default;
};

FileStamp StampFile(const std::string& path);

// True for a folder whose change notification cannot be trusted to report what other machines
// write: network file systems (CIFS, SMB, NFS). `reason` names the file system. Setting the
// environment variable TAVRINEL_WATCH_BY_LISTING=1 treats every folder so (file systems that
// misreport, and tests).
bool FolderNeedsListing(const std::string& folder, std::string& reason);

// The network file system (CIFS, SMB, NFS) that `path` lies on: "cifs", "smb2", "smb" or
// "nfs"; empty for any other file system or a path that cannot be looked at.
std::string NetworkFileSystemName(const std::string& path);

// Opens a regular file for binary reading without ever blocking in the open: a path that a FIFO
// or a device replaced is refused (null), as is anything else that is not a regular file.
std::FILE* OpenRegularFileForReading(const std::string& path);

}  // namespace tavrinel
