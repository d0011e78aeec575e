#pragma once

#include <string>
#include <vector>

// Path handling and folder listings. "/" is the separator these functions add; "\" and "/" are
// both recognised where a path is taken apart (GetDirectory).
class IOUtility {
public:
    // Folder of the running executable (/proc/self/exe) without a trailing "/"; empty on failure.
    static std::string GetAppPath();
    // Everything before the last "\" or "/"; empty when there is none.
    static std::string GetDirectory(const std::string& path);
    // The path cut before its last "." (anywhere in the path) with `ext` appended.
    static std::string ChangeFileExt(const std::string& path, const std::string& ext);
    // Spaces off both ends, then a trailing "/" unless empty or ending in "\" or "/".
    static std::string& getFullPath(std::string& path);
    // Appends every folder below `dir`, each followed at once by those below it. Symbolic links
    // to folders are not followed. False when `dir` itself cannot be listed.
    static bool findSubDir(const std::string& dir, std::vector<std::string>& out);
    // Appends the full path of every non-folder entry whose name matches `pattern` (shell
    // wildcards, letter case ignored, "*.*" matches every name), in `dir` and, when recursive,
    // in every folder below it. Entries of one folder come in name order. False when `dir`
    // itself cannot be listed.
    static bool findFilesOfDir(const std::string& dir, const std::string& pattern, bool recursive,
                               std::vector<std::string>& out);
    // Renames, replacing an existing target; copies and removes the source across filesystems.
    static bool moveFile(const std::string& source, const std::string& target);
    // Writes the value most significant byte first into out[0..3].
    static void toNByte(int value, unsigned char* out);

private:
    IOUtility() = delete;
};

// Time stamps, process id, directory tests and creation, random numbers.
class SysUtility {
public:
    // Local time through strftime; empty when it cannot be had or needs more than 63 characters.
    static std::string GetCurTimeStr(const std::string& format);
    static unsigned int GetProcessId();
    // The same as IOUtility::GetDirectory.
    static std::string GetPathName(const std::string& path);
    // access(2) with mode 0 existence, 2 write, 4 read, 6 read and write; files count too.
    static bool DirectoryIsExist(const std::string& path, int mode);
    // Creates one folder; false when that fails, also when it exists already.
    static bool CreateDirectory1(const std::string& path, int unused);
    // Creates the folder and every missing one above it. "\" counts as "/"; a leading "/" is
    // the root, so absolute paths work.
    static bool CreateDirectory2(const std::string& path, int unused);
    // low + rand() % (high - low + 1); low when high < low.
    static int NextRandom(int low, int high);
    // Seeds rand() with the current time in seconds.
    static void setRandomSeed();

private:
    SysUtility() = delete;
};
