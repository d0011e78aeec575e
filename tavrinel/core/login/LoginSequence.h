#pragma once

#include <string>

#include "tavrinel/cloud/CloudContext.h"
#include "tavrinel/cloud/Session.h"
#include "tavrinel/core/login/StoredLogin.h"
#include "tavrinel/platform/MessageBox.h"

namespace tavrinel {

class AgentContext;
class AppLog;

// The program's one login sequence, used by the login window, `--save-login` and `--headless`:
// ExchangeLogin (network only, any thread), then on the caller's thread either
// ReportLoginFailure or StoreSuccessfulLogin (StoredLogin.h).

// Both steps of the login for `login`; touches no settings and shows nothing, so it may run off
// the window thread.
LoginResult ExchangeLogin(const CloudContext& cloud, const std::string& webLoginUrl,
                          const LoginRequest& login, SessionValues& session);

// The automatic login again with what `settings` hold now (the stored user and password), for
// a session the server has forgotten. Refused when no login is stored.
LoginResult ExchangeStoredLogin(const CloudContext& cloud, const CSystemConfig& settings,
                                SessionValues& session);

// A failed login's log line and its warning box in the language (1 English, 0 Chinese).
void ReportLoginFailure(const LoginResult& result, const AppLog& log, int languageCode,
                        MessageBox& box);

// ExchangeLogin and, when it fails, ReportLoginFailure: for callers without a window to keep
// responsive. True when logged in.
bool PerformLogin(const AgentContext& context, const CloudContext& cloud, MessageBox& box,
                  const std::string& webLoginUrl, const LoginRequest& login,
                  SessionValues& session);

}  // namespace tavrinel
