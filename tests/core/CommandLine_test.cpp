// The window program needs a display, and a build with windows; which variables tell that
// there is a display, and what a build without windows says.
#include "tavrinel/app/CommandLine.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace tavrinel {
namespace {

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

}  // namespace
}  // namespace tavrinel
