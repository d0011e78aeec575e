#pragma once

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "support/FileBytes.h"

namespace tavrinel::testing {

// Permission bits, or -1 when the file does not exist.
inline int FileMode(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return -1;
    return static_cast<int>(info.st_mode & 07777);
}

}  // namespace tavrinel::testing
