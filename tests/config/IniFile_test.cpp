/*
 * Pins down how IniFile reads values from an INI file and how it changes a key without touching
 * the rest. The larger tests are tables: a case is written to a file in a TempDir, IniFile is
 * built on that path, and the returned value or the resulting bytes are compared. Reads fail
 * softly by giving back the caller's default, while writes report failure through their result and
 * leave the old file in place. Modes, links and leftover files are checked too, because a write
 * replaces the file as a whole.
 */
#include "tavrinel/config/IniFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <filesystem>

#include "config/ConfigFiles.h"
#include "support/TempDir.h"

namespace tavrinel {
namespace {

using testing::FileMode;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// name goes into SCOPED_TRACE, so a failure inside the loop tells which row it came from.
struct StringCase {
    const char* name;
    std::string text;
    std::string section;
    std::string key;
    std::string expected;  // "<default>" when the fallback must come back
};

// Lookup takes the first section of that name that holds the key, so a key absent from the first
// copy is still found in the second: [S] a=1 [S] k=2 gives 2 for k, while k=1 in the first copy
// wins over k=2 in the second. A header without its closing bracket opens no section but does end
// the one above, so the keys below it belong to neither. Strings are cut to 127 characters on
// read.
TEST(IniFile, Reads_strings_with_the_private_profile_rules) {
    const std::string longValue(200, 'x');
    const std::string hugeLine(1024 * 1024, 'y');
    // Rows that hold a NUL pass an explicit length to std::string, 12 for the value row, because a
    // plain literal would stop at the NUL and the bytes after it would not be tested.
    const StringCase cases[] = {
        {"plain", "[S]\nk=v\n", "S", "k", "v"},
        {"CR LF line ends", "[S]\r\nk=v\r\nother=w\r\n", "S", "k", "v"},
        {"byte-order mark", "\xEF\xBB\xBF[S]\nk=v\n", "S", "k", "v"},
        {"blanks around key and value", "[S]\n  k \t=  v w \t\n", "S", "k", "v w"},
        {"blanks in the header", " [ S ] \nk=v\n", "S", "k", "v"},
        {"names ignore letter case", "[sEcTiOn]\nKeY=v\n", "Section", "key", "v"},
        {"double quotes removed", "[S]\nk=\"a b\"\n", "S", "k", "a b"},
        {"single quotes removed", "[S]\nk='a b'\n", "S", "k", "a b"},
        {"unmatched quote kept", "[S]\nk=\"a b\n", "S", "k", "\"a b"},
        {"empty value", "[S]\nk=\n", "S", "k", ""},
        {"value holding =", "[S]\nk=a=b\n", "S", "k", "a=b"},
        {"no line end at the end", "[S]\nk=v", "S", "k", "v"},
        {"first duplicate key wins", "[S]\nk=1\nk=2\n", "S", "k", "1"},
        {"first duplicate section wins", "[S]\nk=1\n[S]\nk=2\n", "S", "k", "1"},
        {"key only in the second copy of a section", "[S]\na=1\n[S]\nk=2\n", "S", "k", "2"},
        {"key of another section", "[T]\nk=v\n[S]\nj=w\n", "S", "k", "<default>"},
        {"key before any section", "k=v\n[S]\n", "S", "k", "<default>"},
        {"header without ]", "[S\nk=v\n", "S", "k", "<default>"},
        {"header without ] ends the section above", "[S]\na=1\n[T\nk=v\n", "S", "k", "<default>"},
        {"line without = ignored", "[S]\nk\nk=v\n", "S", "k", "v"},
        {"200 characters read as 127", "[S]\nk=" + longValue + "\n", "S", "k",
         std::string(127, 'x')},
        {"1 MiB line read as 127", "[S]\nk=" + hugeLine + "\n", "S", "k", std::string(127, 'y')},
        {"1 MiB garbage line before the key", "[S]\n" + hugeLine + "\nk=v\n", "S", "k", "v"},
        {"NUL ends the value", std::string("[S]\nk=ab\0cd\n", 12), "S", "k", "ab"},
        {"binary garbage", std::string("\x01\xff\x00[\x80]=\xfe\n\n\r\r==[]\n", 16), "S", "k",
         "<default>"},
        {"empty file", "", "S", "k", "<default>"},
    };
    TempDir dir;
    const std::string path = dir.dir() + "test.ini";
    for (const StringCase& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(path, c.text);
        // The marker keeps a key that was not found apart from one that is there without a value,
        // which reads as an empty string and not as the fallback.
        const std::string expected = c.expected == "<default>" ? "fallback" : c.expected;
        EXPECT_EQ(IniFile(path).ReadString(c.section, c.key, "fallback"), expected);
    }
}

TEST(IniFile, Missing_or_unreadable_files_give_the_defaults) {
    TempDir dir;
    EXPECT_EQ(IniFile(dir.dir() + "absent.ini").ReadString("S", "k", "d"), "d");
    EXPECT_EQ(IniFile(dir.dir() + "absent.ini").ReadInt("S", "k", 7), 7);
    // A folder where the file should be cannot be read (as root, permissions would not stop us).
    std::filesystem::create_directory(dir.path() / "folder.ini");
    EXPECT_EQ(IniFile(dir.dir() + "folder.ini").ReadString("S", "k", "d"), "d");
    // An empty path acts like an absent file.
    EXPECT_EQ(IniFile("").ReadBool("S", "k", true), true);
}

// A file one byte above kMaxFileSize is treated as unreadable: the key it holds is not returned
// and a write is refused. Writing anyway would put a file with just the new key in its place, so
// the size is checked again afterwards.
TEST(IniFile, An_oversized_file_reads_as_defaults_and_is_never_replaced) {
    TempDir dir;
    const std::string path = dir.dir() + "huge.ini";
    WriteFile(path, "[S]\nk=v\n");
    // Sparse: costs no disk and no time.
    std::filesystem::resize_file(path, IniFile::kMaxFileSize + 1);
    EXPECT_EQ(IniFile(path).ReadString("S", "k", "d"), "d");
    EXPECT_FALSE(IniFile(path).WriteString("S", "k", "w"));
    EXPECT_EQ(std::filesystem::file_size(path), IniFile::kMaxFileSize + 1);
}

// Parsing takes a sign and the leading digits and stops at the first other character, so 12abc
// gives 12 and 0x10 gives 0. The default comes back when there is no digit at the start or when
// the value does not fit an int: 2147483647 is kept, but 2147483648 gives 99 and is not cut to
// INT_MAX. Quotes are removed before the number is read, so a quoted 17 is 17.
TEST(IniFile, Reads_integers_as_signed_decimal_with_the_default_for_non_numbers) {
    struct Case {
        const char* value;
        int expected;
    };
    const Case cases[] = {
        {"5", 5},
        {"-1", -1},
        {"+7", 7},
        {" 42 ", 42},
        {"12abc", 12},
        {"0x10", 0},
        {"abc", 99},
        {"", 99},
        {"-", 99},
        {"2147483647", INT_MAX},
        {"-2147483648", INT_MIN},
        {"2147483648", 99},
        {"-2147483649", 99},
        {"99999999999999999999999", 99},
        {"\"17\"", 17},
    };
    TempDir dir;
    const std::string path = dir.dir() + "int.ini";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        WriteFile(path, std::string("[S]\nk=") + c.value + "\n");
        EXPECT_EQ(IniFile(path).ReadInt("S", "k", 99), c.expected);
    }
    // The file still holds the last row's k, so this looks for an absent key in a section that
    // exists.
    EXPECT_EQ(IniFile(path).ReadInt("S", "missing", 99), 99);
}

// ReadBool follows the integer rules, so -3 and 2 are true and 0 is false. Words are not
// understood: yes has no digits and gives whatever default the caller passed, which is why d is
// read once with each default.
TEST(IniFile, Booleans_are_any_non_zero_integer) {
    TempDir dir;
    const std::string path = dir.dir() + "bool.ini";
    WriteFile(path, "[S]\na=1\nb=0\nc=-3\nd=yes\ne=2\n");
    IniFile ini(path);
    EXPECT_TRUE(ini.ReadBool("S", "a", false));
    EXPECT_FALSE(ini.ReadBool("S", "b", true));
    EXPECT_TRUE(ini.ReadBool("S", "c", false));
    EXPECT_TRUE(ini.ReadBool("S", "d", true));  // not a number: the default
    EXPECT_FALSE(ini.ReadBool("S", "d", false));
    EXPECT_TRUE(ini.ReadBool("S", "e", false));
}

// after is the whole expected file, not just the changed line, so an unwanted change elsewhere in
// it shows up.
struct WriteCase {
    const char* name;
    std::string before;
    std::string section;
    std::string key;
    std::string value;
    std::string after;
};

// An existing key has its whole line rewritten as key=value in the caller's spelling, while the
// section header keeps its own: K = old under [s] becomes k=new, still under [s]. A new key goes
// after the last entry of its section, in front of a blank line, and a new section goes to the end
// of the file. Added lines take the line end the file uses, and a last line without one gets it
// first, so that a=1 does not run into k=v.
TEST(IniFile, A_write_changes_one_key_and_keeps_every_other_byte) {
    const WriteCase cases[] = {
        {"existing key, comments and unknown keys kept",
         "; settings\n[A]\nx=1\n\n[S]\n# note\nk=old\nunknown=3\n", "S", "k", "new",
         "; settings\n[A]\nx=1\n\n[S]\n# note\nk=new\nunknown=3\n"},
        {"key spelled with other case and blanks", "[s]\n  K  =  old  \nz=1\n", "S", "k", "new",
         "[s]\nk=new\nz=1\n"},
        {"CR LF file stays CR LF", "[S]\r\nk=1\r\nz=2\r\n", "S", "k", "9", "[S]\r\nk=9\r\nz=2\r\n"},
        {"new key after the last entry of its section, before the blank line",
         "[S]\na=1\n\n[T]\nb=2\n", "S", "k", "v", "[S]\na=1\nk=v\n\n[T]\nb=2\n"},
        {"new key in a CR LF file", "[S]\r\na=1\r\n", "S", "k", "v", "[S]\r\na=1\r\nk=v\r\n"},
        {"new key when the last line has no line end", "[S]\na=1", "S", "k", "v",
         "[S]\na=1\nk=v\n"},
        {"new section appended", "[A]\nx=1\n", "S", "k", "v", "[A]\nx=1\n[S]\nk=v\n"},
        {"new section after a last line without line end", "[A]\nx=1", "S", "k", "v",
         "[A]\nx=1\n[S]\nk=v\n"},
        {"byte-order mark kept", "\xEF\xBB\xBF[S]\nk=1\n", "S", "k", "2", "\xEF\xBB\xBF[S]\nk=2\n"},
        {"first of duplicated keys changed", "[S]\nk=1\nk=2\n", "S", "k", "3", "[S]\nk=3\nk=2\n"},
        {"section without ] is not the section", "[S\nk=1\n", "S", "k", "2", "[S\nk=1\n[S]\nk=2\n"},
        {"garbage around kept", std::string("\x01\x02\n[S]\nk=1\n\xff\xfe", 13), "S", "k", "2",
         std::string("\x01\x02\n[S]\nk=2\n\xff\xfe", 13)},
        {"200-character value written whole", "[S]\nk=1\n", "S", "k", std::string(200, 'v'),
         "[S]\nk=" + std::string(200, 'v') + "\n"},
    };
    TempDir dir;
    const std::string path = dir.dir() + "write.ini";
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(path, c.before);
        EXPECT_TRUE(IniFile(path).WriteString(c.section, c.key, c.value));
        EXPECT_EQ(ReadFile(path), c.after);
        // Writing keeps the full value but reading cuts it, so the 200-character row reads back as
        // its first 127 characters. substr leaves the shorter values as they are.
        EXPECT_EQ(IniFile(path).ReadString(c.section, c.key, "missing"), c.value.substr(0, 127));
    }
}

TEST(IniFile, The_first_write_creates_the_file) {
    TempDir dir;
    const std::string path = dir.dir() + "new.ini";
    IniFile ini(path);
    EXPECT_TRUE(ini.WriteInt("Login", "userNameType", -3));
    EXPECT_TRUE(ini.WriteBool("Login", "isAutoLogin", true));
    EXPECT_TRUE(ini.WriteString("SysConfig", "Langure", "1"));
    // The sections stand in the order of their first write, and the bool is stored as 1, which
    // ReadBool takes back as true.
    EXPECT_EQ(ReadFile(path), "[Login]\nuserNameType=-3\nisAutoLogin=1\n[SysConfig]\nLangure=1\n");
    EXPECT_EQ(FileMode(path), 0644);
    EXPECT_EQ(ini.ReadInt("Login", "userNameType", 0), -3);
}

TEST(IniFile, Last_write_of_a_key_wins) {
    TempDir dir;
    IniFile ini(dir.dir() + "a.ini");
    // Values of different lengths follow one another, so leftovers of a longer one, such as -333
    // before 0, would show in the final bytes.
    for (int value : {1, 22, -333, 0}) EXPECT_TRUE(ini.WriteInt("S", "k", value));
    EXPECT_EQ(ini.ReadInt("S", "k", 5), 0);
    EXPECT_EQ(ReadFile(ini.path()), "[S]\nk=0\n");
}

// A refused write returns false and leaves the file byte for byte as before. Names and values that
// would change the structure of the file are turned down: a value made of a, a line break and b=c
// would otherwise add a second entry.
TEST(IniFile, Failed_writes_leave_the_file_as_it_was) {
    TempDir dir;
    const std::string original = "[S]\nk=1\nother=2\n";
    struct Case {
        const char* name;
        std::string section, key, value;
    };
    const Case refused[] = {
        {"line break in the value", "S", "k", "a\nb=c"},
        {"carriage return in the value", "S", "k", "a\rb"},
        {"NUL in the value", "S", "k", std::string("a\0b", 3)},
        {"= in the key", "S", "k=x", "1"},
        {"] in the section", "S]", "k", "1"},
        {"empty key", "S", "", "1"},
        {"empty section", "", "k", "1"},
        {"line break in the key", "S", "k\nx", "1"},
    };
    const std::string path = dir.dir() + "keep.ini";
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        // Restored for each row, so damage done by one row cannot carry over into the next.
        WriteFile(path, original);
        EXPECT_FALSE(IniFile(path).WriteString(c.section, c.key, c.value));
        EXPECT_EQ(ReadFile(path), original);
    }

    // A read-only file is not replaced, even for root.
    WriteFile(path, original);
    ::chmod(path.c_str(), 0444);
    EXPECT_FALSE(IniFile(path).WriteString("S", "k", "2"));
    EXPECT_EQ(ReadFile(path), original);
    EXPECT_EQ(FileMode(path), 0444);

    // A missing folder: nothing is created.
    EXPECT_FALSE(IniFile(dir.dir() + "no/such/folder.ini").WriteString("S", "k", "1"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "no"));

    // Something that cannot be read is never replaced by a file holding only the new key.
    std::filesystem::create_directory(dir.path() / "folder.ini");
    EXPECT_FALSE(IniFile(dir.dir() + "folder.ini").WriteString("S", "k", "1"));
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "folder.ini"));

    // No temporary file is left behind by any of it.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        // directory_iterator leaves out . and .., and this test makes no file with a leading dot,
        // so such a name would be a leftover.
        EXPECT_NE(entry.path().filename().string().front(), '.') << entry.path();
    }
}

// The replacement takes over the old file's mode, and Private then removes what group and others
// have: 0644 becomes 0600. It takes bits away and adds none, so 0200 stays 0200. With no old file
// the mode is 0644 for Shared and 0600 for Private.
TEST(IniFile, A_replacement_keeps_the_mode_and_private_files_never_widen) {
    struct Case {
        const char* name;
        FileAccess access;
        int before;  // -1: no file yet
        int after;
    };
    const Case cases[] = {
        {"shared file created 0644", FileAccess::Shared, -1, 0644},
        {"shared file keeps 0640", FileAccess::Shared, 0640, 0640},
        {"shared file keeps 0666", FileAccess::Shared, 0666, 0666},
        {"private file created 0600", FileAccess::Private, -1, 0600},
        {"private file keeps 0600", FileAccess::Private, 0600, 0600},
        {"private file narrowed from 0644", FileAccess::Private, 0644, 0600},
        {"private file keeps 0200", FileAccess::Private, 0200, 0200},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.dir() + "mode.ini";
        // A row must not inherit the file or the mode of the row before, and the -1 rows need no
        // file at all.
        std::filesystem::remove(path);
        if (c.before >= 0) {
            WriteFile(path, "[S]\nk=1\n");
            ::chmod(path.c_str(), static_cast<mode_t>(c.before));
        }
        EXPECT_TRUE(IniFile(path, c.access).WriteString("S", "k", "2"));
        // Checked before the chmod below, which gives the owner read access back so that ReadFile
        // can open the file after the 0200 row.
        EXPECT_EQ(FileMode(path), c.after);
        ::chmod(path.c_str(), 0600);
        EXPECT_EQ(ReadFile(path), "[S]\nk=2\n");
    }
}

// The new content must land in the target. Replacing the path that was given would turn the link
// into a plain file and leave the target at k=1.
TEST(IniFile, A_symbolic_link_is_followed_and_kept) {
    TempDir dir;
    const std::string target = dir.dir() + "real.ini";
    const std::string link = dir.dir() + "link.ini";
    WriteFile(target, "[S]\nk=1\n");
    std::filesystem::create_symlink(target, link);
    EXPECT_TRUE(IniFile(link).WriteString("S", "k", "2"));
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(ReadFile(target), "[S]\nk=2\n");
}

// WriteStrings must give the same bytes as one WriteString per pair in the same order. The start
// text mixes both line ends and already has b, so one pair changes a line and the other two add
// lines.
TEST(IniFile, Several_keys_in_one_replacement_match_single_writes) {
    TempDir dir;
    IniFile batch(dir.dir() + "batch.ini");
    IniFile single(dir.dir() + "single.ini");
    const std::string before = "[A]\nx=1\r\n[S]\nb=old\n";
    WriteFile(batch.path(), before);
    WriteFile(single.path(), before);
    const std::vector<std::pair<std::string, std::string>> values = {
        {"a", "1"}, {"b", "2"}, {"c", "3"}};
    EXPECT_TRUE(batch.WriteStrings("S", values));
    for (const auto& [key, value] : values) EXPECT_TRUE(single.WriteString("S", key, value));
    EXPECT_EQ(ReadFile(batch.path()), ReadFile(single.path()));
    // A refused entry stops the whole batch.
    EXPECT_FALSE(batch.WriteStrings("S", {{"a", "9"}, {"b", "x\ny"}}));
    // a=9 is valid by itself and stands first, so finding 1 shows that a bad entry further on also
    // keeps the earlier ones from being stored.
    EXPECT_EQ(batch.ReadString("S", "a", ""), "1");
}

}  // namespace
}  // namespace tavrinel
