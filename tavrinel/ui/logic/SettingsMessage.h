#pragma once

// What the settings windows tell the main window: message 1027 with one of these parameters.

namespace tavrinel {

inline constexpr int kSettingsMessage = 1027;
inline constexpr int kSettingsClosed = 11;         // closed without saving
inline constexpr int kSettingsSaved = 12;          // with the restart mark
inline constexpr int kBasicReceiverSaved = 13;     // the receiver's basic window confirmed
inline constexpr int kAdvancedReceiverSaved = 14;  // the receiver's advanced window confirmed

}  // namespace tavrinel
