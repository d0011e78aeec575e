/*
 * Moves login data between the stored settings, the window's controls and the request:
 * OpeningLoginForm fills the controls, ValidateLoginForm checks them, and LoginRequestFromForm
 * builds what is sent. The last relies on a form that has passed validation, as it copies the
 * account type without a test.
 */
#include "tavrinel/core/login/LoginForm.h"

#include "tavrinel/core/Globals.h"

namespace tavrinel {

// Together with OperatorTypeFromIndex this keeps 0, 1 and 3 intact: 3 selects index 2, which sends
// 3. A stored 2 selects index 0 and so sends 0.
int OperatorIndexFromStored(int stored) {
    switch (stored) {
        case 1:
            return 1;
        case 3:
            return 2;
        default:
            return 0;
    }
}

int OperatorTypeFromIndex(int index) {
    switch (index) {
        case 1:
            return 1;
        case 2:
            return 3;
        default:
            return 0;
    }
}

LoginForm OpeningLoginForm(const CSystemConfig& config) {
    LoginForm form;
    form.userName = config.userName;
    form.accountType = UserTypeFromStored(config.userNameType);
    form.operatorIndex = OperatorIndexFromStored(config.UploadOperatorType);
    // isAutoLogin alone also ticks savePassword; otherwise an automatic login would fail the
    // validation, which wants both ticks.
    if (config.isSavePassword || config.isAutoLogin) {
        form.password = config.userPassword();
        form.savePassword = true;
    }
    form.autoLogin = config.isAutoLogin;
    return form;
}

LoginValidation ValidateLoginForm(const LoginForm& form, int languageCode) {
    const bool english = languageCode == kLanguageEnglish;
    LoginValidation check;
    check.caption = english ? "Prompt" : "提示";
    // The first failing test wins. The first two leave text empty, so OnLogin only moves the
    // focus.
    if (TrimWhiteSpace(form.userName).empty()) {
        check.focusControl = login_control::kUserName;
    } else if (TrimWhiteSpace(form.password).empty()) {
        check.focusControl = login_control::kPassword;
    } else if (form.accountType < 1 || form.accountType > 3) {
        check.focusControl = login_control::kAccountType3;
        check.text = english ? "Please check account number style!" : "请选择账号类型!";
        check.icon = MessageBoxIcon::Information;
    } else if (!form.savePassword) {
        check.focusControl = login_control::kSavePassword;
        check.text =
            english ? "Please check the password to save the password!" : "请勾选保存密码!";
        check.icon = MessageBoxIcon::Warning;
    } else if (!form.autoLogin) {
        check.focusControl = login_control::kAutoLogin;
        check.text = english ? "Please check the automatic login!" : "请勾选自动登录!";
        check.icon = MessageBoxIcon::Warning;
    } else {
        check.valid = true;
        check.caption.clear();
    }
    return check;
}

LoginRequest LoginRequestFromForm(const LoginForm& form) {
    LoginRequest login;
    login.userName = TrimWhiteSpace(form.userName);
    // Outer white space is dropped from the password as well, so it is never part of what is sent.
    login.password = TrimWhiteSpace(form.password);
    login.userType = form.accountType;
    login.operatorType = OperatorTypeFromIndex(form.operatorIndex);
    return login;
}

}  // namespace tavrinel
