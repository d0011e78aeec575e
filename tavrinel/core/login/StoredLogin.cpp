/*
 * Converts between the login kept in the configuration and the one that is sent, and resets server
 * addresses that differ from the defaults. Reading cleans and maps the stored values first, so a
 * login request built here has non-empty texts and known type codes.
 */
#include "tavrinel/core/login/StoredLogin.h"

namespace tavrinel {

int UserTypeFromStored(int stored) {
    return stored == 1 || stored == 2 ? stored : 3;
}

int OperatorTypeFromStored(int stored) {
    return stored == 0 || stored == 1 || stored == 3 ? stored : 0;
}

std::string TrimWhiteSpace(const std::string& text) {
    const char* const blanks = " \t\r\n\v\f";
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return {};
    // For "  ab " first is 2 and the last non-blank is 3, so 3 - 2 + 1 = 2 characters are kept.
    // The last position exists because a first one was found.
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

std::optional<LoginRequest> StoredLoginRequest(const CSystemConfig& config) {
    if (!config.isAutoLogin) return std::nullopt;
    LoginRequest login;
    login.userName = TrimWhiteSpace(config.userName);
    login.password = TrimWhiteSpace(config.userPassword());
    // Checked after trimming, so a password of blanks alone counts as missing.
    if (login.userName.empty() || login.password.empty()) return std::nullopt;
    login.userType = UserTypeFromStored(config.userNameType);
    login.operatorType = OperatorTypeFromStored(config.UploadOperatorType);
    return login;
}

bool StoreSuccessfulLogin(CSystemConfig& config, const LoginRequest& login, LoginBoxes boxes) {
    bool stored = config.setUserName(login.userName);
    // The setter stands left of `&&` so that it runs even after an earlier write failed; the other
    // way round, one failure would skip the remaining writes.
    stored = config.setUserNameType(login.userType) && stored;
    stored = config.setUploadOperatorType(login.operatorType) && stored;
    if (boxes.savePassword) stored = config.saveUserPassword(login.password) && stored;
    if (boxes.autoLogin) stored = config.setAutoLogin(true) && stored;
    stored = config.resetManagerPassword() && stored;
    return stored;
}

void ApplyDefaultAddresses(CSystemConfig& config, const DefaultServerAddresses& defaults) {
    if (config.WebLoginURL != defaults.webLoginUrl) config.resetWebLoginURL(defaults.webLoginUrl);
    if (config.RegisterURL != defaults.registerUrl) config.resetRegisterURL(defaults.registerUrl);
    if (config.RetrievalPWDURL != defaults.retrievalPwdUrl) {
        config.resetRetrievalPWDURL(defaults.retrievalPwdUrl);
    }
    if (config.VersionManageURL != defaults.versionManageUrl) {
        config.resetVersionManageURL(defaults.versionManageUrl);
    }
}

}  // namespace tavrinel
