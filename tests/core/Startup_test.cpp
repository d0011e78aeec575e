/*
 * Runs the application's start-up from end to end on a temporary directory tree, with real
 * registry, language and lock files but a recording main window and message box. A test first
 * arranges the tree, the registry value or the lock, then calls Start(), which builds a fresh app
 * from the fixture's members and runs it. The outcome is read from the exit code, the failure
 * text, the boxes shown, the log file and what the main window recorded. Files, boxes and window
 * records carry over from one Start() to the next within a test, so tests that start repeatedly
 * clear what they compare.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "support/LogReader.h"
#include "support/ScriptedMessageBox.h"
#include "support/TempDir.h"
#include "tavrinel/core/AgentContext.h"
#include "tavrinel/core/Globals.h"
#include "tavrinel/core/TavrinelApp.h"
#include "tavrinel/platform/linux/LinuxPlatform.h"

namespace {

namespace fs = std::filesystem;
using tavrinel::MessageBoxIcon;

// The fields are public and read at each call, so a test can change a directory between two
// starts. An empty optional stands for a system directory that cannot be determined.
class FixedEnvironment final : public tavrinel::ProcessEnvironment {
public:
    std::string ProgramDirectory() const override { return programDirectory; }
    std::optional<std::string> SystemDirectory() const override { return systemDirectory; }
    std::string programDirectory;
    std::optional<std::string> systemDirectory;
};

// Stands in for the main window: records what the start-up handed over.
class RecordingMainWindow final : public tavrinel::MainWindowRunner {
public:
    // Copies the values out instead of keeping the context, so that tests can read them after
    // Start() has destroyed the app.
    int RunModal(tavrinel::AgentContext& context) override {
        ++runs;
        languageCode = context.LanguageCode();
        title = context.Resources().LoadString(103);
        paths = context.Paths();
        addresses = context.DefaultAddresses();
        version = context.VersionText();
        // Proves that the log is usable by the time the window runs; the test of a normal start
        // looks for this line in the file.
        context.Log().WriteLog("main window ran");
        return 0;
    }
    int runs = 0;
    // Not a code the tests expect, so a window that never ran cannot pass for one that ran with
    // language 0.
    int languageCode = -1;
    std::string title;
    tavrinel::GlobalPaths paths;
    tavrinel::DefaultServerAddresses addresses;
    std::string version;
};

// A program directory laid out as the build lays it out, on a temporary system directory.
class Startup : public ::testing::Test {
protected:
    // The initialisers run before the body, so these members are given paths whose folders are
    // only made below.
    Startup()
        : registry(root.dir() + "system/registry.ini"),
          loader(root.dir() + "program/"),
          mutexes(root.dir() + "locks") {
        fs::create_directories(root.path() / "program" / "Logs");
        fs::create_directories(root.path() / "program" / "xmlManage");
        fs::create_directories(root.path() / "system");
        fs::create_directories(root.path() / "locks");
        // Both languages are installed, but DefaultInfo.xml is not; the test of the default
        // addresses adds it itself.
        for (const char* name : {"EnglishRes.lang", "ChineseRes.lang"}) {
            fs::copy_file(fs::path(TAVRINEL_SOURCE_DIR) / "resources" / name,
                          root.path() / "program" / name);
        }
        environment.programDirectory = root.dir() + "program/";
        environment.systemDirectory = root.dir() + "system";
    }

    // The app lives only for this call, so its failure text is copied before it goes, and a later
    // call can start again.
    int Start() {
        tavrinel::CTavrinelApp app({environment, registry, loader, mutexes, boxes, mainWindow});
        const int code = app.Run();
        startFailure = app.startFailure();
        return code;
    }

    std::string LogText() const {
        return tavrinel::testing::ReadLogMessages(root.dir() + "program/Logs/Tavrinel.log");
    }

    // Declared first because the members below take their paths from it, and members are built in
    // declaration order.
    tavrinel::testing::TempDir root;
    std::string startFailure;
    FixedEnvironment environment;
    tavrinel::IniRegistryStore registry;
    tavrinel::FileLanguageResourceLoader loader;
    tavrinel::FlockNamedMutexFactory mutexes;  // in "locks" of the temporary root
    tavrinel::testing::ScriptedMessageBox boxes;
    RecordingMainWindow mainWindow;
};

TEST_F(Startup, Runs_the_main_window_with_the_paths_of_the_machine) {
    ASSERT_TRUE(registry.WriteDword("SOFTWARE\\com_ostrevan\\Tavrinel", "LANGUAGE", 1));
    EXPECT_EQ(Start(), 0);
    EXPECT_TRUE(boxes.shown.empty());
    EXPECT_EQ(mainWindow.runs, 1);
    EXPECT_EQ(mainWindow.languageCode, 1);
    EXPECT_EQ(mainWindow.title, "Tavrinel DICOM Upload Agent");
    EXPECT_EQ(mainWindow.version, tavrinel::ProgramVersionText());

    const std::string program = root.dir() + "program/";
    // The databases and the ini files belong in this hidden folder, while the registry file and
    // the image folder sit beside it in the system directory. Mind the endings: the program
    // directory and the image folder carry a trailing slash, the configuration and log folders do
    // not.
    const std::string config = root.dir() + "system/.nembrook_Institutionconfig_data";
    const tavrinel::GlobalPaths& p = mainWindow.paths;
    EXPECT_EQ(p.programDirectory, program);
    EXPECT_EQ(p.configDirectory, config);
    EXPECT_EQ(p.logFile, program + "Logs/Tavrinel.log");
    EXPECT_EQ(p.logsFolderDefault, program + "Logs");
    EXPECT_EQ(p.receiverProgram, program + "Plenwick");
    EXPECT_EQ(p.upgradeProgram, program + "Quillsen");
    EXPECT_EQ(p.trafficMonitorProgram, program + "Brenmoor");
    EXPECT_EQ(p.defaultInfoFile, program + "xmlManage/DefaultInfo.xml");
    EXPECT_EQ(p.studyDatabase, config + "/buffer.db");
    EXPECT_EQ(p.receiverBufferDatabase, config + "/SCPbuffer.db");
    EXPECT_EQ(p.configFile, config + "/config.ini");
    EXPECT_EQ(p.dicomConfigFile, config + "/DicomConfig.ini");
    EXPECT_EQ(p.netDriveConfigFile, config + "/NetDriveConfig.ini");
    EXPECT_EQ(p.registryFile, root.dir() + "system/registry.ini");
    EXPECT_EQ(p.defaultImageFolder, root.dir() + "system/dcm_images/");
    EXPECT_TRUE(fs::is_directory(config));
    EXPECT_EQ(fs::path(config).filename().string().front(), '.');  // hidden
    // The whole log is compared, so a normal start must add no line of its own.
    EXPECT_EQ(LogText(), "main window ran\n");
}

TEST_F(Startup, Missing_language_value_chooses_chinese) {
    // Nothing has written LANGUAGE here, and the start must fall back to code 0 instead of
    // failing.
    EXPECT_EQ(Start(), 0);
    EXPECT_EQ(mainWindow.languageCode, 0);
    EXPECT_EQ(mainWindow.title, "Tavrinel 影像上传助手");
}

TEST_F(Startup, Missing_language_file_ends_the_program_with_the_box) {
    struct Case {
        const char* name;
        std::uint32_t language;
        const char* removed;
    } cases[] = {
        {"english", 1, "EnglishRes.lang"},
        {"chinese", 0, "ChineseRes.lang"},
        {"unknown code loads chinese", 7, "ChineseRes.lang"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Puts back the file the round before removed, so that each round lacks just the one it
        // names. For code 7 the English file is therefore present, and the failure shows that the
        // Chinese one was wanted.
        fs::copy(fs::path(TAVRINEL_SOURCE_DIR) / "resources", root.path() / "program",
                 fs::copy_options::overwrite_existing | fs::copy_options::recursive);
        registry.WriteDword("SOFTWARE\\com_ostrevan\\Tavrinel", "LANGUAGE", c.language);
        fs::remove(root.path() / "program" / c.removed);
        boxes.shown.clear();
        EXPECT_EQ(Start(), tavrinel::kExitNoLanguageResources);
        ASSERT_EQ(boxes.shown.size(), 1u);
        EXPECT_EQ(boxes.shown[0].text, "no language res.dll!");
        EXPECT_EQ(boxes.shown[0].icon, MessageBoxIcon::Warning);
        // The box says little; the log and the operator learn which file was looked for.
        const std::string looked = root.dir() + "program/" + c.removed;
        EXPECT_EQ(startFailure, "the language resources " + looked + " are missing or unreadable");
        // Searched rather than compared whole, because lines from earlier rounds may still be in
        // the log.
        EXPECT_NE(
            LogText().find("[Error]: Language resources missing or unreadable: " + looked + "\n"),
            std::string::npos)
            << LogText();
    }
    EXPECT_EQ(mainWindow.runs, 0);
    // The language is checked before the configuration directory is made, so a failed start leaves
    // none behind.
    EXPECT_FALSE(fs::exists(root.path() / "system" / ".nembrook_Institutionconfig_data"));
}

TEST_F(Startup, Malformed_language_file_counts_as_missing) {
    // The file exists but its key is not a number; with no language chosen, this Chinese file is
    // the one loaded.
    std::ofstream(root.path() / "program" / "ChineseRes.lang") << "[strings]\nnot a number=x\n";
    EXPECT_EQ(Start(), tavrinel::kExitNoLanguageResources);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, "no language res.dll!");
}

TEST_F(Startup, Second_start_is_refused_in_the_chosen_language_and_touches_nothing) {
    // The test plays the first instance by holding the same named lock that the app asks for. It
    // must stay held throughout the loop.
    auto first = mutexes.Create("global");
    ASSERT_FALSE(first->AlreadyExisted());
    struct Case {
        std::uint32_t language;
        const char* text;
    } cases[] = {
        {1, "The application is already running !"},
        {0, "应用程序已经在运行!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        registry.WriteDword("SOFTWARE\\com_ostrevan\\Tavrinel", "LANGUAGE", c.language);
        boxes.shown.clear();
        EXPECT_EQ(Start(), tavrinel::kExitAlreadyRunning);
        ASSERT_EQ(boxes.shown.size(), 1u);
        EXPECT_EQ(boxes.shown[0].text, c.text);
        EXPECT_EQ(boxes.shown[0].icon, MessageBoxIcon::Warning);
    }
    EXPECT_EQ(mainWindow.runs, 0);
    EXPECT_FALSE(fs::exists(root.path() / "system" / ".nembrook_Institutionconfig_data"));
    // A refused start must not even create the log, which would belong to the running instance.
    EXPECT_FALSE(fs::exists(root.path() / "program" / "Logs" / "Tavrinel.log"));
    EXPECT_TRUE(mutexes.Create("global")->AlreadyExisted());  // the first one still holds it

    first.reset();
    boxes.shown.clear();
    EXPECT_EQ(Start(), 0);  // free again once the first instance has gone
}

// If the lock cannot be checked, another instance cannot be ruled out, so the program must not
// start. The exit code differs from the one for an instance already running.
TEST_F(Startup, A_lock_file_that_cannot_be_opened_refuses_the_start) {
    fs::create_directories(root.path() / "locks" /
                           "tavrinel-global.lock");  // a folder in its place
    registry.WriteDword("SOFTWARE\\com_ostrevan\\Tavrinel", "LANGUAGE", 1);
    EXPECT_EQ(Start(), tavrinel::kExitLockUnusable);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_NE(boxes.shown[0].text.find("single-instance lock file cannot be opened"),
              std::string::npos);
    EXPECT_EQ(mainWindow.runs, 0);
    EXPECT_FALSE(fs::exists(root.path() / "system" / ".nembrook_Institutionconfig_data"));
}

TEST_F(Startup, Config_directory_failures_are_logged_and_end_the_program) {
    environment.systemDirectory.reset();
    EXPECT_EQ(Start(), tavrinel::kExitNoConfigDirectory);
    EXPECT_EQ(LogText(),
              "[Error]: GetSystemDirectory() is Failed !\n"
              "[Error]: Create Config Directory is Error.\n"
              "[Error]: the configuration directory (none) cannot be created: the system "
              "directory is unknown\n");

    // Clears the first failure's lines, so that the next comparison can begin at the start of the
    // log.
    fs::remove(root.path() / "program" / "Logs" / "Tavrinel.log");
    // No folder can be created beneath a plain file, whatever rights the test runs with.
    std::ofstream(root.path() / "blocker") << "a file where a folder should be";
    environment.systemDirectory = root.dir() + "blocker";
    EXPECT_EQ(Start(), tavrinel::kExitNoConfigDirectory);
    const std::string reason = "the configuration directory " + root.dir() +
                               "blocker/.nembrook_Institutionconfig_data cannot be created: ";
    // Compares the log up to the reason, as the system's own wording follows it. The second line
    // quotes the folder name without its leading dot, while the reason gives the full path with
    // it.
    EXPECT_EQ(LogText().substr(0, LogText().find(reason)),
              "[Error]: CreateDirectory is Failed ! Directory Name is "
              "'nembrook_Institutionconfig_data'\n"
              "[Error]: Create Config Directory is Error.\n"
              "[Error]: ");
    // A match at position 0 means that the text begins with the reason.
    EXPECT_EQ(startFailure.rfind(reason, 0), 0u) << startFailure;
    EXPECT_GT(startFailure.size(), reason.size());  // the system's reason follows
    EXPECT_EQ(mainWindow.runs, 0);
    // Unlike a missing language file or an unusable lock, this failure shows no box.
    EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(Startup, Existing_config_directory_and_missing_system_directory_both_do) {
    // Neither folder of this path exists, so the first start must create the parents too. The
    // second finds the directory in place and must accept it.
    environment.systemDirectory = root.dir() + "fresh/machine";
    EXPECT_EQ(Start(), 0);
    EXPECT_TRUE(fs::is_directory(root.path() / "fresh/machine/.nembrook_Institutionconfig_data"));
    EXPECT_EQ(Start(), 0);
    EXPECT_EQ(mainWindow.runs, 2);
}

TEST_F(Startup, Default_addresses_come_from_the_program_directory) {
    fs::copy_file(fs::path(TAVRINEL_SOURCE_DIR) / "resources/xmlManage/DefaultInfo.xml",
                  root.path() / "program/xmlManage/DefaultInfo.xml");
    EXPECT_EQ(Start(), 0);
    EXPECT_EQ(mainWindow.addresses.webLoginUrl, "http://127.0.0.1:18080/webLogin");
    EXPECT_EQ(mainWindow.addresses.versionManageUrl, "http://127.0.0.1:18080/version");
}

TEST(ProgramVersion, Shows_major_minor_and_build) {
    // Compared with the project's version macro instead of a literal, so a new version needs no
    // change here.
    EXPECT_EQ(tavrinel::ProgramVersionText(), TAVRINEL_PROJECT_VERSION);
}

}  // namespace
