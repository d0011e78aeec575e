/*
 * Thin stateless wrappers over POSIX calls for local time text, the process id, path checks,
 * directory creation and bounded random numbers. Time and directory failures come back as an empty
 * string or false. The random functions share the C library's single generator, so seeding affects
 * every user of rand in the process.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <string>

#include "halvane/IOUtility.h"

std::string SysUtility::GetCurTimeStr(const std::string& format) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (localtime_r(&now, &local) == nullptr) return std::string();
    char buffer[64];
    // strftime returns 0 when the text needs more than 63 characters, so an oversized result
    // becomes an empty string.
    const size_t n = std::strftime(buffer, sizeof(buffer), format.c_str(), &local);
    return std::string(buffer, n);
}

unsigned int SysUtility::GetProcessId() {
    return static_cast<unsigned int>(getpid());
}

std::string SysUtility::GetPathName(const std::string& path) {
    return IOUtility::GetDirectory(path);
}

bool SysUtility::DirectoryIsExist(const std::string& path, int mode) {
    return access(path.c_str(), mode & (R_OK | W_OK | X_OK)) == 0;
}

bool SysUtility::CreateDirectory1(const std::string& path, int) {
    return mkdir(path.c_str(), 0777) == 0;
}

bool SysUtility::CreateDirectory2(const std::string& path, int) {
    if (path.empty()) return false;
    std::string p = path;
    for (char& c : p) {
        if (c == '\\') c = '/';
    }
    std::string current;
    size_t start = 0;
    if (!p.empty() && p[0] == '/') {
        current = "/";
        start = 1;
    }
    for (;;) {
        const size_t slash = p.find('/', start);
        current += p.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        // Empty parts are skipped: "a//b" arrives here as "a", "a/" and "a//b", and only the first
        // and last are created.
        if (!current.empty() && current.back() != '/' && access(current.c_str(), F_OK) != 0) {
            // Another thread or process may create it at the same moment.
            if (mkdir(current.c_str(), 0777) != 0) {
                struct stat st;
                if (errno != EEXIST || stat(current.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
                    return false;
                }
            }
        }
        if (slash == std::string::npos) break;
        current += '/';
        start = slash + 1;
    }
    return true;
}

int SysUtility::NextRandom(int low, int high) {
    if (high < low) return low;
    // The 64-bit span keeps the full int range from overflowing. For 3 to 5 it is 3, and a
    // remainder of 0 to 2 gives 3, 4 or 5.
    const long long span = static_cast<long long>(high) - low + 1;
    return static_cast<int>(low + std::rand() % span);
}

void SysUtility::setRandomSeed() {
    std::srand(static_cast<unsigned int>(std::time(nullptr)));
}
