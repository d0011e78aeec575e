/*
 * Computes the window frame's layout and sizing behaviour from plain numbers, keeping no state
 * between calls. A pointer position goes through HitZoneAt to a zone number, which CursorForZone
 * and EdgesForZone turn into a cursor shape and the edges to resize. Title buttons and the
 * maximised geometry are worked out separately.
 */
#include "shared/kit/KitGeometry.h"

namespace tavrinel::kit {

namespace {
constexpr int kTopMargin = 3;
constexpr int kRightMargin = 3;
constexpr int kButtonGap = 2;
constexpr int kEdgeBand = 3;
constexpr int kCornerBand = 10;
}  // namespace

std::vector<TitleButtonPlace> PlaceTitleButtons(int windowWidth, const TitleButtonIds& ids,
                                                int buttonSize) {
    std::vector<TitleButtonPlace> places;
    // With width 400 and size 27, close starts at 397 - 27 = 370, maximize at 368 - 27 = 341 and
    // minimize at 339 - 27 = 312.
    int right = windowWidth - kRightMargin;
    for (int id : {ids.close, ids.maximize, ids.minimize}) {
        // Skipping before `right` moves lets the next button take the absent one's place.
        if (id <= 0) continue;
        const int left = right - buttonSize;
        places.push_back({id, {left, kTopMargin, buttonSize, buttonSize}});
        right = left - kButtonGap;
    }
    return places;
}

int HitZoneAt(const Rect& client, int x, int y, bool resizable, int windowState) {
    if (!resizable || windowState != kWindowStateNormal) return kZoneNone;
    const auto nearLeft = [&](int n) { return x <= client.x + n; };
    const auto nearRight = [&](int n) { return x >= client.Right() - n; };
    const auto nearTop = [&](int n) { return y <= client.y + n; };
    const auto nearBottom = [&](int n) { return y >= client.Bottom() - n; };
    // The order decides the zone, since the bands overlap. In a 400 by 300 client at 0,0, the
    // point (2,2) is left, not top-left; (8,8) is past the 3 px edges but within 10 px of both
    // sides, so it is top-left; (8,150) is none.
    if (nearLeft(kEdgeBand)) return kZoneLeft;
    if (nearRight(kEdgeBand)) return kZoneRight;
    if (nearTop(kEdgeBand)) return kZoneTop;
    if (nearBottom(kEdgeBand)) return kZoneBottom;
    if (nearLeft(kCornerBand) && nearTop(kCornerBand)) return kZoneTopLeft;
    if (nearRight(kCornerBand) && nearTop(kCornerBand)) return kZoneTopRight;
    if (nearLeft(kCornerBand) && nearBottom(kCornerBand)) return kZoneBottomLeft;
    if (nearRight(kCornerBand) && nearBottom(kCornerBand)) return kZoneBottomRight;
    return kZoneNone;
}

CursorShape CursorForZone(int zone) {
    switch (zone) {
        case kZoneLeft:
        case kZoneRight:
            return CursorShape::SizeWestEast;
        case kZoneTop:
        case kZoneBottom:
            return CursorShape::SizeNorthSouth;
        case kZoneTopLeft:
        case kZoneBottomRight:
            return CursorShape::SizeNwSe;
        case kZoneTopRight:
        case kZoneBottomLeft:
            return CursorShape::SizeNeSw;
        default:
            return CursorShape::Arrow;
    }
}

ResizeEdges EdgesForZone(int zone) {
    // The values stand in the order left, right, top, bottom; a corner sets two of them. Unknown
    // zones set none, which means a move.
    switch (zone) {
        case kZoneLeft:
            return {true, false, false, false};
        case kZoneRight:
            return {false, true, false, false};
        case kZoneTop:
            return {false, false, true, false};
        case kZoneTopLeft:
            return {true, false, true, false};
        case kZoneTopRight:
            return {false, true, true, false};
        case kZoneBottom:
            return {false, false, false, true};
        case kZoneBottomLeft:
            return {true, false, false, true};
        case kZoneBottomRight:
            return {false, true, false, true};
        default:
            return {};
    }
}

ResizeOutcome OnResize(bool maximised, const Rect& availableGeometry) {
    // The default outcome is the normal state with no move, and its geometry stays empty.
    if (!maximised) return {};
    return {kWindowStateMaximised, true, availableGeometry};
}

}  // namespace tavrinel::kit
