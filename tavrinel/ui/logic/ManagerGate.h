#pragma once

#include <string>

#include "tavrinel/config/SystemConfig.h"

namespace tavrinel {

// Control and string numbers of the administrator gate.
namespace gate_control {
inline constexpr int kHeading = 1026;
inline constexpr int kClose = 1027;
inline constexpr int kNameCaption = 1028;
inline constexpr int kPasswordCaption = 1029;
inline constexpr int kName = 1030;
inline constexpr int kPassword = 1031;
inline constexpr int kConfirm = 1032;
}  // namespace gate_control

namespace gate_string {
inline constexpr int kCaption = 154;
inline constexpr int kHeading = 194;
inline constexpr int kName = 195;
inline constexpr int kPassword = 196;
inline constexpr int kWrongName = 197;
inline constexpr int kWrongPassword = 198;
inline constexpr int kConfirm = 117;
}  // namespace gate_string

// What the gate does with one press of its confirm button.
struct GateDecision {
    bool accepted = false;
    int focusControl = 0;  // when not accepted
    int messageId = 0;     // string of the information box to show first; 0 none
};

// Both texts trimmed of blanks; an empty one only moves the focus. The name and then the
// password are compared byte for byte, case-sensitive, with [Manager] ManagerName and the
// administrator password of `settings` (a fresh copy of the program's settings). No limit on
// attempts.
GateDecision CheckManagerGate(const std::string& name, const std::string& password,
                              const CSystemConfig& settings);

}  // namespace tavrinel
