#pragma once

#include <QFont>
#include <QString>

namespace tavrinel::kit {

// The faces the windows ask for by name.
inline const QString kFaceYaHei = QStringLiteral("微软雅黑");
inline const QString kFaceSong = QStringLiteral("宋体");

// A font of `face` at `pixelHeight`; where the face is not installed, the installed CJK face
// draws it, so Chinese never shows as boxes.
QFont KitFont(const QString& face, int pixelHeight, bool bold = false);

}  // namespace tavrinel::kit
