// The home page's buttons go side by side while they fit and stack below 360 pixels.
#include "tavrinel/ui/logic/HomePageLayout.h"

#include <gtest/gtest.h>

namespace tavrinel {
namespace {

// The cases sit on both sides of each limit. The help button starts at 390 and is 150 wide, so it
// fits at 540 and wraps at 539; the settings button starts at 210 and so wraps below 360. Each new
// row is 110 lower, a button height of 80 and a gap of 30.
TEST(HomePageLayout, buttons_wrap_into_rows_as_the_page_narrows) {
    struct Case {
        int right;
        kit::Rect settings;
        kit::Rect help;
        kit::Rect monitor;
    } cases[] = {
        {1022, {210, 70, 150, 80}, {390, 70, 150, 80}, {30, 240, 150, 80}},
        {540, {210, 70, 150, 80}, {390, 70, 150, 80}, {30, 240, 150, 80}},
        {539, {210, 70, 150, 80}, {30, 180, 150, 80}, {30, 350, 150, 80}},
        {360, {210, 70, 150, 80}, {30, 180, 150, 80}, {30, 350, 150, 80}},
        {359, {30, 180, 150, 80}, {30, 290, 150, 80}, {30, 460, 150, 80}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.right);
        const HomePageLayout layout = HomePageLayout::Compute(0, 0, c.right);
        EXPECT_EQ(layout.collectButton, (kit::Rect{30, 70, 150, 80}));
        EXPECT_EQ(layout.settingsButton, c.settings);
        EXPECT_EQ(layout.helpButton, c.help);
        EXPECT_EQ(layout.monitorButton, c.monitor);
        // Everything below hangs on the help button. At 359 its bottom is 370, which puts the
        // heading at 400, the line at 435 and the monitor button at 460.
        EXPECT_EQ(layout.toolsHeading.y, c.help.Bottom() + 30);
        EXPECT_EQ(layout.secondLine, (kit::Rect{20, c.help.Bottom() + 65, c.right - 30, 1}));
    }
}

TEST(HomePageLayout, offsets_follow_the_client_rectangle) {
    const HomePageLayout layout = HomePageLayout::Compute(10, 5, 700);
    EXPECT_EQ(layout.businessHeading, (kit::Rect{30, 15, 200, 30}));
    // The line runs from 30 to 680, 20 inside the client edges 10 and 700.
    EXPECT_EQ(layout.firstLine, (kit::Rect{30, 50, 650, 1}));
    EXPECT_EQ(layout.settingsButton, (kit::Rect{220, 75, 150, 80}));
}

TEST(CollectPageLayout, buttons_on_top_and_the_list_below) {
    // Refresh and the list both end at 1017, 5 short of the width, and the list ends at 554, 5
    // short of the height.
    const CollectPageLayout layout = CollectPageLayout::Compute(0, 0, 1022, 559);
    EXPECT_EQ(layout.addFiles, (kit::Rect{10, 5, 120, 32}));
    EXPECT_EQ(layout.addFolder, (kit::Rect{130, 5, 120, 32}));
    EXPECT_EQ(layout.deleteDone, (kit::Rect{250, 5, 120, 32}));
    EXPECT_EQ(layout.refresh, (kit::Rect{937, 5, 80, 32}));
    EXPECT_EQ(layout.list, (kit::Rect{5, 47, 1012, 507}));
}

}  // namespace
}  // namespace tavrinel
