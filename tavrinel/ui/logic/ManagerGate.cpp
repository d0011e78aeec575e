/*
 * Judges one press of the confirm button as a chain of checks, where the first one that fails
 * alone decides the focus and the message, and the password is looked at only once the name has
 * matched.
 */
#include "tavrinel/ui/logic/ManagerGate.h"

#include "tavrinel/core/login/StoredLogin.h"

namespace tavrinel {

GateDecision CheckManagerGate(const std::string& name, const std::string& password,
                              const CSystemConfig& settings) {
    GateDecision decision;
    const std::string trimmedName = TrimWhiteSpace(name);
    const std::string trimmedPassword = TrimWhiteSpace(password);
    if (trimmedName.empty()) {
        decision.focusControl = gate_control::kName;
    } else if (trimmedPassword.empty()) {
        // Only the typed text is trimmed; the stored name and password are compared as the
        // settings hold them.
        decision.focusControl = gate_control::kPassword;
    } else if (trimmedName != settings.ManagerName) {
        decision.focusControl = gate_control::kName;
        decision.messageId = gate_string::kWrongName;
    } else if (trimmedPassword != settings.managerPassword()) {
        decision.focusControl = gate_control::kPassword;
        decision.messageId = gate_string::kWrongPassword;
    } else {
        decision.accepted = true;
    }
    return decision;
}

}  // namespace tavrinel
