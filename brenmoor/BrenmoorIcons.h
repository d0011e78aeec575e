#pragma once

#include <QIcon>

namespace tavrinel {

// The program's own icons, drawn in code so that the program needs no files beside it:
// 128 window icon, 129 the panel's close button, 130 the tray icon.
inline constexpr int kWindowIcon = 128;
inline constexpr int kCloseIcon = 129;
inline constexpr int kTrayIcon = 130;

QIcon BrenmoorIcon(int id);

}  // namespace tavrinel
