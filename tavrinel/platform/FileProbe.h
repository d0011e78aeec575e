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

// Opens a regular file for binary reading without ever blocking in the open: a path that a FIFO
// or a device replaced is refused (null), as is anything else that is not a regular file.
std::FILE* OpenRegularFileForReading(const std::string& path);

}  // namespace tavrinel
