/*
 * Carries out a cloud login and, when it fails, turns the result into a log line and a warning
 * box. Entered and stored logins go through the same exchange, so callers handle one kind of
 * result for both. The session values are handed through to the exchange; nothing here keeps state
 * between calls.
 */
#include "tavrinel/core/login/LoginSequence.h"

#include "tavrinel/core/AgentContext.h"
#include "tavrinel/core/login/LoginMessages.h"

namespace tavrinel {

LoginResult ExchangeLogin(const CloudContext& cloud, const std::string& webLoginUrl,
                          const LoginRequest& login, SessionValues& session) {
    return Login(cloud, webLoginUrl, login.userName, login.password, login.userType,
                 login.operatorType, session);
}

void ReportLoginFailure(const LoginResult& result, const AppLog& log, int languageCode,
                        MessageBox& box) {
    const LoginFailureBox failure = DescribeLoginFailure(result, languageCode);
    if (!failure.logLine.empty()) log.WriteLog(failure.logLine);
    box.Show(failure.text, failure.caption, MessageBoxIcon::Warning, MessageBoxButtons::Ok);
}

bool PerformLogin(const AgentContext& context, const CloudContext& cloud, MessageBox& box,
                  const std::string& webLoginUrl, const LoginRequest& login,
                  SessionValues& session) {
    const LoginResult result = ExchangeLogin(cloud, webLoginUrl, login, session);
    // A true return has stored nothing in the settings; StoreSuccessfulLogin is still left to the
    // caller.
    if (result.failure == LoginFailure::None) return true;
    ReportLoginFailure(result, context.Log(), context.LanguageCode(), box);
    return false;
}

LoginResult ExchangeStoredLogin(const CloudContext& cloud, const CSystemConfig& settings,
                                SessionValues& session) {
    const std::optional<LoginRequest> login = StoredLoginRequest(settings);
    // With no stored login the result looks like a refused web login, made without any network
    // call and with `session` left as it was.
    if (!login) return LoginResult{LoginFailure::Refused, LoginStep::WebLogin, 0, {}};
    return ExchangeLogin(cloud, settings.WebLoginURL, *login, session);
}

}  // namespace tavrinel
