/*
 * Turns language resources into Qt strings and icons for windows, and picks between two built-in
 * wordings: any code other than English gives Chinese.
 */
#include "tavrinel/ui/WindowServices.h"

#include "shared/kit/KitIcons.h"

namespace tavrinel::ui {

QString WindowServices::Text(int id) const {
    return QString::fromStdString(resources.LoadString(id));
}

QIcon WindowServices::Icon(int id) const {
    return kit::LanguageIcon(resources, id, programDirectory);
}

std::string WindowServices::ByLanguage(const char* english, const char* chinese) const {
    return languageCode == kLanguageEnglish ? english : chinese;
}

}  // namespace tavrinel::ui
