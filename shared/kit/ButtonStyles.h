#pragma once

#include <QColor>

namespace tavrinel::kit {

class CButtonST;

// A ready-made look for a CButtonST. Focused text takes the pointer-away text colour.
struct ButtonStyle {
    QColor backgroundIn;
    QColor textIn;
    QColor backgroundOut;
    QColor textOut;
    QColor backgroundFocus;
    int fontPixelHeight = 15;
};

// Dialog buttons of the version, settings, receiver, administrator and drive windows.
extern const ButtonStyle kDialogButtonStyle;
// The refresh button of the data collection page.
extern const ButtonStyle kRefreshButtonStyle;
// The traffic monitor's panel buttons.
extern const ButtonStyle kPanelButtonStyle;

void ApplyButtonStyle(CButtonST& button, const ButtonStyle& style);

void StyleDialogButton(CButtonST& button);
void StyleRefreshButton(CButtonST& button);
void StylePanelButton(CButtonST& button);

}  // namespace tavrinel::kit
