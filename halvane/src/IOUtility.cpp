/*
 * Lists folders, moves files and edits path text on top of POSIX calls. The listing functions
 * first pass the folder through getFullPath, whose trailing separator lets names be joined by
 * plain concatenation. findFilesOfDir gets its subfolders from findSubDir, which leaves the
 * descent to WalkSubDirs. moveFile renames where it can and falls back to CopyFile between
 * filesystems. Failures are reported by return value, and no state is kept between calls.
 */
#include "halvane/IOUtility.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <set>
#include <utility>

namespace {

bool IsSeparator(char c) {
    return c == '/' || c == '\\';
}

// Names of the entries of one folder (without "." and ".."), sorted; false when it cannot be
// listed.
bool ListNames(const std::string& folder, std::vector<std::string>& names) {
    DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
    if (dir == nullptr) return false;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
    // readdir gives no particular order; sorting makes the results repeatable.
    std::sort(names.begin(), names.end());
    return true;
}

// A real folder: symbolic links, even to folders, are not entered.
bool IsRealFolder(const std::string& path, struct stat& st) {
    // lstat describes the link itself, not its target. The filled st also serves the caller, which
    // needs device and inode.
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A folder for the listing's purposes: a real folder or a link to one.
bool IsFolderOrLinkToFolder(const std::string& path) {
    struct stat st;
    // stat follows links. A dangling link fails here and is therefore listed as a file by
    // findFilesOfDir.
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Depth-first, each folder followed by everything below it. Visited folders are remembered by
// device and inode, so a loop through bind mounts cannot make the walk endless.
void WalkSubDirs(const std::string& base, std::vector<std::string>& out,
                 std::set<std::pair<dev_t, ino_t>>& visited) {
    // One folder being walked. An explicit stack of these replaces recursion, so a deep tree does
    // not use up the call stack.
    struct Level {
        std::string base;  // with a trailing separator
        std::vector<std::string> names;
        size_t next = 0;
    };
    std::vector<Level> stack;
    stack.push_back(Level{base, {}, 0});
    // The result is ignored on purpose of the walk: a folder that cannot be listed has no names
    // and is simply finished.
    ListNames(base, stack.back().names);
    while (!stack.empty()) {
        Level& level = stack.back();
        if (level.next >= level.names.size()) {
            stack.pop_back();
            continue;
        }
        // next is advanced and path copied before the push below, which may move the stack's
        // elements and leave level dangling.
        const std::string path = level.base + level.names[level.next++];
        struct stat st;
        if (!IsRealFolder(path, st)) continue;
        if (!visited.insert({st.st_dev, st.st_ino}).second) continue;
        // Results carry no trailing separator, unlike Level::base. With folders a, a/x and b the
        // order is a, a/x, b.
        out.push_back(path);
        Level child{path + "/", {}, 0};
        ListNames(child.base, child.names);
        stack.push_back(std::move(child));
    }
}

// Copies one regular file to a name that must not exist yet (O_EXCL). On failure a partly written
// target may remain; moveFile unlinks it.
bool CopyFile(const std::string& source, const std::string& target) {
    const int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    struct stat st;
    if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(in);
        return false;
    }
    // The new file asks for the source's permission bits, which the process umask may still
    // reduce.
    const int out =
        open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777);
    if (out < 0) {
        close(in);
        return false;
    }
    bool ok = true;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = read(in, buffer, sizeof(buffer));
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        // write may take fewer bytes than asked, so the loop continues from done until the whole
        // block is out. An interrupted call is repeated.
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = write(out, buffer + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                ok = false;
                break;
            }
            done += w;
        }
        if (!ok) break;
    }
    // moveFile deletes the source after a successful copy, so the data is forced to storage first.
    // close is checked too, because some filesystems report write errors only then.
    if (fsync(out) != 0) ok = false;
    if (close(out) != 0) ok = false;
    close(in);
    return ok;
}

}  // namespace

// Folder of the running program, without a trailing slash; empty when the link cannot be read.
std::string IOUtility::GetAppPath() {
    std::string buffer(512, '\0');
    for (;;) {
        const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) return std::string();
        // readlink cuts a long path without an error, so a completely filled buffer may be
        // incomplete. It is doubled, 512 to 1024 and so on, and read again.
        if (static_cast<size_t>(n) < buffer.size()) {
            buffer.resize(static_cast<size_t>(n));
            break;
        }
        buffer.resize(buffer.size() * 2);
    }
    const size_t slash = buffer.rfind('/');
    return slash == std::string::npos ? std::string() : buffer.substr(0, slash);
}

// Text up to but excluding the last separator of either kind: "/a/b.txt" gives "/a", while "b.txt"
// gives an empty string.
std::string IOUtility::GetDirectory(const std::string& path) {
    const size_t at = path.find_last_of("\\/");
    return at == std::string::npos ? std::string() : path.substr(0, at);
}

// ext is appended as given and must bring its own dot: "a.tar.gz" with ".zip" becomes "a.tar.zip".
std::string IOUtility::ChangeFileExt(const std::string& path, const std::string& ext) {
    const size_t dot = path.rfind('.');
    return (dot == std::string::npos ? path : path.substr(0, dot)) + ext;
}

// Changes its argument and returns it. Outer spaces go and a separator is added, so " /tmp/x "
// becomes "/tmp/x/"; a relative path stays relative. Blank text becomes empty.
std::string& IOUtility::getFullPath(std::string& path) {
    const size_t first = path.find_first_not_of(' ');
    if (first == std::string::npos) {
        path.clear();
        return path;
    }
    path.erase(path.find_last_not_of(' ') + 1);
    path.erase(0, first);
    if (!IsSeparator(path.back())) path += '/';
    return path;
}

bool IOUtility::findSubDir(const std::string& dir, std::vector<std::string>& out) {
    std::string base = dir;
    getFullPath(base);
    std::vector<std::string> probe;
    // WalkSubDirs does not report a top folder it cannot list, so this trial listing supplies the
    // result. On false, out is untouched.
    if (!ListNames(base, probe)) return false;
    std::set<std::pair<dev_t, ino_t>> visited;
    struct stat st;
    // Records the top folder too, so meeting it again further down does not restart the walk.
    if (stat(base.c_str(), &st) == 0) visited.insert({st.st_dev, st.st_ino});
    WalkSubDirs(base, out, visited);
    return true;
}

// Appends matching files folder by folder. The pattern is compared with the bare name, ignoring
// case, so "*.TXT" finds "a.txt". The result reflects the top folder alone; subfolders that cannot
// be listed are passed over.
bool IOUtility::findFilesOfDir(const std::string& dir, const std::string& pattern, bool recursive,
                               std::vector<std::string>& out) {
    std::string base = dir;
    getFullPath(base);
    std::vector<std::string> folders{base};
    if (recursive) {
        std::vector<std::string> below;
        findSubDir(base, below);
        for (auto& folder : below) folders.push_back(folder + "/");
    }
    // Windows wildcards: "*.*" matches every name, also one without a dot.
    const std::string glob = pattern == "*.*" ? std::string("*") : pattern;
    bool listedTop = false;
    for (size_t i = 0; i < folders.size(); ++i) {
        std::vector<std::string> names;
        const bool listed = ListNames(folders[i], names);
        if (i == 0) listedTop = listed;
        for (const auto& name : names) {
            if (fnmatch(glob.c_str(), name.c_str(), FNM_CASEFOLD) != 0) continue;
            const std::string path = folders[i] + name;
            if (!IsFolderOrLinkToFolder(path)) out.push_back(path);
        }
    }
    return listedTop;
}

bool IOUtility::moveFile(const std::string& source, const std::string& target) {
    if (std::rename(source.c_str(), target.c_str()) == 0) return true;
    // Only a move between filesystems is worth a copy; after other errors the source stays where
    // it was.
    if (errno != EXDEV) return false;
    // Another filesystem: copy next to the target, then replace it in one step.
    const std::string temporary = target + ".moving." + std::to_string(getpid());
    if (!CopyFile(source, temporary)) {
        unlink(temporary.c_str());
        return false;
    }
    if (std::rename(temporary.c_str(), target.c_str()) != 0) {
        unlink(temporary.c_str());
        return false;
    }
    // Comes last, so a failure in any earlier step still leaves the source.
    unlink(source.c_str());
    return true;
}

// Most significant byte first: 0x01020304 is stored as 01 02 03 04, and -2 as FF FF FF FE. out
// must have room for 4 bytes.
void IOUtility::toNByte(int value, unsigned char* out) {
    const unsigned int v = static_cast<unsigned int>(value);
    out[0] = static_cast<unsigned char>(v >> 24);
    out[1] = static_cast<unsigned char>(v >> 16);
    out[2] = static_cast<unsigned char>(v >> 8);
    out[3] = static_cast<unsigned char>(v);
}
