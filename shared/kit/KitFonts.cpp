/*
 * Builds a font that tries the asked face first and then three CJK families in order, sized in
 * pixels rather than points.
 */
#include "shared/kit/KitFonts.h"

#include <QStringList>

namespace tavrinel::kit {

QFont KitFont(const QString& face, int pixelHeight, bool bold) {
    QFont font;
    font.setFamilies({face, QStringLiteral("WenQuanYi Micro Hei"),
                      QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Droid Sans Fallback")});
    font.setPixelSize(pixelHeight);
    font.setBold(bold);
    return font;
}

}  // namespace tavrinel::kit
