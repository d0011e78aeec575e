#pragma once

#include "shared/kit/KitGeometry.h"

namespace tavrinel {

// Where the home page puts its controls in a client rectangle (left, top, right): the buttons
// of the first section go side by side while they fit, else they stack in a column.
struct HomePageLayout {
    kit::Rect businessHeading;  // 1014
    kit::Rect firstLine;
    kit::Rect collectButton;   // 1015
    kit::Rect settingsButton;  // 1016
    kit::Rect helpButton;      // 1017
    kit::Rect toolsHeading;    // 1019
    kit::Rect secondLine;
    kit::Rect monitorButton;  // 1018

    static HomePageLayout Compute(int left, int top, int right);
};

// The data collection page's controls in its client rectangle.
struct CollectPageLayout {
    kit::Rect addFiles;    // 1020
    kit::Rect addFolder;   // 1021
    kit::Rect deleteDone;  // 1022
    kit::Rect refresh;     // 1023
    kit::Rect list;        // the upload list

    static CollectPageLayout Compute(int left, int top, int right, int bottom);
};

}  // namespace tavrinel
