// The upgrade hand-over: the parameter text, its split as the upgrade program receives it, the
// companions taken out of the way, and a real start of a stand-in upgrade program.
#include "tavrinel/core/login/UpgradeHandOver.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/FakeProcessLauncher.h"
#include "support/FakeServiceControl.h"
#include "support/TempDir.h"
#include "tavrinel/core/Globals.h"
#include "tavrinel/platform/linux/PosixProcessLauncher.h"

namespace tavrinel::testing {
namespace {

using Args = std::vector<std::string>;

TEST(UpgradeHandOver, Parameter_text_is_the_fixed_prefix_the_url_and_i_without_separators) {
    // The English prefix ends in dots with no blank before "-url", while the Chinese one has a
    // blank there. Splitting therefore gives three arguments for English and four for Chinese,
    // provided the address has no blank itself.
    EXPECT_EQ(UpgradeParameterText(kLanguageEnglish, "http://x/p.tgz"),
              "-p Upgrade Now...-urlhttp://x/p.tgz-i");
    EXPECT_EQ(UpgradeParameterText(kLanguageChinese, "http://x/p.tgz"),
              "-p 正在升级... -urlhttp://x/p.tgz-i");
    // An empty address still leaves both markers, "-url" and "-i", in the text.
    EXPECT_EQ(UpgradeParameterText(kLanguageEnglish, ""), "-p Upgrade Now...-url-i");
}

TEST(UpgradeHandOver, Version_headline_is_the_prefix_and_the_version) {
    EXPECT_EQ(VersionHeadline(kLanguageEnglish, "6.1.0.2"), "There's a new version: 6.1.0.2");
    EXPECT_EQ(VersionHeadline(kLanguageChinese, "6.1.0.2"), "有新版本: 6.1.0.2");
}

TEST(UpgradeHandOver, The_running_version_is_the_builds_with_revision_0) {
    const ProgramVersion running = RunningProgramVersion();
    EXPECT_EQ(VersionCheckText(running), ProgramVersionText());
    EXPECT_EQ(running.revision, 0);
}

TEST(UpgradeHandOver, Command_line_splits_as_the_original_platform_splits_it) {
    struct Row {
        std::string text;
        Args arguments;
    };
    // Blanks and tabs separate arguments except inside quotes, and quotes may open in mid-word.
    // Empty text gives no argument, but a quoted empty string gives one empty argument.
    // Backslashes are plain characters unless a quote follows: then a pair becomes one backslash,
    // and an odd one makes the quote literal. So a\\"b c" becomes a\b c, while a\\b keeps both.
    // Shell characters such as ; and $( pass through unchanged.
    const std::vector<Row> rows = {
        {"-p Upgrade Now...-urlhttp://x/p.tgz-i", {"-p", "Upgrade", "Now...-urlhttp://x/p.tgz-i"}},
        {"  a \t b  ", {"a", "b"}},
        {"", {}},
        {"\"a b\" c", {"a b", "c"}},
        {"a\"b c\"d", {"ab cd"}},
        {"\"\"", {""}},
        {R"(a\\b)", {R"(a\\b)"}},
        {R"(a\"b)", {"a\"b"}},
        {R"(a\\"b c")", {R"(a\b c)"}},
        {"-urlhttp://x/it's;$(rm -rf)-i", {"-urlhttp://x/it's;$(rm", "-rf)-i"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(SplitCommandLine(row.text), row.arguments);
    }
}

TEST(UpgradeHandOver, Only_running_companions_are_removed_and_an_empty_name_never_matches) {
    FakeProcessLauncher processes;
    FakeServiceControl services;
    processes.running = {"", "Srv_A", "Srv_B"};
    services.installed = {"", "Srv_B", "Srv_C"};
    for (const char* name : {"", "Srv_A", "Srv_B", "Srv_C"}) {
        RemoveRunningCompanion(processes, services, name);
    }
    // Srv_A runs but is not installed, so it is looked up and its process ended. Srv_B is both, so
    // its service is stopped and deleted as well. Srv_C does not run, so its service is not even
    // looked up and stays. The empty name is in both sets and still causes no call.
    EXPECT_EQ(services.calls, (Args{"exists Srv_A", "exists Srv_B", "stop+delete Srv_B"}));
    EXPECT_EQ(processes.running, std::set<std::string>{""});
    EXPECT_EQ(services.installed, (std::set<std::string>{"", "Srv_C"}));
}

TEST(UpgradeHandOver, The_stand_in_upgrade_program_receives_the_split_arguments_in_its_folder) {
    TempDir dir;
    const std::string program = dir.dir() + "Quillsen";
    const std::string record = dir.dir() + "record.txt";
    {
        std::ofstream script(program);
        // The script writes to a .tmp file and renames it when finished, so the polling loop below
        // cannot read half a record. Brackets around each argument show where it begins and ends.
        script << "#!/bin/sh\n{ pwd; for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done; } > "
               << record << ".tmp && mv " << record << ".tmp " << record << "\n";
    }
    ::chmod(program.c_str(), 0755);
    PosixProcessLauncher processes;
    FakeServiceControl services;
    UpgradeHandOver upgrade(processes, services, program, dir.dir(), kLanguageChinese);
    ASSERT_TRUE(upgrade.Run({"", "Srv_Not_Running_Here"}, "https://cdn.example/v 6.1.tgz"));

    std::string text;
    // 500 rounds of 10 ms give the script about five seconds.
    for (int i = 0; i < 500 && text.empty(); ++i) {
        std::ifstream in(record);
        std::stringstream all;
        all << in.rdbuf();
        text = all.str();
        // The stand-in runs on its own: poll for its record, up to a deadline.
        if (text.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The path is made canonical because pwd may report the temp folder with its links resolved.
    // The blank in the address splits it, so "6.1.tgz" arrives joined with the closing "-i".
    EXPECT_EQ(text, std::filesystem::canonical(dir.path()).string() +
                        "\n[-p]\n[正在升级...]\n[-urlhttps://cdn.example/v]\n[6.1.tgz-i]\n");
    EXPECT_TRUE(services.calls.empty());

    // A program that cannot be started must be reported through Run's result.
    UpgradeHandOver missing(processes, services, dir.dir() + "NoSuchProgram", dir.dir(),
                            kLanguageEnglish);
    EXPECT_FALSE(missing.Run({}, "http://x"));
}

}  // namespace
}  // namespace tavrinel::testing
