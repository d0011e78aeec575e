#pragma once

// Small makers for the numbered controls of the settings family of windows: each control is
// named by its number and placed where its window's template puts it.

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QString>
#include <QWidget>
#include <string>
#include <vector>

#include "shared/kit/CButtonST.h"
#include "shared/kit/CStaticEx.h"
#include "shared/kit/KitGeometry.h"

namespace tavrinel::ui {

kit::CStaticEx* MakeLabel(QWidget* parent, int id, const QString& text, kit::Rect place,
                          bool heading = false);
QLineEdit* MakeEdit(QWidget* parent, int id, kit::Rect place, int maxCharacters);
QComboBox* MakeList(QWidget* parent, int id, kit::Rect place,
                    const std::vector<const char*>& items);
QRadioButton* MakeRadio(QWidget* parent, int id, const QString& text, kit::Rect place);
QCheckBox* MakeCheck(QWidget* parent, int id, const QString& text, kit::Rect place);
// A dialog button in the dialog style.
kit::CButtonST* MakeButton(QWidget* parent, int id, const QString& text, kit::Rect place);
// A one-pixel separator line across a window.
void MakeSeparator(QWidget* parent, kit::Rect place);

// The control of this number inside `window`.
template <typename Control>
Control* Find(const QWidget& window, int id) {
    return window.findChild<Control*>(QString::number(id));
}

inline QString Qt8(const std::string& text) {
    return QString::fromStdString(text);
}
inline std::string Std(const QString& text) {
    return text.toStdString();
}

}  // namespace tavrinel::ui
