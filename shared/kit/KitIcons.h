#pragma once

#include <QIcon>
#include <QString>

namespace tavrinel {
class LanguageResources;
}

namespace tavrinel::kit {

// The program's own icons, compiled into the kit.
inline constexpr int kIconClose = 530;
inline constexpr int kIconMinimize = 531;
inline constexpr int kIconMaximize = 532;

// One of the program's own icons; a null icon for numbers it does not have.
QIcon ProgramIcon(int id);

// Icon `id` of a language's resources: a freedesktop theme name, or a file name taken relative
// to `programDirectory` (ending in "/"). A null icon when the resources have none.
QIcon LanguageIcon(const LanguageResources& resources, int id, const QString& programDirectory);

// Uses the installed freedesktop theme (Adwaita) when the platform names none, as on the
// offscreen platform and bare window managers.
void UseDesktopIconTheme();

}  // namespace tavrinel::kit
