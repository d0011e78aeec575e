#pragma once

#include <string>

#include "tavrinel/config/SystemConfig.h"
#include "tavrinel/core/login/StoredLogin.h"
#include "tavrinel/platform/MessageBox.h"

namespace tavrinel {

// Control numbers of the login window.
namespace login_control {
inline constexpr int kClose = 1214;
inline constexpr int kUserNameCaption = 1215;
inline constexpr int kPasswordCaption = 1216;
inline constexpr int kUserName = 1217;
inline constexpr int kPassword = 1218;
inline constexpr int kAccountType1 = 1219;
inline constexpr int kAccountType2 = 1220;
inline constexpr int kAccountType3 = 1221;
inline constexpr int kSavePassword = 1222;
inline constexpr int kAutoLogin = 1168;
inline constexpr int kLogin = 1224;
inline constexpr int kRegister = 1225;
inline constexpr int kRetrievePassword = 1226;
inline constexpr int kOperatorCaption = 1244;
inline constexpr int kOperatorList = 1245;
}  // namespace login_control

// Results of the login window's modal run.
inline constexpr int kLoginAccepted = 1;
inline constexpr int kLoginCancelled = 2;
inline constexpr int kLoginUpgrade = 1200;

inline constexpr int kUserNameLimit = 32;  // characters
inline constexpr int kPasswordLimit = 16;  // characters

// What the login window's controls hold.
struct LoginForm {
    std::string userName;
    std::string password;
    int accountType = 0;     // the ticked radio: 1, 2, 3; 0 none
    int operatorIndex = -1;  // the list's selection; -1 none
    bool savePassword = false;
    bool autoLogin = false;
};

// The list index a stored operator type selects: 0 -> 0, 1 -> 1, 3 -> 2, anything else 0.
int OperatorIndexFromStored(int stored);
// The operator type a list index sends: 0 -> 0, 1 -> 1, 2 -> 3, none -> 0 (there is no code 2).
int OperatorTypeFromIndex(int index);

// The controls as the window fills them when it opens: the stored user name, account type and
// operator type; the stored password with "save password" ticked when isSavePassword or
// isAutoLogin is set; "automatic login" ticked when isAutoLogin is set.
LoginForm OpeningLoginForm(const CSystemConfig& config);

// How a login attempt failed validation: the control to focus and, unless `text` is empty, a box.
struct LoginValidation {
    bool valid = false;
    int focusControl = 0;
    std::string text;
    std::string caption;
    MessageBoxIcon icon = MessageBoxIcon::None;
};

// The validation table, in order: empty user name, empty password (both after trimming, no box),
// no account type, "save password" not ticked, "automatic login" not ticked.
LoginValidation ValidateLoginForm(const LoginForm& form, int languageCode);

// The request a valid form sends: trimmed texts, mapped codes.
LoginRequest LoginRequestFromForm(const LoginForm& form);

}  // namespace tavrinel
