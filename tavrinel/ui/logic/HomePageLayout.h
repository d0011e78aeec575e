#pragma once

namespace tavrinel {

struct LayoutRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    int Bottom() const { return y + height; }
    bool operator==(const LayoutRect&) const = default;
};

// Where the home page puts its controls in a client rectangle (left, top, right): the buttons
// of the first section go side by side while they fit, else they stack in a column.
struct HomePageLayout {
    LayoutRect businessHeading;  // 1014
    LayoutRect firstLine;
    LayoutRect collectButton;   // 1015
    LayoutRect settingsButton;  // 1016
    LayoutRect helpButton;      // 1017
    LayoutRect toolsHeading;    // 1019
    LayoutRect secondLine;
    LayoutRect monitorButton;  // 1018

    static HomePageLayout Compute(int left, int top, int right);
};

// The data collection page's controls in its client rectangle.
struct CollectPageLayout {
    LayoutRect addFiles;    // 1020
    LayoutRect addFolder;   // 1021
    LayoutRect deleteDone;  // 1022
    LayoutRect refresh;     // 1023
    LayoutRect list;        // the upload list

    static CollectPageLayout Compute(int left, int top, int right, int bottom);
};

}  // namespace tavrinel
