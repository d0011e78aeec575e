#pragma once

#include <QIcon>
#include <QString>

namespace tavrinel {
class LanguageResources;
}

namespace tavrinel::kit {

// The programs' own icons, compiled into the kit (resources/icons/<number>.svg).
inline constexpr int kIconProgram = 529;  // TavrinelEx's window and tray icon
inline constexpr int kIconClose = 530;
inline constexpr int kIconMinimize = 531;
inline constexpr int kIconMaximize = 532;
inline constexpr int kIconMonitorProgram = 128;  // Brenmoor's window icon
inline constexpr int kIconMonitorClose = 129;    // white, for the panel's dark title band
inline constexpr int kIconMonitorTray = 130;

// One of the program's own icons; a null icon for numbers it does not have.
QIcon ProgramIcon(int id);

// Icon `id` of a language's resources: a freedesktop theme name, or a file name taken relative
// to `programDirectory` (ending in "/"). A null icon when the resources have none.
QIcon LanguageIcon(const LanguageResources& resources, int id, const QString& programDirectory);

// Finds the installed freedesktop themes in the XDG data folders and uses Adwaita when the
// platform names no theme, as on the offscreen platform and bare window managers.
void UseDesktopIconTheme();

}  // namespace tavrinel::kit
