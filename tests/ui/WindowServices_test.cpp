// The services every window of the main program is given.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>

#include "support/FakeProcessLauncher.h"
#include "tavrinel/ui/DesktopServices.h"

namespace tavrinel::ui {
namespace {

// A parse failure is recorded but does not stop the test: the caller goes on with empty resources,
// so its later checks fail too instead of reading a missing value.
LanguageResources Resources(const char* text) {
    auto parsed = LanguageResources::Parse(text);
    if (!parsed) ADD_FAILURE() << "resources do not parse";
    return parsed.value_or(LanguageResources());
}

TEST(WindowServices, give_the_texts_icons_and_box_texts_of_their_language) {
    const LanguageResources chinese =
        Resources("[strings]\n103=影像上传\n[icons]\n205=document-open\n");
    testing::FakeProcessLauncher launcher;
    const DesktopServices desktop(chinese, kLanguageChinese, launcher, "/usr/bin/xdg-open",
                                  "/opt/t/");
    const WindowServices& services = desktop.Services();
    EXPECT_EQ(services.Text(103), QString::fromUtf8("影像上传"));
    // Text 104 and icon 206 are not in the resources: a missing number gives an empty string or a
    // null icon.
    EXPECT_TRUE(services.Text(104).isEmpty());
    EXPECT_FALSE(services.Icon(205).isNull());
    EXPECT_TRUE(services.Icon(206).isNull());
    EXPECT_EQ(services.ByLanguage("Prompt", "提示"), "提示");
    EXPECT_EQ(services.programDirectory, "/opt/t/");

    // Still the Chinese resources, with only the language changed: ByLanguage chooses by the
    // language passed in, not by the loaded texts.
    const DesktopServices english(chinese, kLanguageEnglish, launcher, "/usr/bin/xdg-open", "/");
    EXPECT_EQ(english.Services().ByLanguage("Prompt", "提示"), "Prompt");
}

TEST(DesktopServices, open_links_with_the_given_opener_and_run_posted_calls_on_the_ui_thread) {
    const LanguageResources none = Resources("");
    testing::FakeProcessLauncher launcher;
    const DesktopServices desktop(none, kLanguageEnglish, launcher, "/usr/bin/xdg-open", "/");
    EXPECT_TRUE(desktop.Services().linkOpener.Open("https://example.org/").opened);
    ASSERT_EQ(launcher.runs.size(), 1u);
    EXPECT_EQ(launcher.runs[0].program, "/usr/bin/xdg-open");

    bool ran = false;
    // Post only queues the call, so ran is still false straight after it. QTRY_VERIFY then runs
    // the event loop until the call has been made or the wait times out.
    desktop.Services().dispatcher.Post([&] { ran = true; });
    EXPECT_FALSE(ran);
    QTRY_VERIFY(ran);
}

}  // namespace
}  // namespace tavrinel::ui
