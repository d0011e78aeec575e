// The window program needs a display, and a build with windows; which variables tell that
// there is a display, and what a build without windows says.
#include "tavrinel/app/CommandLine.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tavrinel/core/TavrinelApp.h"

namespace tavrinel {
namespace {

// An empty value counts like an unset variable: the second row sets both names to "" and still
// expects no display. One filled variable out of the three is enough, while an unrelated one such
// as HOME changes nothing.
TEST(CommandLine, windows_need_a_display_variable) {
    struct Case {
        std::map<std::string, std::string> variables;
        bool display;
    } cases[] = {
        {{}, false},
        {{{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}, false},
        {{{"DISPLAY", ":0"}}, true},
        {{{"WAYLAND_DISPLAY", "wayland-0"}}, true},
        {{{"QT_QPA_PLATFORM", "offscreen"}}, true},
        {{{"HOME", "/root"}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.variables.size());
        // Answers like getenv, so the result depends on the row and not on the environment of the
        // test run. An unset name gives null and a set but empty one gives "", which keeps these
        // two cases apart. The pointer leads into the map of c, so it is good only while that row
        // lives.
        auto read = [&](const char* name) -> const char* {
            const auto found = c.variables.find(name);
            return found == c.variables.end() ? nullptr : found->second.c_str();
        };
        EXPECT_EQ(HasDisplay(read), c.display);
    }
    EXPECT_EQ(ParseCommandLine({}).mode, RunMode::Windows);
    EXPECT_NE(UsageText().find("6   no display"), std::string::npos);
}

TEST(CommandLine, a_build_without_windows_tells_how_to_run_and_has_its_own_status) {
    EXPECT_NE(UsageText().find("8   this build has no windows"), std::string::npos);
    EXPECT_NE(NoWindowsText().find("TavrinelEx --headless"), std::string::npos);
    EXPECT_EQ(NoWindowsText().back(), '\n');
}

// The order of the two flags does not matter, --json is refused without --status, and --status
// refuses the other run options. --help wins over --status instead of making the line invalid.
TEST(CommandLine, status_goes_alone_or_with_json) {
    struct Case {
        std::vector<std::string> arguments;
        RunMode mode;
        bool json;
    } cases[] = {
        {{"--status"}, RunMode::Status, false},
        {{"--status", "--json"}, RunMode::Status, true},
        {{"--json", "--status"}, RunMode::Status, true},
        {{"--json"}, RunMode::Invalid, true},
        {{"--headless", "--json"}, RunMode::Invalid, true},
        {{"--status", "--headless"}, RunMode::Invalid, false},
        {{"--status", "--take-folder-contents"}, RunMode::Invalid, false},
        {{"--status", "--save-login", "alice"}, RunMode::Invalid, false},
        {{"--status", "--user-type", "1"}, RunMode::Invalid, false},
        {{"--status", "--help"}, RunMode::Help, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        const CommandLine line = ParseCommandLine(c.arguments);
        EXPECT_EQ(line.mode, c.mode) << line.error;
        // The json column counts for Status rows only; in the other rows its value is not
        // compared.
        if (c.mode == RunMode::Status) {
            EXPECT_EQ(line.json, c.json);
        }
        if (c.mode == RunMode::Invalid) {
            EXPECT_FALSE(line.error.empty());
        }
    }
    const std::string usage = UsageText();
    EXPECT_NE(usage.find("TavrinelEx --status [--json]"), std::string::npos);
    EXPECT_NE(usage.find("--status: 0 no file has failed, 1 a file has failed, 9 the study "
                         "database is missing"),
              std::string::npos);
}

// A windowed start that cannot go on says why in both languages, English first (the language
// files may be what is missing), with the start's own account; other ends show no box.
TEST(CommandLine, a_start_that_cannot_go_on_has_a_box_in_both_languages) {
    const struct {
        int code;
        const char* english;
        const char* chinese;
    } cases[] = {
        {kExitNoLanguageResources, "language files are missing", "语言文件缺失"},
        {kExitAlreadyRunning, "Another Tavrinel agent", "已有另一个 Tavrinel 代理在运行"},
        {kExitNoConfigDirectory, "TAVRINEL_SYSTEM_DIR", "无法在此创建设置文件夹"},
        {kExitLockUnusable, "lock file cannot be opened", "无法打开单实例锁文件"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        const std::string text = StartFailureBoxText(c.code, "the folder /x cannot be created");
        // rfind with position 0 can match only at the very start, so this tests a prefix.
        EXPECT_EQ(text.rfind("Tavrinel cannot start. ", 0), 0u) << text;
        const auto english = text.find(c.english);
        const auto chinese = text.find(c.chinese);
        // Both finds must succeed before the order is compared: npos is the largest size_t, so a
        // missing Chinese text would pass the EXPECT_LT below.
        ASSERT_NE(english, std::string::npos) << text;
        ASSERT_NE(chinese, std::string::npos) << text;
        EXPECT_LT(english, chinese);
        const auto account = text.find("\n\n(the folder /x cannot be created)");
        EXPECT_GT(account, chinese) << "the start's account once, under both";
        // The searched text is 35 bytes long: two newlines, two brackets and 31 characters of
        // account. Ending exactly there proves that nothing follows it. A missing account is
        // caught here too, since npos + 35 wraps round to 34, shorter than any of these texts.
        EXPECT_EQ(account + 35, text.size()) << text;
    }
    // Without an account the brackets must go as well.
    EXPECT_EQ(StartFailureBoxText(kExitAlreadyRunning, "").find("()"), std::string::npos);
    // Codes that get no box give an empty text even when an account is passed.
    for (int code : {0, 1, 2, 6, 8, 64}) EXPECT_EQ(StartFailureBoxText(code, "x"), "") << code;
}

}  // namespace
}  // namespace tavrinel
