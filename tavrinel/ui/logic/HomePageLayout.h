#pragma once

#include "shared/kit/KitGeometry.h"

namespace tavrinel {

// The pages' and their controls' numbers.
namespace page_control {
inline constexpr int kHomePage = 101;
inline constexpr int kBusinessHeading = 1014;
inline constexpr int kCollect = 1015;
inline constexpr int kSettings = 1016;
inline constexpr int kHelp = 1017;
inline constexpr int kMonitor = 1018;
inline constexpr int kToolsHeading = 1019;
inline constexpr int kCollectPage = 504;
inline constexpr int kAddFiles = 1020;
inline constexpr int kAddFolder = 1021;
inline constexpr int kDeleteDone = 1022;
inline constexpr int kRefresh = 1023;
inline constexpr int kUploadListWindow = 506;
inline constexpr int kUploadList = 1025;  // the table
}  // namespace page_control

// The home page's message to the main window and its parameters, one per button.
inline constexpr int kHomePageMessage = 1026;
inline constexpr int kHomePageCollect = 1;
inline constexpr int kHomePageSettings = 2;
inline constexpr int kHomePageHelp = 3;

// Where the home page puts its controls in a client rectangle (left, top, right): the buttons
// of the first section go side by side while they fit, else they stack in a column.
struct HomePageLayout {
    kit::Rect businessHeading;
    kit::Rect firstLine;
    kit::Rect collectButton;
    kit::Rect settingsButton;
    kit::Rect helpButton;
    kit::Rect toolsHeading;
    kit::Rect secondLine;
    kit::Rect monitorButton;

    static HomePageLayout Compute(int left, int top, int right);
};

// The data collection page's controls in its client rectangle.
struct CollectPageLayout {
    kit::Rect addFiles;
    kit::Rect addFolder;
    kit::Rect deleteDone;
    kit::Rect refresh;
    kit::Rect list;  // the upload list

    static CollectPageLayout Compute(int left, int top, int right, int bottom);
};

}  // namespace tavrinel
