/*
 * Computes control rectangles from the client edges and fixed offsets, without touching a window.
 * On the home page each rectangle builds on earlier ones: the tools section hangs below the help
 * button, so stacked buttons push it down.
 */
#include "tavrinel/ui/logic/HomePageLayout.h"

namespace tavrinel {

HomePageLayout HomePageLayout::Compute(int left, int top, int right) {
    constexpr int kButtonWidth = 150;
    constexpr int kButtonHeight = 80;
    HomePageLayout layout;
    const int lineWidth = right - 2 * left - 30;
    layout.businessHeading = {left + 20, top + 10, 200, 30};
    layout.firstLine = {left + 20, top + 45, lineWidth, 1};
    layout.collectButton = {left + 30, top + 70, kButtonWidth, kButtonHeight};

    const int width = right - left;
    // The next button goes beside the previous one, or at the start of a new row.
    auto next = [&](const kit::Rect& previous, int besideX, bool fits) {
        if (fits) return kit::Rect{besideX, previous.y, kButtonWidth, kButtonHeight};
        return kit::Rect{left + 30, previous.Bottom() + 30, kButtonWidth, kButtonHeight};
    };
    // With left 0, settings fits beside collect from width 360, which is 210 + 150. Help then
    // needs 210 + 330 = 540; at width 400 it starts a new row. Below 360 all three stack.
    layout.settingsButton = next(layout.collectButton, left + 210, width >= left + 360);
    layout.helpButton = next(layout.settingsButton, layout.settingsButton.x + 180,
                             width >= layout.settingsButton.x + 330);

    const int y = layout.helpButton.Bottom();
    layout.toolsHeading = {left + 20, y + 30, 200, 30};
    layout.secondLine = {left + 20, y + 65, lineWidth, 1};
    layout.monitorButton = {left + 30, y + 90, kButtonWidth, kButtonHeight};
    return layout;
}

CollectPageLayout CollectPageLayout::Compute(int left, int top, int right, int bottom) {
    CollectPageLayout layout;
    layout.addFiles = {left + 10, top + 5, 120, 32};
    layout.addFolder = {left + 130, top + 5, 120, 32};
    layout.deleteDone = {left + 250, top + 5, 120, 32};
    layout.refresh = {right - 85, top + 5, 80, 32};
    // The height leaves a margin of 5 at the bottom: top + 47 + (bottom - top - 52) = bottom - 5.
    layout.list = {left + 5, top + 47, right - left - 10, bottom - top - 52};
    return layout;
}

}  // namespace tavrinel
