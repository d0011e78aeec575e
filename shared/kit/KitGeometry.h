#pragma once

// The sizing and placing rules of the program's own window frame, free of Qt so that they are
// tested without a display; the widgets only apply them.

#include <vector>

namespace tavrinel::kit {

// The one rectangle of the windows and their logic: left, top, width and height, as controls
// are placed.
struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    int Right() const { return x + width; }    // exclusive
    int Bottom() const { return y + height; }  // exclusive
    bool operator==(const Rect&) const = default;
};

inline constexpr int kTitleButtonSize = 27;
inline constexpr int kWindowStateNormal = 1;
inline constexpr int kWindowStateMaximised = 3;

// The control numbers of the title-area buttons; 0 means the window has none.
struct TitleButtonIds {
    int minimize = 0;
    int maximize = 0;
    int close = 0;
};

struct TitleButtonPlace {
    int id = 0;
    Rect rect;
    bool operator==(const TitleButtonPlace&) const = default;
};

// Close 3 px from the right edge and 3 from the top, maximize and minimize each 2 px further
// left; a button the window lacks takes no place. Right to left order.
std::vector<TitleButtonPlace> PlaceTitleButtons(int windowWidth, const TitleButtonIds& ids,
                                                int buttonSize = kTitleButtonSize);

// Where the pointer is for sizing: 0 none; 10 left, 11 right, 12 top, 13 top-left, 14 top-right,
// 15 bottom, 16 bottom-left, 17 bottom-right. Edges (3 px) win over corners (10 px).
enum HitZone {
    kZoneNone = 0,
    kZoneLeft = 10,
    kZoneRight = 11,
    kZoneTop = 12,
    kZoneTopLeft = 13,
    kZoneTopRight = 14,
    kZoneBottom = 15,
    kZoneBottomLeft = 16,
    kZoneBottomRight = 17,
};

// Zone 0 unless the window is resizable and in the normal state.
int HitZoneAt(const Rect& client, int x, int y, bool resizable, int windowState);

enum class CursorShape { Arrow, SizeWestEast, SizeNorthSouth, SizeNwSe, SizeNeSw };
CursorShape CursorForZone(int zone);

// The edges a press in `zone` resizes; none set means the press moves the window.
struct ResizeEdges {
    bool left = false;
    bool right = false;
    bool top = false;
    bool bottom = false;
    bool Any() const { return left || right || top || bottom; }
    bool operator==(const ResizeEdges&) const = default;
};
ResizeEdges EdgesForZone(int zone);

// The window state after a resize: maximised windows fill the screen's available area (the
// part not taken by panels), every other resize leaves the normal state.
struct ResizeOutcome {
    int windowState = kWindowStateNormal;
    bool moveToAvailable = false;
    Rect geometry;  // where a maximised window goes
    bool operator==(const ResizeOutcome&) const = default;
};
ResizeOutcome OnResize(bool maximised, const Rect& availableGeometry);

}  // namespace tavrinel::kit
