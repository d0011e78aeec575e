/*
 * Exercises the Linux autostart entry, process launcher, CIFS mounter and systemctl wrapper
 * against real files and real child processes, with the system tools replaced by fakes. A test
 * typically puts a fake into a temporary folder, hands its path to the class or places the folder
 * on PATH, makes the call and compares the recorded command lines. Records grow over a test, so
 * call counts are cumulative within it. Effects that appear in another process are polled for,
 * because the starting call may return first. Environment variables belong to the whole test
 * process, so a test that sets them by hand must put them back.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "support/FileBytes.h"
#include "support/PathFirst.h"
#include "support/TempDir.h"
#include "tavrinel/platform/linux/CifsNetworkDriveMounter.h"
#include "tavrinel/platform/linux/PosixProcessLauncher.h"
#include "tavrinel/platform/linux/SystemctlServiceControl.h"
#include "tavrinel/platform/linux/XdgAutostartEntry.h"

namespace tavrinel {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// Polls until the condition holds and returns at once when it does, so the five seconds are spent
// in full only on failure. The condition runs many times and must bear being repeated.
template <typename Condition>
bool WaitFor(Condition condition) {
    // The steady clock keeps the limit right when the system time is changed during the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // One more look after the deadline: the condition may have come true during the last sleep, or
    // while a loaded machine kept this thread from running.
    return condition();
}

// A stand-in system tool reached through a link of the tool's name; its record holds one line
// per call.
class FakeTool {
public:
    // The tool sees the name it was called by through the link, so one binary can play several
    // tools. create_symlink throws when the name exists, hence one fake per name and folder.
    FakeTool(const TempDir& dir, const std::string& name) : m_path(dir.path() / name) {
        fs::create_symlink(TAVRINEL_FAKE_SYSTEM_TOOL, m_path);
    }
    std::string path() const { return m_path.string(); }
    // Sets what the next calls print and return. The first line of the script is the exit code and
    // the rest is output: Answer(32, "x") writes "32", a newline and "x". Without a script the
    // tests count on exit code 0.
    void Answer(int exitCode, const std::string& output) {
        WriteFile(m_path.string() + ".script", std::to_string(exitCode) + "\n" + output);
    }
    // Reads the record afresh at each call, so it can be polled while a detached tool is still to
    // write. A line holds the arguments joined by bars and ends with the state of PASSWD: {"a b",
    // "#c;d"} gives "a b|#c;d|PASSWD unset". No record yet means no calls, which is what the tests
    // for refused input check.
    std::vector<std::string> Calls() const {
        std::vector<std::string> lines;
        std::istringstream in(ReadFile(m_path.string() + ".record"));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

private:
    // Path of the link. Script and record are this path plus ".script" and ".record", so tools of
    // different names in one folder keep their files apart.
    fs::path m_path;
};

// --- Autostart -------------------------------------------------------------------------------

TEST(XdgAutostartEntry,
     Install_writes_a_desktop_file_that_runs_the_executable_and_Remove_deletes_it) {
    TempDir dir;
    // Neither config nor autostart exists yet, so Install has to make both levels.
    XdgAutostartEntry entry((dir.path() / "config/autostart").string());
    ASSERT_TRUE(entry.Install("Tavrinel", "/opt/tavrinel/TavrinelEx"));
    const std::string text = ReadFile(dir.path() / "config/autostart/Tavrinel.desktop");
    EXPECT_NE(text.find("[Desktop Entry]\n"), std::string::npos);
    EXPECT_NE(text.find("\nType=Application\n"), std::string::npos);
    // The leading newline pins the match to the start of a line. Without it "Exec=" would also be
    // found inside "TryExec=", and a missing Exec line would go unnoticed.
    EXPECT_NE(text.find("\nExec=/opt/tavrinel/TavrinelEx\n"), std::string::npos);
    // An entry that outlives the program (removed, purged) is skipped by the desktop.
    EXPECT_NE(text.find("\nTryExec=/opt/tavrinel/TavrinelEx\n"), std::string::npos);

    // A second Install under the same name replaces the entry, as after the program has moved. The
    // space in the new path forces quotes in Exec, while TryExec takes the path without them.
    ASSERT_TRUE(entry.Install("Tavrinel", "/opt/other dir/TavrinelEx"));
    const std::string moved = ReadFile(dir.path() / "config/autostart/Tavrinel.desktop");
    EXPECT_NE(moved.find("\nExec=\"/opt/other dir/TavrinelEx\"\n"), std::string::npos);
    EXPECT_NE(moved.find("\nTryExec=/opt/other dir/TavrinelEx\n"), std::string::npos);

    EXPECT_TRUE(entry.Remove("Tavrinel"));
    EXPECT_FALSE(fs::exists(dir.path() / "config/autostart/Tavrinel.desktop"));
    EXPECT_TRUE(entry.Remove("Tavrinel")) << "nothing to remove is no failure";
}

TEST(XdgAutostartEntry, Install_fails_when_the_folder_cannot_be_made) {
    TempDir dir;
    // A plain file as the parent makes folder creation fail for root too, which a folder without
    // write permission would not.
    WriteFile(dir.path() / "blocker", "a file where a folder should be");
    XdgAutostartEntry entry((dir.path() / "blocker/autostart").string());
    EXPECT_FALSE(entry.Install("Tavrinel", "/opt/tavrinel/TavrinelEx"));
    // An empty folder name has to be refused; otherwise the entry could land in a place nobody
    // chose.
    XdgAutostartEntry nowhere("");
    EXPECT_FALSE(nowhere.Install("Tavrinel", "/opt/tavrinel/TavrinelEx"));
}

// Exec is a command line (quoted, field codes doubled); TryExec a plain string value.
TEST(XdgAutostartEntry, Exec_and_TryExec_values_escape_what_the_desktop_entry_rules_require) {
    // Each row gives a path and its two written forms; an empty form means the path cannot be
    // expressed there. Exec is escaped twice, first for quoting and then as a string, so one
    // backslash becomes two and then four. TryExec goes through the second step alone and gets
    // two. A relative path is refused for Exec but kept for TryExec, and a line break is refused
    // for both.
    const struct {
        const char* path;
        const char* exec;
        const char* tryExec;
    } cases[] = {
        {"/opt/t/TavrinelEx", "/opt/t/TavrinelEx", "/opt/t/TavrinelEx"},
        {"/opt/my apps/TavrinelEx", "\"/opt/my apps/TavrinelEx\"", "/opt/my apps/TavrinelEx"},
        // \$ inside quotes, then the backslash doubled
        {"/opt/a$b/x", "\"/opt/a\\\\$b/x\"", "/opt/a$b/x"},
        {"/opt/100%/x", "/opt/100%%/x", "/opt/100%/x"},  // a field code sign doubled
        {"/opt/q\"uote/x", "\"/opt/q\\\\\"uote/x\"", "/opt/q\"uote/x"},
        {"/opt/back\\slash", "\"/opt/back\\\\\\\\slash\"", "/opt/back\\\\slash"},
        {"/opt/tab\there", "\"/opt/tab\there\"", "/opt/tab\\there"},
        {"relative/TavrinelEx", "", "relative/TavrinelEx"},  // never a path the session must search
        {"/opt/line\nbreak", "", ""},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(DesktopExecValue(c.path), c.exec);
        EXPECT_EQ(DesktopStringValue(c.path), c.tryExec);
    }
}

// A run on folders of its own (TAVRINEL_SYSTEM_DIR) starts with the session on the same ones.
TEST(XdgAutostartEntry, The_entry_carries_the_folder_variables_of_the_run) {
    TempDir dir;
    // The variables are put before the program through /usr/bin/env, in the order given. Quoting
    // covers the whole NAME=value argument: the first value has a space and is quoted together
    // with its name, the second needs no quotes.
    XdgAutostartEntry entry(dir.path().string(),
                            {{"TAVRINEL_SYSTEM_DIR", "/home/radio/tavrinel data"},
                             {"TAVRINEL_MOUNT_BASE", "/home/radio/shares"}});
    ASSERT_TRUE(entry.Install("Tavrinel", "/opt/tavrinel/TavrinelEx"));
    EXPECT_NE(ReadFile(dir.path() / "Tavrinel.desktop")
                  .find("\nExec=/usr/bin/env \"TAVRINEL_SYSTEM_DIR=/home/radio/tavrinel data\" "
                        "TAVRINEL_MOUNT_BASE=/home/radio/shares /opt/tavrinel/TavrinelEx\n"),
              std::string::npos);
    // Values are escaped like paths: the dollar sign gets a backslash from quoting, which the
    // string step then doubles.
    EXPECT_EQ(DesktopExecValue("/opt/t/x", {{"TAVRINEL_SYSTEM_DIR", "/a$b"}}),
              "/usr/bin/env \"TAVRINEL_SYSTEM_DIR=/a\\\\$b\" /opt/t/x");
    // One value that cannot be written empties the whole command line. Leaving out just that
    // variable would start the program on other folders than those of this run.
    EXPECT_EQ(DesktopExecValue("/opt/t/x", {{"TAVRINEL_SYSTEM_DIR", "/a\nb"}}), "");

    // What the running program hands over: the folder variables it has, made absolute.
    const char* names[] = {"TAVRINEL_SYSTEM_DIR", "TAVRINEL_PROGRAM_DIR", "TAVRINEL_MOUNT_BASE"};
    // An optional keeps "was not set" apart from "was set to nothing", so that the end of the test
    // can restore either state.
    std::vector<std::optional<std::string>> saved;
    for (const char* name : names) {
        // The text is copied at once, because the pointer from getenv may no longer be valid after
        // the setenv calls below.
        const char* value = std::getenv(name);
        saved.push_back(value ? std::optional<std::string>(value) : std::nullopt);
    }
    ::setenv("TAVRINEL_SYSTEM_DIR", "data", 1);
    ::unsetenv("TAVRINEL_PROGRAM_DIR");
    ::setenv("TAVRINEL_MOUNT_BASE", "relative", 1);
    // The relative system folder is resolved against the current folder, but the relative mount
    // base is dropped rather than resolved. The unset program folder adds no empty entry.
    EXPECT_EQ(FolderEnvironment(),
              (EnvironmentValues{{"TAVRINEL_SYSTEM_DIR", (fs::current_path() / "data").string()}}));
    ::unsetenv("TAVRINEL_SYSTEM_DIR");
    ::setenv("TAVRINEL_MOUNT_BASE", "/srv/shares", 1);
    // With an absolute path the mount base is passed on unchanged, which shows that the relative
    // form was the reason for its absence above.
    EXPECT_EQ(FolderEnvironment(), (EnvironmentValues{{"TAVRINEL_MOUNT_BASE", "/srv/shares"}}));
    // Other tests in this process read the same variables. The checks above are EXPECT, not
    // ASSERT, so a failed one still reaches this loop.
    for (std::size_t i = 0; i < saved.size(); ++i) {
        if (saved[i]) {
            ::setenv(names[i], saved[i]->c_str(), 1);
        } else {
            ::unsetenv(names[i]);
        }
    }
}

// --- Processes ------------------------------------------------------------------------------

TEST(PosixProcessLauncher, Starts_a_program_finds_it_by_base_name_and_ends_it) {
    TempDir dir;
    // The launcher searches the processes of the whole machine by base name; the pid keeps test
    // runs going on at the same time from finding or ending each other's sleeper.
    const std::string name = "tvl-sleeper-" + std::to_string(::getpid());
    const fs::path program = dir.path() / name;
    // A copy and not a link: /proc names the resolved executable, so through a link the process
    // would show up under the name of the target.
    fs::copy_file("/bin/sleep", program);
    fs::permissions(program, fs::perms::owner_all);
    // A descriptor of ours without close-on-exec must not reach the child.
    const int leaked = ::open((dir.path() / "lock").c_str(), O_CREAT | O_RDWR, 0600);
    ASSERT_GE(leaked, 0);

    PosixProcessLauncher launcher;
    EXPECT_FALSE(launcher.IsProcessRunning(name));
    // Thirty seconds is ample for the checks, yet the sleeper still ends by itself should the test
    // stop before terminating it.
    ASSERT_TRUE(launcher.StartProgram(program.string(), {"30"}, true));
    // Until the child has become the new program, /proc shows it under another name, hence the
    // wait before looking for its pid.
    ASSERT_TRUE(WaitFor([&] { return launcher.IsProcessRunning(name); }));
    const std::vector<int> pids = launcher.FindProcesses(name);
    ASSERT_EQ(pids.size(), 1u);
    std::vector<std::string> descriptors;
    // The kernel lists the open descriptors of the child by number. A leaked lock file would
    // appear as a fourth entry, and a lock held through it would outlast its owner for as long as
    // the child runs.
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pids[0]) + "/fd")) {
        descriptors.push_back(fd.path().filename().string());
    }
    // Directory order is unspecified, so the names are sorted before comparing.
    std::sort(descriptors.begin(), descriptors.end());
    EXPECT_EQ(descriptors, (std::vector<std::string>{"0", "1", "2"}));
    // In its own session the program is out of reach of signals sent to the caller's process group
    // or terminal.
    EXPECT_EQ(::getsid(pids[0]), pids[0]) << "the program leads a session of its own";
    ::close(leaked);

    // The return value is the number of processes ended. They may take a moment to go, so their
    // absence is polled for.
    EXPECT_EQ(launcher.TerminateProcesses(name), 1);
    EXPECT_TRUE(WaitFor([&] { return !launcher.IsProcessRunning(name); }));
    // A failed start is reported to the caller even though the program would have run detached.
    EXPECT_FALSE(launcher.StartProgram((dir.path() / "missing").string(), {}, true));
}

TEST(PosixProcessLauncher, Runs_a_program_to_its_end_and_gives_its_exit_code) {
    TempDir dir;
    FakeTool tool(dir, "notify");
    tool.Answer(3, "");
    PosixProcessLauncher launcher;
    // No shell comes between: the space, the hash and the semicolon reach the tool as plain
    // characters of two arguments.
    const ProgramRun ran = launcher.RunProgram(tool.path(), {"a b", "#c;d"});
    EXPECT_EQ(ran.spawnError, 0);
    // A non-zero exit code is no launch error. The two fields answer different questions, so
    // callers have to look at both.
    EXPECT_EQ(ran.exitStatus, 3);
    EXPECT_EQ(tool.Calls(), (std::vector<std::string>{"a b|#c;d|PASSWD unset"}));
    // When the program cannot be started, spawnError carries the errno value; for a missing file
    // that is ENOENT. For an empty name the test asks for no particular error, just a non-zero
    // one.
    EXPECT_EQ(launcher.RunProgram((dir.path() / "missing").string(), {}).spawnError, ENOENT);
    EXPECT_NE(launcher.RunProgram("", {}).spawnError, 0);
}

// An opener that stays in the foreground with the browser it started: the caller stops waiting
// at the time-out, takes the URL as opened, and the browser goes on.
TEST(PosixProcessLauncher, A_run_still_going_at_the_time_out_counts_as_done_and_goes_on) {
    TempDir dir;
    const fs::path opener = dir.path() / "xdg-open";
    const fs::path done = dir.path() / "done";
    // The script runs for about a second and leaves its mark at the very end, so the mark proves
    // that it was allowed to finish.
    WriteFile(opener.string(), "#!/bin/sh\nsleep 1\ntouch " + done.string() + "\n");
    fs::permissions(opener, fs::perms::owner_all);
    testing::PathFirst first(dir.path().string());
    // The limit of 200 ms lies well below the script's second, and the bound of 900 ms checked
    // below lies between the two: a call that waited for the script would exceed it.
    PosixProcessLauncher launcher("/proc", std::chrono::milliseconds(200));
    const auto started = std::chrono::steady_clock::now();
    const ProgramRun ran = launcher.RunProgram("xdg-open", {"https://example.org/"});
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(900));
    EXPECT_EQ(ran.spawnError, 0);
    // No real exit code exists yet at this point; zero is reported so that a browser kept in the
    // foreground does not look like a failure.
    EXPECT_EQ(ran.exitStatus, 0);
    EXPECT_TRUE(WaitFor([&] { return fs::exists(done); })) << "not ended by the time-out";
}

TEST(PosixProcessLauncher, A_bare_name_is_found_through_PATH_and_a_path_is_kept_as_given) {
    TempDir dir;
    FakeTool opener(dir, "xdg-open");
    TempDir other;
    FakeTool elsewhere(other, "xdg-open");
    // Two fakes share one name, but just the first folder goes on PATH. Whichever record grows
    // tells which of them was run.
    testing::PathFirst first(dir.path().string());
    PosixProcessLauncher launcher;

    const ProgramRun ran = launcher.RunProgram("xdg-open", {"https://example.org/a b"});
    EXPECT_EQ(ran.spawnError, 0);
    EXPECT_EQ(ran.exitStatus, 0);
    EXPECT_EQ(opener.Calls(), (std::vector<std::string>{"https://example.org/a b|PASSWD unset"}));

    ASSERT_TRUE(launcher.StartProgram("xdg-open", {"detached"}, true));
    // A detached start returns before the tool has written its line, so the test waits for the
    // count: one from the run above plus this one makes two.
    EXPECT_TRUE(WaitFor([&] { return opener.Calls().size() == 2; }));
    // The working folder holds an xdg-open of its own, yet the one on PATH must be taken.
    // Otherwise a file lying in a data folder could be run in its place.
    ASSERT_TRUE(launcher.StartProgramIn("xdg-open", {"in a folder"}, other.path().string()));
    EXPECT_TRUE(WaitFor([&] { return opener.Calls().size() == 3; }));

    // A path names that very program, whatever PATH holds.
    EXPECT_EQ(launcher.RunProgram(elsewhere.path(), {"kept"}).exitStatus, 0);
    EXPECT_EQ(elsewhere.Calls(), (std::vector<std::string>{"kept|PASSWD unset"}));
    EXPECT_EQ(opener.Calls().size(), 3u);
    EXPECT_EQ(launcher.RunProgram("tvl-no-such-program", {}).spawnError, ENOENT);
}

TEST(PosixProcessLauncher, Compares_the_base_name_of_the_executable_link) {
    TempDir dir;
    const fs::path proc = dir.path();
    // Builds one entry of a made-up /proc. The link targets do not exist, so the launcher has to
    // read the text of the link and not follow it.
    auto process = [&](const std::string& pid, const std::string& exe) {
        fs::create_directories(proc / pid);
        fs::create_symlink(exe, proc / pid / "exe");
    };
    process("101", "/opt/tavrinel/Plenwick");
    process("102", "/opt/tavrinel/Plenwick (deleted)");  // replaced on disk while running
    process("103", "/opt/tavrinel/PlenwickOld");
    process("104", "/usr/bin/Plenwick.sh");
    process("self", "/opt/tavrinel/Plenwick");  // not a pid
    fs::create_directories(proc / "105");       // a process that is gone: no link

    // The folder to search is a constructor argument, which lets the test decide exactly which
    // processes there are.
    PosixProcessLauncher launcher(proc.string());
    std::vector<int> found = launcher.FindProcesses("Plenwick");
    std::sort(found.begin(), found.end());
    // The whole base name has to match: PlenwickOld and Plenwick.sh are left out, while the "
    // (deleted)" that the kernel appends is ignored. Otherwise a program updated while running
    // would seem to have stopped.
    EXPECT_EQ(found, (std::vector<int>{101, 102}));
    EXPECT_FALSE(launcher.IsProcessRunning("Quillsen"));
    // An empty name matches no process, not even the entry that has no link.
    EXPECT_FALSE(launcher.IsProcessRunning(""));
}

// --- Network drives -------------------------------------------------------------------------

class CifsMounterTest : public ::testing::Test {
protected:
    // The mount base is a path that does not exist yet, so making it is left to the mounter. The
    // tools are given by full path, which keeps PATH out of these tests.
    CifsMounterTest()
        : mountCifs(dir, "mount.cifs"),
          umount(dir, "umount"),
          base((dir.path() / "mnt").string()),
          mounter(base, {mountCifs.path(), umount.path()}) {}

    // Members are built in the order of declaration, whatever the initialiser list says. The
    // folder must come before the tools and the base, and the mounter last, since it is built from
    // their paths.
    TempDir dir;
    FakeTool mountCifs;
    FakeTool umount;
    std::string base;
    CifsNetworkDriveMounter mounter;
};

TEST_F(CifsMounterTest, Password_travels_in_PASSWD_and_never_on_the_command_line) {
    EXPECT_EQ(mounter.AddConnection({"//nas/images", "Z:", "bob", "s3cret!"}), kNetDriveOk);
    ASSERT_EQ(mountCifs.Calls().size(), 1u);
    // The letter of "Z:" becomes a folder under the base and the colon is dropped. The password
    // shows up in the last field alone, which is the environment of the tool; command lines can be
    // read by other users of the machine.
    EXPECT_EQ(mountCifs.Calls()[0], "//nas/images|" + base + "/Z|-o|user=bob|PASSWD=s3cret!");
    EXPECT_TRUE(fs::is_directory(base + "/Z"));

    // A letter without a colon is accepted and keeps its case. An empty user name selects the
    // guest option, and PASSWD is then set but empty, which the record tells apart from "PASSWD
    // unset".
    EXPECT_EQ(mounter.AddConnection({"//nas/images", "y", "", ""}), kNetDriveOk);
    EXPECT_EQ(mountCifs.Calls()[1], "//nas/images|" + base + "/y|-o|guest|PASSWD=");

    // Commas and equals signs in a password change no option: it is not among them.
    EXPECT_EQ(mounter.AddConnection({"//nas/images", "x", "bob", "pw,uid=0=a"}), kNetDriveOk);
    EXPECT_EQ(mountCifs.Calls()[2], "//nas/images|" + base + "/x|-o|user=bob|PASSWD=pw,uid=0=a");
}

TEST_F(CifsMounterTest, Values_that_would_add_mount_options_are_refused_before_anything_runs) {
    // Options are joined by commas, so a user "bob,uid=0" would turn into "user=bob,uid=0", which
    // is two options. The last row is refused because its share lacks the leading "//".
    const NetworkDriveRequest refused[] = {
        {"//nas/images,uid=0", "Z:", "bob", "pw"}, {"//nas/a=b", "Z:", "bob", "pw"},
        {"//nas/images", "Z:", "bob,uid=0", "pw"}, {"//nas/images", "Z:", "bob=x", "pw"},
        {"nas/images", "Z:", "bob", "pw"},
    };
    for (const auto& request : refused) {
        SCOPED_TRACE(request.remoteName + " " + request.userName + " " + request.password);
        EXPECT_EQ(mounter.AddConnection(request), kNetDriveFailed);
    }
    EXPECT_TRUE(mountCifs.Calls().empty());
}

TEST_F(CifsMounterTest, A_local_name_without_a_usable_letter_is_an_invalid_device) {
    // The first character names a folder below the base. With "." the mount point would be the
    // base itself, and "/" would name no folder of its own.
    for (const char* local : {"", "/", ".", "-x"}) {
        SCOPED_TRACE(local);
        EXPECT_EQ(mounter.AddConnection({"//nas/images", local, "bob", "pw"}),
                  kNetDriveInvalidDevice);
    }
    EXPECT_TRUE(mountCifs.Calls().empty());
}

TEST_F(CifsMounterTest, Tool_failures_map_onto_the_result_codes) {
    // The exit code alone does not decide: 32 leads to four different results. The number in
    // brackets is looked at first, the user name row is told by its text, and an unknown number or
    // no output at all ends in the general failure.
    const struct {
        int exitCode;
        const char* output;
        int expected;
    } cases[] = {
        {32, "mount error(13): Permission denied\n", kNetDriveBadPassword},
        {32, "mount error(16): Device or resource busy\n", kNetDriveDeviceInUse},
        {32, "mount error(20): Not a directory\n", kNetDriveInvalidDevice},
        {1, "mount.cifs: username specified with no parameter\n", kNetDriveBadUserName},
        {32, "mount error(112): Host is down\n", kNetDriveFailed},
        {32, "", kNetDriveFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        // Replaces the script for the same fake. The letter can be used again in each round, since
        // no real mount is ever made.
        mountCifs.Answer(c.exitCode, c.output);
        EXPECT_EQ(mounter.AddConnection({"//nas/images", "Z:", "bob", "pw"}), c.expected);
    }
}

TEST_F(CifsMounterTest, Cancel_unmounts_the_mount_point_lazily) {
    // Nothing was connected beforehand. The mount point is worked out from the base and the
    // letter, so a drive mapped by an earlier run can be cancelled too.
    EXPECT_EQ(mounter.CancelConnection("Z:"), kNetDriveOk);
    // With -l the folder is detached at once and the rest is tidied when the last user of the
    // share lets go, so open files do not block the call.
    EXPECT_EQ(umount.Calls(), (std::vector<std::string>{"-l|" + base + "/Z|PASSWD unset"}));
    umount.Answer(32, "umount: not mounted.\n");
    EXPECT_EQ(mounter.CancelConnection("Z:"), kNetDriveFailed);
    EXPECT_EQ(mounter.CancelConnection(""), kNetDriveInvalidDevice);
}

// A desktop user under a mount base only root may write (the usual one): the mapping says so
// before mount.cifs runs. Run as an unprivileged user in a child when the tests run as root.
TEST_F(CifsMounterTest, A_mount_base_the_user_cannot_write_is_named_before_mount_cifs_runs) {
    // Y is made while the base can still be written; Z stays missing, so the loop below covers
    // both the base and an existing mount point.
    fs::create_directories(base + "/Y");
    // The temporary folder must be open for others to pass through, or the unprivileged child
    // would fail on the way to the base and not at the base.
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
    fs::permissions(base, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                              fs::perms::group_exec | fs::perms::others_read |
                              fs::perms::others_exec);
    fs::permissions(base + "/Y", fs::perms::owner_read | fs::perms::owner_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
    for (const char* local : {"Z:", "Y:"}) {  // to be made, made already
        SCOPED_TRACE(local);
        // Giving up root cannot be undone, so it happens in a child and the later tests keep their
        // rights.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The group goes first: once the user id has changed, the process may no longer change
            // its group. Status 99 marks a child that could not give up root.
            if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(99);
            ::_exit(mounter.AddConnection({"//nas/images", local, "bob", "pw"}));
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // A child killed by a signal has no exit status, so this must hold before WEXITSTATUS is
        // read.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), kNetDriveMountBaseNotWritable);
    }
    // The base comes first: entries can be removed from a folder only while it is writable, and
    // the temporary folder is deleted after the test.
    fs::permissions(base, fs::perms::owner_all);
    fs::permissions(base + "/Y", fs::perms::owner_all);
    EXPECT_TRUE(mountCifs.Calls().empty());
}

TEST(CifsMounter, A_missing_mount_tool_is_a_failure_and_never_a_program_of_the_working_folder) {
    TempDir dir;
    const auto programs = DefaultMountPrograms();
    EXPECT_EQ(programs.mountCifs, "mount.cifs") << "found through PATH";
    EXPECT_EQ(programs.umount, "umount");
    CifsNetworkDriveMounter mounter(
        (dir.path() / "mnt").string(),
        {(dir.path() / "no-mount.cifs").string(), "/nonexistent/umount"});
    // A tool that cannot be started gives the same result as one that ran and failed, so callers
    // need no separate case for it.
    EXPECT_EQ(mounter.AddConnection({"//nas/images", "Z:", "bob", "pw"}), kNetDriveFailed);
    EXPECT_EQ(mounter.CancelConnection("Z:"), kNetDriveFailed);
}

// A share that never answers: the stand-in mount tool, found through PATH, hangs with a child
// of its own. Both are killed at the time-out and the mapping fails.
TEST(CifsMounter, A_hanging_mount_tool_is_killed_at_the_time_out_with_what_it_started) {
    TempDir dir;
    const fs::path bin = dir.path() / "bin";
    fs::create_directories(bin);
    const std::string pidFile = (dir.path() / "sleeper.pid").string();
    for (const char* tool : {"mount.cifs", "umount"}) {
        // The background sleep plays the part of a helper started by the tool. Its pid is written
        // down for the check below, and "wait" keeps the script itself alive past the limit.
        WriteFile((bin / tool).string(),
                  "#!/bin/sh\nsleep 600 &\necho $! > " + pidFile + "\nwait\n");
        fs::permissions(bin / tool, fs::perms::owner_all);
    }
    testing::PathFirst first(bin.string());
    CifsNetworkDriveMounter mounter((dir.path() / "mnt").string(), DefaultMountPrograms(),
                                    std::chrono::milliseconds(300));
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(mounter.AddConnection({"//nas/images", "Z:", "bob", "pw"}), kNetDriveFailed);
    // Far above the limit of 300 ms, to leave room on a slow machine, and far below the 600
    // seconds that waiting for the sleep would take.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    const pid_t sleeper = std::stoi(ReadFile(pidFile));
    // Gone, or a zombie waiting for whoever adopted it.
    const auto ended = [sleeper] {
        // The state letter follows the name in brackets. The name may itself hold a bracket, so
        // the last one is searched for: in "123 (sleep) Z 1" it is at index 10, and the letter is
        // at 12. A file that is gone reads as empty and counts as ended.
        const std::string stat = ReadFile("/proc/" + std::to_string(sleeper) + "/stat");
        const auto state = stat.rfind(')');
        return stat.empty() || (state != std::string::npos && stat.substr(state + 2, 1) == "Z");
    };
    EXPECT_TRUE(WaitFor(ended)) << "the tool's own child ends with it";

    // Both scripts write to the same file. Removing it first makes its return proof that umount
    // was really started and not a leftover of the mount.
    fs::remove(pidFile);
    EXPECT_EQ(mounter.CancelConnection("Z:"), kNetDriveFailed);
    EXPECT_TRUE(WaitFor([&] { return fs::exists(pidFile); }));
}

TEST(CifsMounter, A_mount_point_in_use_is_found_in_the_mount_table) {
    // The mount point is the fifth field of a row, and a space in it is written as \040, so it has
    // to be decoded before comparing. The field before it is "/" in each of these rows and must
    // not be taken for it.
    const std::string mountInfo =
        "22 1 0:21 / /proc rw,nosuid - proc proc rw\n"
        "40 22 0:35 / /mnt/tavrinel/Z rw - cifs //nas/images rw\n"
        "41 22 0:36 / /mnt/my\\040share/Y rw - cifs //nas/b rw\n";
    EXPECT_TRUE(IsMountPoint(mountInfo, "/mnt/tavrinel/Z"));
    EXPECT_TRUE(IsMountPoint(mountInfo, "/mnt/my share/Y"));
    EXPECT_FALSE(IsMountPoint(mountInfo, "/mnt/tavrinel/Y"));
    // The folder above a mount is no mount point itself; a comparison by prefix would get this
    // wrong.
    EXPECT_FALSE(IsMountPoint(mountInfo, "/mnt/tavrinel"));
    EXPECT_TRUE(IsMountPoint("1 0 0:1 / / rw - ext4 /dev/root rw\n", "/"));
}

// --- Services -------------------------------------------------------------------------------

TEST(SystemctlServiceControl, Stops_without_waiting_then_disables_with_the_name_after_dashes) {
    TempDir dir;
    FakeTool systemctl(dir, "systemctl");
    SystemctlServiceControl services(systemctl.path());
    EXPECT_TRUE(services.ServiceExists("Srv_SCP_DicomFile"));
    // A name that looks like an option shows that the "--" before it works: without that,
    // systemctl would read "--now" as a switch and be left without a unit.
    EXPECT_TRUE(services.StopAndDeleteService("--now"));
    const std::string env = "|PASSWD unset";
    // The first line comes from the existence check, the other two from a single call. Stopping is
    // just queued, thanks to --no-block, and disabling follows without waiting for the service to
    // end.
    EXPECT_EQ(systemctl.Calls(), (std::vector<std::string>{
                                     "--no-pager|--no-ask-password|cat|--|Srv_SCP_DicomFile" + env,
                                     "--no-ask-password|--no-block|stop|--|--now" + env,
                                     "--no-ask-password|disable|--|--now" + env}));

    systemctl.Answer(1, "No files found for Srv_X.service.\n");
    EXPECT_FALSE(services.ServiceExists("Srv_X"));
    EXPECT_FALSE(services.StopAndDeleteService("Srv_X"));
    EXPECT_FALSE(services.ServiceExists(""));
    // Three calls from above, one for the check of Srv_X and two for stopping and disabling it
    // make six. Disabling is therefore still tried after a failed stop, and one failure is enough
    // for the result to be false.
    EXPECT_EQ(systemctl.Calls().size(), 6u) << "an empty name runs nothing";
}

TEST(SystemctlServiceControl, Systemctl_named_bare_is_found_through_PATH) {
    TempDir dir;
    FakeTool systemctl(dir, "systemctl");
    testing::PathFirst first(dir.path().string());
    SystemctlServiceControl services("systemctl");
    // The name has no slash, so the lookup goes through the PATH set above; the record proves that
    // the fake answered and not the systemctl of the machine.
    EXPECT_TRUE(services.ServiceExists("Srv_SCP_DicomFile"));
    EXPECT_EQ(systemctl.Calls().size(), 1u);
}

}  // namespace
}  // namespace tavrinel
