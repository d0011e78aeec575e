#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "halvane/Threads.h"
#include "tavrinel/cloud/CloudContext.h"
#include "tavrinel/cloud/CloudProtocol.h"

namespace tavrinel {

class Clock;

// The session a successful login leaves behind. Written once on the login thread; the
// heartbeat and the upload workers take copies when they are made.
struct SessionValues {
    std::string fileServerBase;  // the login reply's url less one trailing "/"
    std::string sessionCookie;   // the cookie the file server set in the token check's reply
    bool loggedIn = false;
};

// Web login: the form of CLoginRequestData to webLoginUrl with a fresh transport and no
// cookie. Returns the transport's result code; for 200, `parsed` tells whether the reply was
// readable and `reply` holds it.
int WebLogin(const CloudContext& context, const std::string& webLoginUrl,
             const std::string& userName, const std::string& password, int userType,
             int operatorType, CLoginResponseData& reply, bool& parsed);

// Token check: the form of CLoginRequestDataBase to fileServerBase + "/checkToken" with a fresh
// transport and no cookie. The transport's cookie after the exchange comes back in `cookie`.
int CheckToken(const CloudContext& context, const std::string& fileServerBase,
               const std::string& userName, const std::string& password, int userType,
               int operatorType, const std::string& token, std::string& cookie,
               CHttpResponseData& reply, bool& parsed);

// Where a login ended, for the login window's message.
enum class LoginStep { WebLogin, CheckToken };
enum class LoginFailure {
    None,
    Network,     // negative result code
    Server,      // a status other than 200 (in `code`)
    Format,      // the reply was not readable
    Refused,     // result other than 1 (the reply's message is in `message`)
    EmptyUrl,    // logged "[Error]: The file server connection parameter is null !"
    EmptyToken,  // logged "[Error]: The file server Token is empty !"
};
struct LoginResult {
    LoginFailure failure = LoginFailure::None;
    LoginStep step = LoginStep::WebLogin;
    int code = 0;
    std::string message;
};

// The two steps of the login. On success `session` holds the base and the cookie and
// loggedIn is set. On failure loggedIn is left clear (the base may already be set once the
// web login succeeded). A refused token check logs "[Error]: LoginFailed !"; the caller shows
// the boxes and writes the other lines of its own.
LoginResult Login(const CloudContext& context, const std::string& webLoginUrl,
                  const std::string& userName, const std::string& password, int userType,
                  int operatorType, SessionValues& session);

// Keeps the file server session alive: every 900000 ms of measured time one heartbeat with the
// cookie it was given. Its reply, and any cookie the reply sets, are ignored.
class SessionHeartThread : public GeneralThread {
public:
    static constexpr std::uint32_t kHeartbeatPeriodMs = 900000;

    // The thread's time is measured and its pauses are slept on `clock`, so tests can move it on.
    SessionHeartThread(const CloudContext& context, Clock& clock);
    ~SessionHeartThread() override;

    // Set before Start.
    void setFileServerBase(const std::string& base);
    void setCookie(const std::string& cookie);

    // Heartbeats sent so far (whatever their outcome).
    unsigned heartbeatCount() const;

protected:
    bool threadAction() override { return true; }
    void onTimer(unsigned long elapsedMs) override;

private:
    const CloudContext& m_context;
    std::uint32_t m_elapsed = 0;  // milliseconds since the last heartbeat
    mutable std::mutex m_lock;    // guards base and cookie against a late set
    std::string m_base;
    std::string m_cookie;
    std::atomic<unsigned> m_sent{0};
};

}  // namespace tavrinel
