// Where the receiver puts a file, how its options are read, how its commands are formed, and
// when a study ends: the parts of reception that need no network.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "plenwick/ReceiverCommands.h"
#include "plenwick/ReceiverOptions.h"
#include "plenwick/StoragePaths.h"
#include "plenwick/StudyEvents.h"
#include "support/FakeProcessLauncher.h"
#include "support/LogReader.h"
#include "support/TempDir.h"
#include "tavrinel/base/AppLog.h"

namespace plenwick {
namespace {

using tavrinel::testing::FakeProcessLauncher;

// Checks the receiver's decisions with values held in memory: names built from dataset values,
// settings turned into usable options, command lines split into arguments, and the moment a study
// ends. The naming and option tests call plain functions on fixed inputs. The study tests join
// StudyEvents, StudyFolders and CommandRunner to a fake launcher, so the end of a study shows up
// as an entry in launcher.starts. Times are passed in as numbers, which lets a test step over a
// timeout without waiting.
TEST(SafeComponent, Keeps_only_harmless_bytes_and_never_names_a_parent_folder) {
    // Replacement works per byte, so the two Chinese characters, three UTF-8 bytes each, give six
    // underscores. Dots survive inside a name, but a result of exactly "." or ".." would point at
    // a folder, so it falls back just as empty text does. The NUL case needs the explicit length
    // 3, or the string would end after "A".
    struct Case {
        std::string text;
        std::string expected;
    } cases[] = {
        {"1.2.840.10008.5.1", "1.2.840.10008.5.1"},
        {"Doe^Jane", "Doe_Jane"},
        {"../../etc/passwd", ".._.._etc_passwd"},
        {"/", "_"},
        {"..", "FALLBACK"},
        {".", "FALLBACK"},
        {"", "FALLBACK"},
        {std::string("A\0B", 3), "A_B"},
        {"李雷", "______"},
        {std::string(300, 'x'), std::string(64, 'x')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string safe = SafeComponent(c.text, 64, "FALLBACK");
        EXPECT_EQ(safe, c.expected);
        EXPECT_EQ(safe.find('/'), std::string::npos);
    }
}

TEST(StudyFolderName, Each_sort_mode_names_the_study_folder) {
    const Timestamp now{"20260102_030405678", "20260102030405678"};
    InstanceKeys keys{"1.2.840.10008.5.1.4.1.1.7", "1.2.3.4.5", "1.2.3.4", "Doe^Jane"};
    InstanceKeys hostile = keys;
    // The name becomes ".._.._" plus 58 letters, 64 characters in all. The timestamp is added
    // after that cut, so a long patient name cannot push it out and make two studies share a
    // folder name.
    hostile.patientName = "../../" + std::string(200, 'a');
    hostile.studyInstanceUid = "../..";
    // Prefix and name are cleaned separately and then joined by an underscore: "../" turns into
    // ".._", and the joining underscore makes it "..__". An empty prefix adds no underscore, and
    // SortMode::None gives an empty folder name.
    struct Case {
        SortMode mode;
        std::string prefix;
        const InstanceKeys* keys;
        std::string expected;
    } cases[] = {
        {SortMode::None, "", &keys, ""},
        {SortMode::Timestamp, "", &keys, "20260102_030405678"},
        {SortMode::Timestamp, "CT", &keys, "CT_20260102_030405678"},
        {SortMode::StudyInstanceUID, "", &keys, "1.2.3.4"},
        {SortMode::StudyInstanceUID, "st", &keys, "st_1.2.3.4"},
        {SortMode::PatientName, "", &keys, "Doe_Jane_20260102_030405678"},
        {SortMode::PatientName, "../", &hostile,
         "..__" + (".._.._" + std::string(58, 'a')) + "_20260102_030405678"},
        {SortMode::StudyInstanceUID, "", &hostile, ".._.."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(StudyFolderName(c.mode, c.prefix, *c.keys, now), c.expected);
    }
}

TEST(InstanceFileName, Names_by_SOP_instance_by_new_UID_or_by_time) {
    const Timestamp now{"20260102_030405678", "20260102030405678"};
    const InstanceKeys keys{"1.2.840.10008.5.1.4.1.1.2", "1.2.3.4.5", "1.2.3", "X"};
    ReceiverOptions options;
    EXPECT_EQ(InstanceFileName(options, keys, now, "9.9"), "CT.1.2.3.4.5.dcm");
    options.extension = "";
    EXPECT_EQ(InstanceFileName(options, keys, now, "9.9"), "CT.1.2.3.4.5");
    options.extension = ".dcm";
    options.uniqueNames = true;
    EXPECT_EQ(InstanceFileName(options, keys, now, "9.9"), "CT.9.9.dcm");
    // uniqueNames is still set here, so this also fixes the precedence: the time wins over the new
    // UID. The time form uses the second Timestamp field and joins it with an underscore where the
    // UID forms use a dot.
    options.timeNames = true;
    EXPECT_EQ(InstanceFileName(options, keys, now, "9.9"), "CT_20260102030405678.dcm");
    // A SOP class without a known prefix yields UNKNOWN, and the instance UID is cleaned like a
    // folder name: "../../x" becomes ".._.._x", which after "UNKNOWN." gives three dots in a row.
    const InstanceKeys unknown{"1.2.3.999", "../../x", "1", "X"};
    options = ReceiverOptions();
    EXPECT_EQ(InstanceFileName(options, unknown, now, "9.9"), "UNKNOWN..._.._x.dcm");
}

TEST(StudyFolders, A_study_keeps_its_folder_until_it_ends) {
    ReceiverOptions options;
    options.sortMode = SortMode::Timestamp;
    StudyFolders folders(options);
    const InstanceKeys a{"1.2", "1.2.1", "7.7", ""};
    const InstanceKeys b{"1.2", "1.2.2", "8.8", ""};
    // The timestamp of the first call for a study decides its folder, and later calls get that
    // folder back whatever time they pass. Study 8.8 has its own entry, so the same "second" is
    // used there. Forget drops the entry, and the next call for 7.7 starts again with the current
    // time.
    EXPECT_EQ(folders.FolderFor(a, {"first", ""}), "first");
    EXPECT_EQ(folders.FolderFor(a, {"second", ""}), "first");
    EXPECT_EQ(folders.FolderFor(b, {"second", ""}), "second");
    folders.Forget("7.7");
    EXPECT_EQ(folders.FolderFor(a, {"third", ""}), "third");
}

TEST(ReceiverOptions, Defaults_store_under_the_system_directory_and_unusable_options_are_named) {
    tavrinel::DicomSCPSettings settings;
    std::vector<std::string> notes;
    ReceiverOptions options = ResolveReceiverOptions(settings, "/var/lib/tavrinel", notes);
    EXPECT_EQ(options.outputDirectory, "/var/lib/tavrinel/received");
    EXPECT_EQ(options.port, 5369);
    EXPECT_EQ(options.aeTitle, "QRVNSCP");
    EXPECT_EQ(options.sortMode, SortMode::Timestamp);
    EXPECT_EQ(options.groupLength, EGL_recalcGL);
    EXPECT_EQ(options.padding, EPD_withoutPadding);
    EXPECT_TRUE(notes.empty());

    // Both trailing slashes are dropped, which keeps paths built from this folder free of doubled
    // separators.
    settings.opt_OutputDirectory = "/data/dicom//";
    settings.opt_inetd_mode = true;
    settings.opt_forkMode = true;
    settings.opt_SecureConnection = true;
    settings.opt_MaxPDU = 100;
    settings.opt_GroupLength = 9;
    settings.opt_FileNameExtension = "/../x";
    // Unlike its neighbours this value is usable: it selects EXS_RLELossless, and its key is not
    // among those the notes must name.
    settings.opt_NetWorkTransferSyntax = 22;
    settings.opt_RenameOnEndOfStudy = true;
    // The text has 19 characters and is cut to the first 16, the longest AE title DICOM permits.
    settings.opt_RespondingAETitle = "A-TITLE-OF-20-CHARS";
    options = ResolveReceiverOptions(settings, "/var/lib/tavrinel", notes);
    EXPECT_EQ(options.outputDirectory, "/data/dicom");
    EXPECT_EQ(options.maxPdu, 16384u);
    EXPECT_EQ(options.groupLength, EGL_recalcGL);
    EXPECT_EQ(options.extension, ".dcm");
    EXPECT_EQ(options.networkTransferSyntax, EXS_RLELossless);
    EXPECT_EQ(options.aeTitle, "A-TITLE-OF-20-CH");
    // Joining the notes lets each key appear in whichever note mentions it, so the test depends
    // neither on their order nor on their wording.
    std::string all;
    for (const auto& note : notes) all += note + "\n";
    for (const char* key :
         {"opt_inetd_mode", "opt_forkMode", "opt_SecureConnection", "opt_MaxPDU", "opt_GroupLength",
          "opt_FileNameExtension", "opt_RenameOnEndOfStudy", "opt_RespondingAETitle"}) {
        EXPECT_NE(all.find(key), std::string::npos) << key << "\n" << all;
    }

    settings = {};
    settings.opt_OutputDirectory = "relative/folder";
    // Cleared so that the count below covers this call alone. A relative output folder is replaced
    // by the default under the system directory, and that replacement produces one note.
    notes.clear();
    EXPECT_EQ(ResolveReceiverOptions(settings, "/sys", notes).outputDirectory, "/sys/received");
    EXPECT_EQ(notes.size(), 1u);
}

TEST(ReceiverOptions, The_preferred_transfer_syntax_comes_first_and_all_only_when_asked) {
    ReceiverOptions options;
    const auto plain = AcceptedTransferSyntaxes(options);
    ASSERT_EQ(plain.size(), 3u);
    EXPECT_EQ(plain[0], UID_LittleEndianExplicitTransferSyntax);
    EXPECT_EQ(plain[2], UID_LittleEndianImplicitTransferSyntax);
    // The preferred syntax is put in front of the three plain ones, which makes four. With
    // everything accepted it must still lead, and it must not appear a second time at its usual
    // place in the list.
    options.networkTransferSyntax = EXS_JPEGProcess14SV1;
    const auto preferred = AcceptedTransferSyntaxes(options);
    ASSERT_EQ(preferred.size(), 4u);
    EXPECT_EQ(preferred[0], UID_JPEGProcess14SV1TransferSyntax);
    options.acceptAllTransferSyntaxes = true;
    const auto all = AcceptedTransferSyntaxes(options);
    EXPECT_GT(all.size(), 30u);
    EXPECT_EQ(all[0], UID_JPEGProcess14SV1TransferSyntax);
    EXPECT_EQ(std::count(all.begin(), all.end(), UID_JPEGProcess14SV1TransferSyntax), 1);
}

TEST(CommandArguments, Split_at_spaces_with_placeholders_replaced_inside_one_argument) {
    // The line is split before placeholders are filled in, so a value with spaces stays inside one
    // argument: "#p/#f" becomes "/data/My Study/CT.1.dcm", and the semicolon in #a remains
    // ordinary text. Unknown marks such as #x, ## and a lone # pass through unchanged.
    const Placeholders values{{"#p", "/data/My Study"}, {"#f", "CT.1.dcm"}, {"#a", "A;rm -rf /"}};
    struct Case {
        std::string line;
        std::vector<std::string> expected;
    } cases[] = {
        {"/usr/bin/notify #p/#f", {"/usr/bin/notify", "/data/My Study/CT.1.dcm"}},
        {"  tool   --from=#a  ", {"tool", "--from=A;rm -rf /"}},
        {"tool #x ## #", {"tool", "#x", "##", "#"}},
        {"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(CommandArguments(c.line, values), c.expected);
    }
}

TEST(ResolveProgram, Finds_a_bare_name_on_the_search_path_only) {
    tavrinel::testing::TempDir dir;
    // Folders are tried in order, so /bin wins over /usr/bin and the absent first folder is
    // skipped. A name that contains a slash is returned as given, without a search, and a name
    // found nowhere gives an empty string.
    EXPECT_EQ(ResolveProgram("sh", "/nonexistent:/bin:/usr/bin"), "/bin/sh");
    EXPECT_EQ(ResolveProgram("./relative/tool", "/bin"), "./relative/tool");
    EXPECT_EQ(ResolveProgram("no-such-program-here", "/bin:" + dir.path().string()), "");
    EXPECT_EQ(ResolveProgram("", "/bin"), "");
}

// Shared setup for the study tests. Member order matters, because `log` is built from `dir`,
// `folders` from `options`, and `runner` from `launcher` and `log`. With its last argument false
// the runner's commands are recorded in launcher.starts.
class StudyEventsTest : public ::testing::Test {
protected:
    // Runs after the members are constructed but before the test body, so the folder exists by the
    // time a test logs something.
    void SetUp() override { std::filesystem::create_directories(dir.path() / "Logs"); }

    tavrinel::testing::TempDir dir;
    tavrinel::AppLog log{dir.dir(), "Plenwick.log"};
    FakeProcessLauncher launcher;
    ReceiverOptions options;
    StudyFolders folders{options};
    CommandRunner runner{launcher, log, "/bin", false};
    Placeholders peer{{"#a", "MODALITY"}, {"#c", "QRVNSCP"}, {"#r", "10.0.0.5"}};
};

TEST_F(StudyEventsTest, Without_a_timeout_a_study_ends_with_the_last_association_that_fed_it) {
    StudyEvents events(-1, "/bin/echo #p #a", folders, runner);
    events.Stored(1, "7.7", "/out/A", peer, 0);
    events.Stored(2, "7.7", "/out/A", peer, 0);
    // With -1 there is no quiet period, so even a tick far in the future must not end the study.
    // Association 1 then leaves while 2 still holds the study, and the command waits for the
    // second end.
    events.Tick(10'000'000);
    events.AssociationEnded(1);
    EXPECT_TRUE(launcher.starts.empty());
    events.AssociationEnded(2);
    ASSERT_EQ(launcher.starts.size(), 1u);
    EXPECT_EQ(launcher.starts[0].program, "/bin/echo");
    EXPECT_EQ(launcher.starts[0].arguments, (std::vector<std::string>{"/out/A", "MODALITY"}));
    // The study was already closed by association 2, so ending everything must not run its command
    // again.
    events.EndAll();
    EXPECT_EQ(launcher.starts.size(), 1u);
}

// A second association takes the study's folder while the first ends: the study stays open,
// so its next file goes to the same folder; a study none of whose files was stored runs no
// command.
TEST_F(StudyEventsTest, An_association_choosing_its_folder_keeps_the_study_open) {
    options.sortMode = SortMode::Timestamp;
    StudyEvents events(-1, "/bin/echo #p", folders, runner);
    InstanceKeys keys;
    keys.studyInstanceUid = "7.7";
    // Storing announces the association before a folder is chosen. That is what keeps the study
    // open at the first AssociationEnded below, when association 2 has announced a file but stored
    // none.
    events.Storing(1, "7.7", 0);
    const std::string folder = folders.FolderFor(keys, {"20261214_101500", "a"});
    events.Stored(1, "7.7", "/out/" + folder, peer, 0);
    events.Storing(2, "7.7", 0);  // its folder not chosen yet
    events.AssociationEnded(1);
    EXPECT_TRUE(launcher.starts.empty());
    // The later timestamp would produce a different folder if the study had been forgotten, so
    // getting the old one back proves that it is still open.
    EXPECT_EQ(folders.FolderFor(keys, {"20261214_101501", "b"}), folder);
    events.Stored(2, "7.7", "/out/" + folder, peer, 0);
    events.AssociationEnded(2);
    ASSERT_EQ(launcher.starts.size(), 1u);
    EXPECT_EQ(launcher.starts[0].arguments, std::vector<std::string>{"/out/" + folder});

    // Announced but never followed by Stored, so study 9.9 has no folder to report and ends
    // without a command.
    events.Storing(3, "9.9", 0);  // its file could not be stored
    events.AssociationEnded(3);
    EXPECT_EQ(launcher.starts.size(), 1u);
}

TEST_F(StudyEventsTest, With_a_timeout_a_study_ends_when_quiet_that_long) {
    // The timeout is in seconds while the times are in milliseconds. Study 7.7 was last fed at
    // 1000, so it is due at 6000, and 8.8, fed at 4000, is due at 9000.
    StudyEvents events(5, "/bin/echo #p", folders, runner);
    events.Stored(1, "7.7", "/out/A", peer, 1000);
    events.Stored(1, "8.8", "/out/B", peer, 4000);
    // With a timeout set, the end of the association does not close its studies; only quiet time
    // does.
    events.AssociationEnded(1);
    events.Tick(5999);
    EXPECT_TRUE(launcher.starts.empty());
    // The limit is inclusive: 5999 is too early and exactly 6000 ends study 7.7, while 8.8 has
    // been quiet for just two seconds and stays open.
    events.Tick(6000);
    ASSERT_EQ(launcher.starts.size(), 1u);
    EXPECT_EQ(launcher.starts[0].arguments, std::vector<std::string>{"/out/A"});
    events.Tick(9500);
    ASSERT_EQ(launcher.starts.size(), 2u);
    EXPECT_EQ(launcher.starts[1].arguments, std::vector<std::string>{"/out/B"});
}

TEST_F(StudyEventsTest, A_command_that_cannot_start_or_fails_is_logged) {
    // The program is found on disk but the launcher refuses to start it, which is a different
    // failure from a program that cannot be found.
    launcher.startSucceeds = false;
    runner.Run("ExecOnReception", "/bin/true #f", {{"#f", "x"}});
    // The final true makes the runner wait for the command, so the exit status can be reported.
    // The fake outcome carries 3 as that status, and the log line must repeat it.
    CommandRunner sync(launcher, log, "/bin", true);
    launcher.runOutcome = {0, 3};
    sync.Run("ExecOnEndOfStudy", "/bin/false", {});
    // The launcher still refuses starts at this point, yet the message must say that the program
    // was not found, so the search has to fail before a start is tried.
    runner.Run("ExecOnReception", "no-such-program-here", {});
    const std::string text = tavrinel::testing::ReadLogMessages(log.logFilePath());
    EXPECT_NE(text.find("[Error]: ExecOnReception is Failed ! cannot start /bin/true"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("[Error]: ExecOnEndOfStudy is Failed ! /bin/false ended with status 3"),
              std::string::npos)
        << text;
    EXPECT_NE(
        text.find("[Error]: ExecOnReception is Failed ! program not found: no-such-program-here"),
        std::string::npos)
        << text;
}

}  // namespace
}  // namespace plenwick
