#pragma once

#include <string>

#include "tavrinel/cloud/Session.h"

namespace tavrinel {

// What the login window shows, and logs, when a login ends without success.
struct LoginFailureBox {
    std::string text;
    std::string caption;
    // The application log line the window writes for this case besides those that Login()
    // writes itself; empty when none.
    std::string logLine;
};

// The message of a failed login in the given language (1 English, 0 Chinese).
// `result.failure` must not be None.
LoginFailureBox DescribeLoginFailure(const LoginResult& result, int languageCode);

}  // namespace tavrinel
