/*
 * Maps a login result to the texts of a message box and a line for the log, without showing or
 * writing either. The kind of failure picks the case, the step picks between the two servers, and
 * the language picks the wording. Fields that a case does not set keep their defaults.
 */
#include "tavrinel/core/login/LoginMessages.h"

#include <cstdio>

#include "tavrinel/core/Globals.h"

namespace tavrinel {
namespace {

// The window formats into a 512-byte buffer.
std::string Format(const char* format, int value) {
    char buffer[512];
    // snprintf cuts longer text at 511 bytes plus the terminator instead of overrunning. The
    // format must hold one %d and no other conversion.
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

}  // namespace

LoginFailureBox DescribeLoginFailure(const LoginResult& result, int languageCode) {
    const bool english = languageCode == kLanguageEnglish;
    LoginFailureBox box;
    box.caption = english ? "Login failure" : "登录失败";
    const char* const upperCaption = english ? "Login Failure" : "登录失败";
    const bool webLogin = result.step == LoginStep::WebLogin;
    switch (result.failure) {
        case LoginFailure::None:
            break;
        case LoginFailure::Network:
            // A network failure of the web login sets no log line; the other step does, in English
            // whatever the language.
            if (webLogin) {
                box.text = english ? "Network exception or request timeout. Please check!"
                                   : "网络异常或请求超时,请检查！";
            } else {
                box.text = english ? "Network exception or request timeout. Please check !"
                                   : "网络异常或请求超时,请检查！";
                box.logLine = "[Error]: Network exception or request timeout. Please check !";
            }
            break;
        case LoginFailure::Server:
            if (webLogin) {
                // With code 503 the English text reads: The registry server Http returns the
                // response: 503, Please contact the service provider !
                box.text = Format(english ? "The registry server Http returns the response: %d, "
                                            "Please contact the service provider !"
                                          : "注册服务器Http返回响应：%d，请联系服务商!",
                                  result.code);
                box.caption = upperCaption;
            } else {
                box.text = Format(english ? "The file server Http returns the response: %d, "
                                            "please contact the service provider !"
                                          : "文件服务器Http返回响应：%d，请联系服务商！",
                                  result.code);
            }
            // The log line follows the language of the box here, unlike the fixed English lines of
            // Network and Refused.
            box.logLine = box.text;
            break;
        case LoginFailure::Format:
            if (webLogin) {
                // The number shown is the fixed 200, not result.code.
                box.text = Format(english ? "The registration server responds to data format "
                                            "errors !:%d"
                                          : "注册服务器响应:%d 数据格式错误 !",
                                  200);
                box.caption = upperCaption;
            } else {
                box.text = english ? "The file server responds incorrectly to the data format !"
                                   : "文件服务器响应数据格式错误！";
            }
            box.logLine = box.text;
            break;
        case LoginFailure::Refused:
            if (webLogin) {
                // Only the Chinese box shows result.message at this step; the English text and the
                // log line are fixed.
                box.text =
                    english ? "ERROR Incorrect username or password or userType !" : result.message;
                box.logLine = "[Error]: ERROR Incorrect username or password or userType!";
            } else {
                // Login() has logged "[Error]: LoginFailed !".
                box.text = result.message;
                box.caption = upperCaption;
            }
            break;
        // This case and the next ignore the step and set no log line.
        case LoginFailure::EmptyUrl:
            box.text = english ? "The file server connection parameter is null !"
                               : "文件服务器连接参数为空！";
            break;
        case LoginFailure::EmptyToken:
            box.text = english ? "The file server Token is empty !" : "文件服务器Token为空！";
            break;
    }
    return box;
}

}  // namespace tavrinel
