/*
 * Checks the Linux side of the platform layer: numbers kept in an ini file, named locks built on
 * files, the choice of folders, the numbered texts and icons, and the default answers of message
 * boxes. Tests that write do so in a temporary folder of their own and often look at the file
 * itself as well as at the returned value. The folder tests change environment variables of the
 * whole process and leave them unset. The language test reads the resource files in the source
 * tree, so it fails when those and its list of numbers drift apart.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/FileBytes.h"
#include "support/TempDir.h"
#include "tavrinel/platform/linux/LinuxPlatform.h"

namespace {

namespace fs = std::filesystem;
using tavrinel::testing::ReadFile;

TEST(IniRegistryStore, Reads_and_writes_one_value_keeping_the_rest_of_the_file) {
    tavrinel::testing::TempDir dir;
    const std::string path = dir.dir() + "registry.ini";
    tavrinel::IniRegistryStore store(path);
    // The key is used as a section name as it stands; its backslashes create no nesting.
    const std::string key = "SOFTWARE\\com_ostrevan\\Tavrinel";
    // The check is for the presence of a value and not for its size, so a stored 0 still counts as
    // found, as the read of LANGUAGE further down shows.
    EXPECT_FALSE(store.ReadDword(key, "LANGUAGE"));  // no file yet

    // LANGUAGE stands in two sections, so a read that ignored the section would return 5 in place
    // of 0. The spaces around the second equals sign have to be accepted too.
    std::ofstream(path) << "; machine values\n[Other]\nLANGUAGE=5\n\n[" << key
                        << "]\nColour=blue\nLANGUAGE = 0\n\n[Last]\nx=1\n";
    EXPECT_EQ(store.ReadDword(key, "LANGUAGE"), 0u);
    EXPECT_EQ(store.ReadDword("Other", "LANGUAGE"), 5u);
    EXPECT_FALSE(store.ReadDword(key, "Colour"));  // not a number
    EXPECT_FALSE(store.ReadDword(key, "Missing"));

    // The three writes take three paths: replacing a line in place, adding a line to an existing
    // section, and starting a new section.
    ASSERT_TRUE(store.WriteDword(key, "LANGUAGE", 1));
    ASSERT_TRUE(store.WriteDword(key, "Added", 7));
    // The largest 32-bit value; kept in a signed number it would come back as -1 or be refused.
    ASSERT_TRUE(store.WriteDword("New\\Key", "LANGUAGE", 4294967295u));
    // Comment, blank lines and foreign values survive. The replaced line loses its spaces, "Added"
    // goes in before the blank line that closes its section, and the new section is put at the end
    // of the file.
    EXPECT_EQ(ReadFile(path), "; machine values\n[Other]\nLANGUAGE=5\n\n[" + key +
                                  "]\nColour=blue\nLANGUAGE=1\nAdded=7\n\n[Last]\nx=1\n"
                                  "[New\\Key]\nLANGUAGE=4294967295\n");
    EXPECT_EQ(store.ReadDword(key, "LANGUAGE"), 1u);
    EXPECT_EQ(store.ReadDword("New\\Key", "LANGUAGE"), 4294967295u);
}

TEST(IniRegistryStore, Unwritable_store_reports_false) {
    // The folder is missing and the store does not make it, so the write fails for root as well.
    tavrinel::IniRegistryStore store("/nonexistent-folder/registry.ini");
    EXPECT_FALSE(store.WriteDword("K", "V", 1));
    EXPECT_FALSE(store.ReadDword("K", "V"));
}

TEST(FlockNamedMutex, Second_holder_of_a_name_is_told_until_the_first_lets_go) {
    tavrinel::testing::TempDir dir;
    tavrinel::FlockNamedMutexFactory factory(dir.dir());
    auto first = factory.Create("global");
    EXPECT_FALSE(first->AlreadyExisted());
    // This second holder lives just to the end of the statement. Its going must not release the
    // lock of the first, and both are in one process, so the lock cannot be one that a process
    // shares with itself.
    EXPECT_TRUE(factory.Create("global")->AlreadyExisted());
    EXPECT_FALSE(factory.Create("Brenmoor")->AlreadyExisted());
    first.reset();
    // Holds only because the second holder above left nothing behind when it was told no.
    EXPECT_FALSE(factory.Create("global")->AlreadyExisted());
}

TEST(FlockNamedMutexProbe, Tells_the_holder_without_taking_the_lock) {
    tavrinel::testing::TempDir dir;
    tavrinel::FlockNamedMutexFactory factory(dir.dir());
    tavrinel::FlockNamedMutexProbe probe(dir.dir());
    using State = tavrinel::MutexHolder::State;
    // Asking comes before any Create here, to show that the probe makes no file of its own.
    EXPECT_EQ(probe.Holder("global").state, State::Free);  // no lock file yet
    EXPECT_FALSE(fs::exists(dir.path() / "tavrinel-global.lock"));
    auto held = factory.Create("global");
    const tavrinel::MutexHolder holder = probe.Holder("global");
    EXPECT_EQ(holder.state, State::Held);
    // The lock is held by this very process, so its own pid is the expected one.
    EXPECT_EQ(holder.pid, static_cast<long>(::getpid()));
    EXPECT_EQ(probe.Holder("Brenmoor").state, State::Free);
    held.reset();
    // The file stays behind, unlocked; looking at it leaves it free for the next agent.
    EXPECT_EQ(probe.Holder("global").state, State::Free);
    // Had the probe kept the lock, this new holder would be told that another exists.
    EXPECT_FALSE(factory.Create("global")->AlreadyExisted());

    // Without the kernel's table of locks nothing can be told either way.
    tavrinel::FlockNamedMutexProbe unreadable(dir.dir(), (dir.path() / "no-table").string());
    auto again = factory.Create("global");
    // The lock is held at this moment, so answering Free would be wrong. Callers have to treat
    // Unknown as a third answer and not as a free lock.
    EXPECT_EQ(unreadable.Holder("global").state, State::Unknown);
}

TEST(FlockNamedMutex, A_planted_link_folder_pipe_or_foreign_file_is_unusable_not_a_free_lock) {
    tavrinel::testing::TempDir dir;
    const fs::path lockDir = dir.path() / "made-on-first-start";
    tavrinel::FlockNamedMutexFactory factory(lockDir.string());
    EXPECT_FALSE(factory.Create("global")->Unusable());  // the folder is made when missing
    // The mask leaves the nine permission bits, which must be exactly 0600: read and write for the
    // owner, nothing for others.
    EXPECT_EQ(fs::status(lockDir / "tavrinel-global.lock").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    // The link below leads to an ordinary file of the same user, so a refusal can come only from
    // its being a link.
    const std::string target = (dir.path() / "target").string();
    std::ofstream(target) << "x";
    // One thing planted at the path of the lock before the factory gets there, and whether it
    // makes the lock unusable.
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> plant;
        bool unusable;
    };
    const Case cases[] = {
        {"own regular file", [](const fs::path& p) { std::ofstream(p.string()) << ""; }, false},
        {"link", [&](const fs::path& p) { fs::create_symlink(target, p); }, true},
        {"folder", [](const fs::path& p) { fs::create_directory(p); }, true},
        {"named pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0666), 0); }, true},
        {"file of another user",
         [](const fs::path& p) {
             std::ofstream(p.string()) << "";
             // Only root can give a file away. For another user it stays an own regular file,
             // which is usable, so the expected value below depends on the user as well.
             if (::geteuid() == 0) {
                 ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
             }
         },
         ::geteuid() == 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The loop variable refers into the array, so the difference of the addresses is the
        // index. The names run from n0 to n4, and each case gets a lock file of its own.
        const std::string name = std::string("n") + std::to_string(&c - cases);
        // Has to match the file name the factory builds, here "tavrinel-n0.lock" for the name
        // "n0"; otherwise the planted thing would never be met.
        c.plant(dir.path() / ("tavrinel-" + name + ".lock"));
        tavrinel::FlockNamedMutexFactory planted(dir.dir());
        const auto mutex = planted.Create(name);
        EXPECT_EQ(mutex->Unusable(), c.unusable);
        // An unusable lock does not report another holder, so a caller that asks only
        // AlreadyExisted would take it for free.
        EXPECT_FALSE(mutex->AlreadyExisted());
    }
}

TEST(LinuxProcessEnvironment, Overrides_and_defaults) {
    tavrinel::LinuxProcessEnvironment environment;
    // Set after the object was built: the variables are read at the time of the question. The two
    // folders differ in form, as the program folder gains a closing slash and the system folder
    // loses its own.
    setenv("TAVRINEL_PROGRAM_DIR", "/opt/tavrinel", 1);
    setenv("TAVRINEL_SYSTEM_DIR", "/srv/machine/", 1);
    EXPECT_EQ(environment.ProgramDirectory(), "/opt/tavrinel/");
    EXPECT_EQ(environment.SystemDirectory(), "/srv/machine");
    unsetenv("TAVRINEL_PROGRAM_DIR");
    unsetenv("TAVRINEL_SYSTEM_DIR");
    // Without a variable the program folder is that of the running executable, here the test
    // binary.
    EXPECT_EQ(environment.ProgramDirectory(),
              fs::read_symlink("/proc/self/exe").parent_path().string() + "/");
    EXPECT_EQ(environment.SystemDirectory(), "/var/lib/tavrinel");
}

TEST(LinuxProcessEnvironment, A_desktop_user_folder_holds_the_system_files_and_the_log) {
    tavrinel::LinuxProcessEnvironment environment;
    environment.UseUserFolder("/home/ann/.local/share/tavrinel");
    EXPECT_EQ(environment.SystemDirectory(), "/home/ann/.local/share/tavrinel");
    // The log folder ends in a slash and the system folder does not, so a file name can be
    // appended directly only to the first.
    EXPECT_EQ(environment.LogDirectory(), "/home/ann/.local/share/tavrinel/");
    // Fresh objects show that the user folder is kept per object; without one, the log goes beside
    // the program.
    EXPECT_EQ(tavrinel::LinuxProcessEnvironment().LogDirectory(),
              tavrinel::LinuxProcessEnvironment().ProgramDirectory());
}

// Which folder a windowed start keeps its files in, by what the environment says and whether
// the service's folder is writable.
TEST(DesktopUserFolder, Only_when_the_service_folder_is_not_writable_and_not_named) {
    using Variables = std::map<std::string, std::string>;
    // An empty optional means that the service's folder stays in use. XDG_DATA_HOME goes before
    // HOME and its closing slash is not doubled, but a relative value is ignored. Without HOME
    // there is nowhere to go, so no folder is named.
    const struct {
        Variables variables;
        bool serviceFolderWritable;
        std::optional<std::string> folder;
    } cases[] = {
        {{{"HOME", "/home/ann"}}, false, "/home/ann/.local/share/tavrinel"},
        {{{"HOME", "/home/ann"}, {"XDG_DATA_HOME", "/data/ann/"}}, false, "/data/ann/tavrinel"},
        {{{"HOME", "/home/ann"}, {"XDG_DATA_HOME", "relative"}},
         false,
         "/home/ann/.local/share/tavrinel"},
        {{{"HOME", "/home/ann"}}, true, std::nullopt},
        {{{"HOME", "/home/ann"}, {"TAVRINEL_SYSTEM_DIR", "/srv/t"}}, false, std::nullopt},
        {{}, false, std::nullopt},
    };
    for (const auto& c : cases) {
        std::string trace;
        for (const auto& [name, value] : c.variables) trace += name + "=" + value + " ";
        SCOPED_TRACE(trace + (c.serviceFolderWritable ? "writable" : "not writable"));
        std::vector<std::string> asked;
        // Environment and permission check are passed in as functions, so the result depends on
        // the row alone and not on the machine. An unset variable gives a null pointer, as getenv
        // does.
        const auto folder = tavrinel::DesktopUserFolder(
            [&c](const char* name) -> const char* {
                const auto found = c.variables.find(name);
                return found == c.variables.end() ? nullptr : found->second.c_str();
            },
            [&](const std::string& path) {
                asked.push_back(path);
                return c.serviceFolderWritable;
            });
        EXPECT_EQ(folder, c.folder);
        // Unless the folder is named by the variable, the service's folder must be asked about
        // exactly once, even when no HOME is set. For the named case the table leaves open whether
        // it is asked.
        if (!c.variables.count("TAVRINEL_SYSTEM_DIR")) {
            EXPECT_EQ(asked, std::vector<std::string>{"/var/lib/tavrinel"});
        }
    }
}

TEST(FolderWritable, Asks_the_nearest_existing_folder_for_one_not_made_yet) {
    tavrinel::testing::TempDir dir;
    EXPECT_TRUE(tavrinel::FolderWritable(dir.dir() + "not/made/yet"));
    EXPECT_TRUE(tavrinel::FolderWritable(dir.dir()));
    // Permission bits do not stop root from writing, so the second half would fail for that user.
    if (geteuid() == 0) GTEST_SKIP() << "root writes everywhere";
    fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec);
    // None of the three levels exists, so the search climbs to the temporary folder, which can now
    // be read and entered but not written.
    EXPECT_FALSE(tavrinel::FolderWritable(dir.dir() + "not/made/yet"));
    fs::permissions(dir.path(), fs::perms::owner_all);
}

TEST(LanguageResources, Parses_numbered_strings_and_icons) {
    // Line ends are mixed on purpose, and a carriage return must not end up in the text. In the
    // file itself, backslash and n stand for a line break and two backslashes for one.
    const auto parsed = tavrinel::LanguageResources::Parse(
        "# comment\r\n[strings]\r\n103=Title\r\n107=Line one\\nLine two \\\\ "
        "end\n\n[icons]\n200=go-next\n");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->LoadString(103), "Title");
    EXPECT_EQ(parsed->LoadString(107), "Line one\nLine two \\ end");
    // An unknown number gives an empty text and no error, so a window shows nothing in its place.
    EXPECT_EQ(parsed->LoadString(999), "");
    EXPECT_EQ(parsed->IconName(200), "go-next");
    // One bad line refuses the whole input. "12x" shows that the number has to be read to its end,
    // not just as far as the digits go.
    for (const char* bad : {"103=outside a section\n", "[strings]\nabc=x\n", "[strings]\n=x\n",
                            "[strings]\n12x=y\n", "[strings]\nno equals\n"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(tavrinel::LanguageResources::Parse(bad));
    }
}

// Both languages carry every string and icon number the windows use, and nothing more.
TEST(LanguageResources, Shipped_files_cover_every_number_in_both_languages) {
    // The ranges have gaps on purpose, such as 102. Together they make 162 texts and 15 icons; a
    // new number has to be added here and in both language files.
    std::set<int> strings = {101};
    for (int id = 103; id <= 198; ++id) strings.insert(id);
    for (int id = 215; id <= 216; ++id) strings.insert(id);
    for (int id = 230; id <= 233; ++id) strings.insert(id);  // the main window's own buttons
    for (int id = 300; id <= 312; ++id) strings.insert(id);
    strings.insert(330);                                     // the login button's text
    for (int id = 340; id <= 359; ++id) strings.insert(id);  // the DICOMweb archive's settings
    strings.insert(362);
    // the archive's receipt, its refusal, the bandwidth cap, an unencrypted connection, the
    // stalled upload queue's tray notice
    for (int id = 1501; id <= 1508; ++id) strings.insert(id);
    for (int id = 1520; id <= 1533; ++id) strings.insert(id);  // upload pace and bandwidth
    for (int id = 1534; id <= 1535; ++id) strings.insert(id);  // start with the desktop
    std::set<int> icons;
    for (int id = 200; id <= 214; ++id) icons.insert(id);

    tavrinel::FileLanguageResourceLoader loader(std::string(TAVRINEL_SOURCE_DIR) + "/resources");
    for (const char* name : {"EnglishRes", "ChineseRes"}) {
        SCOPED_TRACE(name);
        const auto resources = loader.Load(name);
        // Stops the test here, because the loops below use the result and would otherwise read
        // from nothing.
        ASSERT_TRUE(resources);
        std::set<int> gotStrings, gotIcons;
        for (const auto& [id, text] : resources->Strings()) {
            // LoadString also returns an empty text for an unknown number, so an empty entry would
            // look the same as a missing one.
            EXPECT_FALSE(text.empty()) << id;
            gotStrings.insert(id);
        }
        for (const auto& [id, icon] : resources->Icons()) gotIcons.insert(id);
        // Comparing whole sets catches both directions: a number left out of one language and one
        // that is not in the list.
        EXPECT_EQ(gotStrings, strings);
        EXPECT_EQ(gotIcons, icons);
    }
    // A language without a file gives no result, so the caller has to be ready for that.
    EXPECT_FALSE(loader.Load("FrenchRes"));
}

TEST(MessageBox, Default_answer_is_the_first_button) {
    using tavrinel::MessageBoxAnswer;
    using tavrinel::MessageBoxButtons;
    // Where a box can be cancelled, the default is still the button that goes ahead: OkCancel
    // gives Ok and RetryCancel gives Retry. Code that takes the default must therefore expect the
    // action to be carried out.
    EXPECT_EQ(tavrinel::DefaultAnswer(MessageBoxButtons::Ok), MessageBoxAnswer::Ok);
    EXPECT_EQ(tavrinel::DefaultAnswer(MessageBoxButtons::OkCancel), MessageBoxAnswer::Ok);
    EXPECT_EQ(tavrinel::DefaultAnswer(MessageBoxButtons::YesNo), MessageBoxAnswer::Yes);
    EXPECT_EQ(tavrinel::DefaultAnswer(MessageBoxButtons::YesNoCancel), MessageBoxAnswer::Yes);
    EXPECT_EQ(tavrinel::DefaultAnswer(MessageBoxButtons::RetryCancel), MessageBoxAnswer::Retry);
}

}  // namespace
