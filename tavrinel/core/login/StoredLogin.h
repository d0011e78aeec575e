#pragma once

#include <optional>
#include <string>

#include "tavrinel/config/SystemConfig.h"
#include "tavrinel/core/DefaultInfo.h"

namespace tavrinel {

// One login as the login window sends it: trimmed texts and the mapped type codes.
struct LoginRequest {
    std::string userName;
    std::string password;
    int userType = 3;
    int operatorType = 0;
};

// The login window's mapping of the stored codes: account type 1 and 2 stay, anything else is
// 3; operator type 0, 1 and 3 stay, anything else is 0.
int UserTypeFromStored(int stored);
int OperatorTypeFromStored(int stored);

// White space off both ends.
std::string TrimWhiteSpace(const std::string& text);

// The automatic login of the login window: the stored user name and password with the stored
// types, when [Login] isAutoLogin is set and neither text is empty after trimming.
std::optional<LoginRequest> StoredLoginRequest(const CSystemConfig& config);

// The login window's two check boxes; a login is only tried with both ticked.
struct LoginBoxes {
    bool savePassword = true;
    bool autoLogin = true;
};

// What a successful login stores, in this order: user name, account type, operator type, the
// password when `savePassword`, automatic login on when `autoLogin`, and the administrator
// password back to its default. Automatic login is never switched off here. False when a write
// failed (logged).
bool StoreSuccessfulLogin(CSystemConfig& config, const LoginRequest& login, LoginBoxes boxes = {});

// DefaultInfo.xml governs the four server addresses at every start: each one in config.ini that
// differs from the start-up's default (empty when the file gives none) is overwritten, in the
// model and in the file.
void ApplyDefaultAddresses(CSystemConfig& config, const DefaultServerAddresses& defaults);

}  // namespace tavrinel
