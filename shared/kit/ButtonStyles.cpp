/*
 * Holds three fixed colour sets and copies them into a CButtonST slot by slot. The Style functions
 * each pair a button with one set, and ApplyButtonStyle does the work for them.
 */
#include "shared/kit/ButtonStyles.h"

#include "shared/kit/CButtonST.h"

namespace tavrinel::kit {

// Values follow the field order: background and text with the pointer over, background and text
// with it away, focus background, font height. In all three sets the focus background equals the
// pointer-away one, so focus alone changes no colour.
const ButtonStyle kDialogButtonStyle{
    QColor(60, 195, 245), Qt::white, QColor(9, 163, 220), Qt::white, QColor(9, 163, 220), 15};
const ButtonStyle kRefreshButtonStyle{QColor(63, 99, 99), Qt::white, Qt::white,
                                      QColor(69, 69, 69), Qt::white, 15};
const ButtonStyle kPanelButtonStyle{QColor(63, 99, 99),   Qt::white,
                                    QColor(69, 106, 106), QColor(199, 216, 216),
                                    QColor(69, 106, 106), 15};

void ApplyButtonStyle(CButtonST& button, const ButtonStyle& style) {
    button.SetColor(CButtonST::BackgroundIn, style.backgroundIn);
    button.SetColor(CButtonST::ForegroundIn, style.textIn);
    button.SetColor(CButtonST::BackgroundOut, style.backgroundOut);
    button.SetColor(CButtonST::ForegroundOut, style.textOut);
    button.SetColor(CButtonST::BackgroundFocus, style.backgroundFocus);
    button.SetColor(CButtonST::ForegroundFocus, style.textOut);
    // font() gives a copy, so the change takes effect only through setFont.
    QFont font = button.font();
    font.setPixelSize(style.fontPixelHeight);
    button.setFont(font);
}

void StyleDialogButton(CButtonST& button) {
    ApplyButtonStyle(button, kDialogButtonStyle);
}
void StyleRefreshButton(CButtonST& button) {
    ApplyButtonStyle(button, kRefreshButtonStyle);
}
void StylePanelButton(CButtonST& button) {
    ApplyButtonStyle(button, kPanelButtonStyle);
}

}  // namespace tavrinel::kit
