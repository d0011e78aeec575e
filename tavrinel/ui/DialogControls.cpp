/*
 * Makes the controls of the settings windows in one uniform way. The makers that take a number
 * pass their new widget through Placed, which names it by that number, positions it and gives it
 * the common font; Find later looks controls up by the same name. The parent widget owns what is
 * made, so callers don't delete it.
 */
#include "tavrinel/ui/DialogControls.h"

#include "shared/kit/ButtonStyles.h"
#include "shared/kit/KitFonts.h"

namespace tavrinel::ui {
namespace {

constexpr int kTextPixels = 14;

template <typename Control>
Control* Placed(Control* control, int id, kit::Rect place) {
    // Number 0 leaves the control unnamed, so Find can't reach it later. It suits captions that
    // nothing looks up.
    if (id != 0) control->setObjectName(QString::number(id));
    control->setGeometry(place.x, place.y, place.width, place.height);
    control->setFont(kit::KitFont(kit::kFaceYaHei, kTextPixels));
    return control;
}

}  // namespace

kit::CStaticEx* MakeLabel(QWidget* parent, int id, const QString& text, kit::Rect place,
                          bool heading) {
    auto* label = Placed(new kit::CStaticEx(text, parent), id, place);
    if (heading) {
        // Replaces the font Placed has just set: 14 + 2 gives 16 pixels, in bold.
        label->setFont(kit::KitFont(kit::kFaceYaHei, kTextPixels + 2, true));
        label->SetTextColor(QColor(63, 99, 99));
    }
    return label;
}

QLineEdit* MakeEdit(QWidget* parent, int id, kit::Rect place, int maxCharacters) {
    auto* edit = Placed(new QLineEdit(parent), id, place);
    // Qt applies this limit to setText as well as to typing, so a longer stored value is cut when
    // it is filled in.
    edit->setMaxLength(maxCharacters);
    return edit;
}

QComboBox* MakeList(QWidget* parent, int id, kit::Rect place,
                    const std::vector<const char*>& items) {
    auto* list = Placed(new QComboBox(parent), id, place);
    for (const char* item : items) list->addItem(QString::fromUtf8(item));
    return list;
}

QRadioButton* MakeRadio(QWidget* parent, int id, const QString& text, kit::Rect place) {
    auto* radio = Placed(new QRadioButton(text, parent), id, place);
    // Each pair is its own group: its partner is unchecked by the window, not by siblings.
    radio->setAutoExclusive(false);
    return radio;
}

QCheckBox* MakeCheck(QWidget* parent, int id, const QString& text, kit::Rect place) {
    return Placed(new QCheckBox(text, parent), id, place);
}

kit::CButtonST* MakeButton(QWidget* parent, int id, const QString& text, kit::Rect place) {
    auto* button = Placed(new kit::CButtonST(parent), id, place);
    kit::StyleDialogButton(*button);
    button->setText(text);
    return button;
}

void MakeSeparator(QWidget* parent, kit::Rect place) {
    auto* line = new kit::CDrawSetLineDlg(parent);
    line->setGeometry(place.x, place.y, place.width, place.height);
}

}  // namespace tavrinel::ui
