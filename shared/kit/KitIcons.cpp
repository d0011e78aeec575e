/*
 * Finds icons in three places: the compiled-in resources by number, a file in the program's
 * folder, or the desktop's icon theme. Theme names resolve through the search paths and theme that
 * UseDesktopIconTheme sets.
 */
#include "shared/kit/KitIcons.h"

#include <QFile>
#include <QStandardPaths>
#include <QStringList>

#include "tavrinel/platform/LanguageResources.h"

namespace tavrinel::kit {

QIcon ProgramIcon(int id) {
    const QString path = QStringLiteral(":/tavrinel/kit/icons/%1.svg").arg(id);
    // An icon made from a missing file can still be non-null, so the file is checked first.
    return QFile::exists(path) ? QIcon(path) : QIcon();
}

QIcon LanguageIcon(const LanguageResources& resources, int id, const QString& programDirectory) {
    const QString name = QString::fromStdString(resources.IconName(id));
    if (name.isEmpty()) return {};
    // A dot marks a file name, so a theme name containing one would be looked up as a file.
    if (name.contains('.')) return QIcon(programDirectory + name);
    return QIcon::fromTheme(name);
}

void UseDesktopIconTheme() {
    QStringList searchPaths = QIcon::themeSearchPaths();
    for (const QString& dataDir :
         QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation)) {
        const QString icons = dataDir + QStringLiteral("/icons");
        if (!searchPaths.contains(icons)) searchPaths.append(icons);
    }
    QIcon::setThemeSearchPaths(searchPaths);
    // hicolor is only the common fallback theme, so it counts as no theme chosen.
    if (QIcon::themeName().isEmpty() || QIcon::themeName() == QLatin1String("hicolor"))
        QIcon::setThemeName(QStringLiteral("Adwaita"));
}

}  // namespace tavrinel::kit
