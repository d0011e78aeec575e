/*
 * Tests the path, byte order, folder listing, move, directory, time and random helpers of
 * IOUtility and SysUtility. Path functions are checked with tables of strings that mix both kinds
 * of separator, while file functions work on real files in temporary folders. The listing tests
 * share a fixture that builds the same small tree for each of them, and their expected lists fix
 * the order of results as well as the content. Some checks depend on the user or on the mounted
 * filesystems, and take another way or are skipped where the machine cannot show the effect.
 */
#include "halvane/IOUtility.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/FileBytes.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using tavrinel::testing::ReadFile;
using tavrinel::testing::TempDir;

// The temporary stream is closed at the end of the statement, so the content is in the file when
// the function returns. An existing file is replaced.
void WriteFile(const fs::path& path, const std::string& content = "x") {
    std::ofstream(path, std::ios::binary) << content;
}

TEST(PathPieces, Directory_extension_and_full_path) {
    // The path is cut at its last separator of either kind, which is dropped as well: "a/b\c"
    // gives "a/b". With no separator, or only a leading one as in "/a", the result is empty.
    struct DirCase {
        std::string path;
        std::string dir;
    } dirs[] = {
        {"C:\\a\\b.txt", "C:\\a"}, {"C:/a/b", "C:/a"}, {"x", ""}, {"/a/b", "/a"}, {"/a", ""},
        {"a\\b/c", "a\\b"},        {"a/b\\c", "a/b"},  {"", ""},
    };
    for (const auto& c : dirs) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(IOUtility::GetDirectory(c.path), c.dir);
        EXPECT_EQ(SysUtility::GetPathName(c.path), c.dir);
    }

    // The last dot of the whole string counts, folder names included, so here the cut falls inside
    // "d.x".
    EXPECT_EQ(IOUtility::ChangeFileExt("C:\\d.x\\file", ".bak"), "C:\\d.bak");
    EXPECT_EQ(IOUtility::ChangeFileExt("name", ".bak"), "name.bak");
    EXPECT_EQ(IOUtility::ChangeFileExt("/tmp/a.dcm", ".tmp"), "/tmp/a.tmp");
    // An empty extension removes the last one together with its dot, and only that one.
    EXPECT_EQ(IOUtility::ChangeFileExt("a.tar.gz", ""), "a.tar");

    struct FullCase {
        std::string in;
        std::string out;
    } fulls[] = {
        {" /data ", "/data/"}, {"C:/data/", "C:/data/"}, {"C:\\data\\", "C:\\data\\"}, {"", ""},
        {"   ", ""},           {"rel", "rel/"},
    };
    for (const auto& c : fulls) {
        SCOPED_TRACE(c.in);
        // getFullPath edits its argument and returns a reference to it, hence the copy and the
        // comparison of addresses. It trims spaces, then adds "/" unless a separator already ends
        // the path; text that is empty after trimming gets none.
        std::string s = c.in;
        EXPECT_EQ(&IOUtility::getFullPath(s), &s);
        EXPECT_EQ(s, c.out);
    }
}

TEST(PathPieces, App_path_is_the_folder_of_this_executable) {
    const std::string dir = IOUtility::GetAppPath();
    ASSERT_FALSE(dir.empty());
    EXPECT_NE(dir.back(), '/');
    EXPECT_EQ(fs::canonical("/proc/self/exe").parent_path().string(), dir);
}

TEST(Bytes, Network_order) {
    // The most significant byte comes first: 258 is 1 * 256 + 2 and so becomes 0, 0, 1, 2.
    struct Case {
        int value;
        unsigned char bytes[4];
    } cases[] = {
        {258, {0, 0, 1, 2}},
        {0, {0, 0, 0, 0}},
        {-1, {0xFF, 0xFF, 0xFF, 0xFF}},
        {0x12345678, {0x12, 0x34, 0x56, 0x78}},
    };
    for (const auto& c : cases) {
        // Longer than the four bytes needed and filled with 9, so that a write past the fourth
        // byte shows up in out[4].
        unsigned char out[6] = {9, 9, 9, 9, 9, 9};
        IOUtility::toNByte(c.value, out);
        EXPECT_TRUE(std::equal(out, out + 4, c.bytes)) << c.value;
        EXPECT_EQ(out[4], 9);
    }
}

// Each test gets its own copy of the tree and may change it freely. The names mix upper and lower
// case to show both how patterns match and how results are sorted.
class FolderListing : public ::testing::Test {
protected:
    void SetUp() override {
        // root: a.dcm, B.DCM, note.txt, sub/ (b.dcm, deeper/c.dcm), zeta/ (d.dcm)
        fs::create_directories(root() / "sub" / "deeper");
        fs::create_directories(root() / "zeta");
        WriteFile(root() / "a.dcm");
        WriteFile(root() / "B.DCM");
        WriteFile(root() / "note.txt");
        WriteFile(root() / "sub" / "b.dcm");
        WriteFile(root() / "sub" / "deeper" / "c.dcm");
        WriteFile(root() / "zeta" / "d.dcm");
    }
    fs::path root() const { return temp.path(); }
    std::string r() const { return temp.path().string(); }

    TempDir temp;
};

TEST_F(FolderListing, Sub_folders_come_depth_first) {
    // The entry put in beforehand shows that results are appended and the vector is not cleared.
    std::vector<std::string> out{"keep"};
    EXPECT_TRUE(IOUtility::findSubDir(r(), out));
    EXPECT_EQ(out,
              (std::vector<std::string>{"keep", r() + "/sub", r() + "/sub/deeper", r() + "/zeta"}));
}

TEST_F(FolderListing, Files_by_pattern_folder_by_folder) {
    std::vector<std::string> out;
    EXPECT_TRUE(IOUtility::findFilesOfDir(r(), "*.dcm", true, out));
    // The pattern ignores case, but sorting does not: "B" (66) comes before "a" (97). The files of
    // a folder come before those of its subfolders.
    EXPECT_EQ(out, (std::vector<std::string>{r() + "/B.DCM", r() + "/a.dcm", r() + "/sub/b.dcm",
                                             r() + "/sub/deeper/c.dcm", r() + "/zeta/d.dcm"}));

    out.clear();
    // A trailing slash on the folder must not be doubled in the results.
    EXPECT_TRUE(IOUtility::findFilesOfDir(r() + "/", "*", false, out));
    EXPECT_EQ(out, (std::vector<std::string>{r() + "/B.DCM", r() + "/a.dcm", r() + "/note.txt"}));

    // "*.*" takes every file, as on Windows; a second call appends everything again.
    out.clear();
    WriteFile(root() / "zeta" / "nodot");
    EXPECT_TRUE(IOUtility::findFilesOfDir(r() + "/zeta", "*.*", false, out));
    EXPECT_TRUE(IOUtility::findFilesOfDir(r() + "/zeta", "*.*", false, out));
    EXPECT_EQ(out, (std::vector<std::string>{r() + "/zeta/d.dcm", r() + "/zeta/nodot",
                                             r() + "/zeta/d.dcm", r() + "/zeta/nodot"}));

    out.clear();
    // No match is still success; false is kept for a folder that cannot be found, as the next test
    // shows.
    EXPECT_TRUE(IOUtility::findFilesOfDir(r(), "*.xyz", true, out));
    EXPECT_TRUE(out.empty());
}

TEST_F(FolderListing, Missing_folder_adds_nothing) {
    std::vector<std::string> out;
    EXPECT_FALSE(IOUtility::findFilesOfDir(r() + "/missing", "*", true, out));
    EXPECT_FALSE(IOUtility::findSubDir(r() + "/missing", out));
    EXPECT_TRUE(out.empty());
}

TEST_F(FolderListing, Symbolic_link_loops_are_not_followed) {
    // A link back to the root and a link to a sibling folder: neither is entered.
    fs::create_directory_symlink(root(), root() / "sub" / "loop");
    // Entering this link would list d.dcm a second time, and entering the one above would lead
    // back to the root again and again.
    fs::create_directory_symlink(root() / "zeta", root() / "alias");
    fs::create_symlink(root() / "a.dcm", root() / "link.dcm");
    std::vector<std::string> dirs;
    EXPECT_TRUE(IOUtility::findSubDir(r(), dirs));
    EXPECT_EQ(dirs, (std::vector<std::string>{r() + "/sub", r() + "/sub/deeper", r() + "/zeta"}));
    std::vector<std::string> files;
    EXPECT_TRUE(IOUtility::findFilesOfDir(r(), "*.dcm", true, files));
    EXPECT_EQ(files.size(), 6u);  // five real files and the link to a file
    EXPECT_NE(std::find(files.begin(), files.end(), r() + "/link.dcm"), files.end());
}

// Lists as an ordinary user; as root, in a child that drops to "nobody" first.
template <typename Body>
void AsUnprivilegedUser(const fs::path& root, Body body) {
    // Permission bits do not hold root back, so as root the unreadable folder would be listed
    // after all.
    if (geteuid() != 0) {
        body();
        return;
    }
    // After the switch the temporary folder belongs to someone else, so others need the right to
    // read and enter it.
    fs::permissions(root, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    // The statement runs in a child process, because dropping root cannot be undone in this one.
    // Failed checks in the child do not reach the parent, so the exit code carries them: 1 for a
    // failed check, 2 if the user could not be changed. The group goes first, since after setuid
    // the right to change it is gone.
    EXPECT_EXIT(
        {
            if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
            body();
            _exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(FolderListing, Unreadable_folder_is_skipped) {
    fs::permissions(root() / "sub", fs::perms::none);
    // Opened to everyone so that the other user can list it; the only folder left out is then
    // "sub".
    fs::permissions(root() / "zeta", fs::perms::all);
    AsUnprivilegedUser(root(), [this] {
        std::vector<std::string> files;
        EXPECT_TRUE(IOUtility::findFilesOfDir(r(), "*.dcm", true, files));
        EXPECT_EQ(files,
                  (std::vector<std::string>{r() + "/B.DCM", r() + "/a.dcm", r() + "/zeta/d.dcm"}));
    });
    // Gives the owner access again, without which an ordinary user could not delete the folder's
    // content.
    fs::permissions(root() / "sub", fs::perms::owner_all);
}

TEST(MoveFile, Renames_and_replaces) {
    TempDir temp;
    const fs::path a = temp.path() / "a";
    const fs::path b = temp.path() / "b";
    WriteFile(a, "first");
    WriteFile(b, "old");
    EXPECT_TRUE(IOUtility::moveFile(a.string(), b.string()));
    EXPECT_FALSE(fs::exists(a));
    EXPECT_EQ(ReadFile(b), "first");
    // A failed move has to leave the existing target untouched.
    EXPECT_FALSE(IOUtility::moveFile(a.string(), b.string()));  // source gone
    EXPECT_EQ(ReadFile(b), "first");
}

TEST(MoveFile, Copies_across_filesystems) {
    // /dev/shm is a tmpfs on Linux; skip where it shares the temp folder's filesystem.
    TempDir temp;
    struct stat tmpStat, shmStat;
    // A rename works only within one filesystem. The device numbers must therefore differ, or the
    // copying path would not be exercised.
    if (stat("/dev/shm", &shmStat) != 0 || stat(temp.path().c_str(), &tmpStat) != 0 ||
        shmStat.st_dev == tmpStat.st_dev || access("/dev/shm", W_OK) != 0) {
        GTEST_SKIP() << "no second filesystem";
    }
    // The process id keeps test runs going on at the same time from sharing a source file.
    const fs::path source = fs::path("/dev/shm") / ("halvane-move-" + std::to_string(getpid()));
    const std::string content(300000, 'q');
    WriteFile(source, content);
    const fs::path target = temp.path() / "moved";
    WriteFile(target, "old");
    EXPECT_TRUE(IOUtility::moveFile(source.string(), target.string()));
    EXPECT_FALSE(fs::exists(source));
    EXPECT_EQ(ReadFile(target), content);
    // Exactly one entry, the target: no intermediate file may remain beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(temp.path()), fs::directory_iterator()), 1);
}

TEST(Directories, Create_one_and_many) {
    TempDir temp;
    const std::string base = temp.path().string();
    EXPECT_TRUE(SysUtility::CreateDirectory2(base + "/x/y/z", 0));
    EXPECT_TRUE(fs::is_directory(base + "/x/y/z"));
    EXPECT_TRUE(SysUtility::CreateDirectory2(base + "/x/y/z", 0));    // nothing left to create
    EXPECT_TRUE(SysUtility::CreateDirectory2(base + "\\w\\v\\", 0));  // "\" counts as "/"
    EXPECT_TRUE(fs::is_directory(base + "/w/v"));
    EXPECT_TRUE(SysUtility::CreateDirectory2(base + "//p//q", 0));
    EXPECT_TRUE(fs::is_directory(base + "/p/q"));
    EXPECT_FALSE(SysUtility::CreateDirectory2("", 0));

    WriteFile(temp.path() / "file");
    // A regular file in the middle of the path cannot be turned into a folder, so the call fails.
    EXPECT_FALSE(SysUtility::CreateDirectory2(base + "/file/below", 0));

    EXPECT_TRUE(SysUtility::CreateDirectory1(base + "/one", 0));
    // Unlike CreateDirectory2, this one makes a single level: an existing folder or a missing
    // parent is a failure.
    EXPECT_FALSE(SysUtility::CreateDirectory1(base + "/one", 0));
    EXPECT_FALSE(SysUtility::CreateDirectory1(base + "/two/three", 0));

    // Relative to the working folder.
    const fs::path saved = fs::current_path();
    // The working folder belongs to the whole process, so it is put back before the check, which
    // uses an absolute path.
    fs::current_path(temp.path());
    EXPECT_TRUE(SysUtility::CreateDirectory2("rel/a", 0));
    fs::current_path(saved);
    EXPECT_TRUE(fs::is_directory(base + "/rel/a"));
}

TEST(Directories, Exist_with_access_modes) {
    TempDir temp;
    const std::string dir = temp.path().string();
    EXPECT_TRUE(SysUtility::DirectoryIsExist(dir, 0));
    // The mode follows access(): 0 asks for existence, 4 for reading, 2 for writing, and 6 for
    // both.
    EXPECT_TRUE(SysUtility::DirectoryIsExist(dir, 6));
    WriteFile(temp.path() / "f");
    // A regular file passes too; the check does not ask for a folder.
    EXPECT_TRUE(SysUtility::DirectoryIsExist(dir + "/f", 4));
    EXPECT_FALSE(SysUtility::DirectoryIsExist(dir + "/missing", 0));
    // Root may write whatever the permission bits say, so the refusal can be seen only as an
    // ordinary user.
    if (geteuid() != 0) {
        fs::permissions(temp.path() / "f", fs::perms::owner_read);
        EXPECT_FALSE(SysUtility::DirectoryIsExist(dir + "/f", 2));
        EXPECT_TRUE(SysUtility::DirectoryIsExist(dir + "/f", 4));
    }
}

TEST(System, Time_process_and_random) {
    const std::string stamp = SysUtility::GetCurTimeStr("%Y%m%d%H%M%S");
    // Four digits for the year and two for each of the other five fields.
    ASSERT_EQ(stamp.size(), 14u);
    EXPECT_TRUE(std::all_of(stamp.begin(), stamp.end(), [](char c) { return std::isdigit(c); }));
    EXPECT_EQ(SysUtility::GetCurTimeStr(std::string(70, 'x')), "");  // does not fit
    EXPECT_EQ(SysUtility::GetCurTimeStr(std::string(63, 'x')), std::string(63, 'x'));

    EXPECT_EQ(SysUtility::GetProcessId(), static_cast<unsigned>(getpid()));

    SysUtility::setRandomSeed();
    for (int i = 0; i < 1000; ++i) {
        EXPECT_EQ(SysUtility::NextRandom(5, 5), 5);
        // Both bounds can be returned, so -3 and 3 are valid results.
        const int v = SysUtility::NextRandom(-3, 3);
        EXPECT_GE(v, -3);
        EXPECT_LE(v, 3);
    }
    // The distance between these bounds is 4294967295, which does not fit in an int, so the range
    // has to be computed in a wider or unsigned type.
    const int wide = SysUtility::NextRandom(INT_MIN, INT_MAX);  // no overflow
    EXPECT_GE(wide, INT_MIN);
    // With the bounds reversed, the first one is returned.
    EXPECT_EQ(SysUtility::NextRandom(9, 1), 9);
}

}  // namespace
