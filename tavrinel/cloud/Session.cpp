/*
 * Logs in to a file server with two HTTP exchanges and keeps the session alive from a timer
 * thread. Login runs WebLogin, takes the url and token from its reply, presents the token through
 * CheckToken and stores the resulting cookie in SessionValues. The heartbeat thread gets base and
 * cookie through its setters and uses them for each beat. Every exchange builds its own transport,
 * so a cookie moves from one to another only by an explicit copy.
 */
#include "tavrinel/cloud/Session.h"

#include "tavrinel/base/AppLog.h"
#include "tavrinel/platform/Clock.h"

namespace tavrinel {

int WebLogin(const CloudContext& context, const std::string& webLoginUrl,
             const std::string& userName, const std::string& password, int userType,
             int operatorType, CLoginResponseData& reply, bool& parsed) {
    const CLoginRequestData request(context.sequence(), userName, password, userType, operatorType);
    CHttpManageVX manager(context.log(), {}, context.http());
    std::string text;
    const int code = request.Send(manager, webLoginUrl, text);
    // The reply is parsed only for a 200; with other codes `reply` stays as the caller passed it.
    parsed = code == 200 && reply.ParseReply(text);
    return code;
}

int CheckToken(const CloudContext& context, const std::string& fileServerBase,
               const std::string& userName, const std::string& password, int userType,
               int operatorType, const std::string& token, std::string& cookie,
               CHttpResponseData& reply, bool& parsed) {
    const CLoginRequestDataBase request(context.sequence(), userName, password, userType,
                                        operatorType, token);
    CHttpManageVX manager(context.log(), {}, context.http());
    std::string text;
    const int code = request.Send(manager, fileServerBase + "/checkToken", text);
    parsed = code == 200 && reply.ParseReply(text);
    // Read after Send, and whatever the result code; Login copies it into the session only once
    // the check has passed.
    cookie = manager.cookie();
    return code;
}

namespace {

// Classifies a finished exchange; None when it may go on.
LoginFailure Classify(int code, bool parsed, const CHttpResponseData& reply) {
    // The order matters: a negative code also differs from 200, so it is tested first, and
    // `result` means something only after the reply has parsed.
    if (code < 0) return LoginFailure::Network;
    if (code != 200) return LoginFailure::Server;
    if (!parsed) return LoginFailure::Format;
    if (reply.result != 1) return LoginFailure::Refused;
    return LoginFailure::None;
}

}  // namespace

LoginResult Login(const CloudContext& context, const std::string& webLoginUrl,
                  const std::string& userName, const std::string& password, int userType,
                  int operatorType, SessionValues& session) {
    // Cleared first, so that each early return below leaves a reused session logged out.
    session.loggedIn = false;
    LoginResult result;
    CLoginResponseData login;
    bool parsed = false;
    result.step = LoginStep::WebLogin;
    result.code =
        WebLogin(context, webLoginUrl, userName, password, userType, operatorType, login, parsed);
    result.failure = Classify(result.code, parsed, login);
    // Copied before the failure test, so that a refusal carries the server's message to the
    // caller.
    result.message = login.message;
    if (result.failure != LoginFailure::None) return result;
    // A reply with result 1 may still lack the url or the token. The second exchange needs both,
    // so a blank one ends the login with `step` still at WebLogin.
    if (login.url.empty()) {
        context.log().WriteLog("[Error]: The file server connection parameter is null !");
        result.failure = LoginFailure::EmptyUrl;
        return result;
    }
    if (login.token.empty()) {
        context.log().WriteLog("[Error]: The file server Token is empty !");
        result.failure = LoginFailure::EmptyToken;
        return result;
    }
    session.fileServerBase = FileServerBaseFromUrl(login.url);

    CHttpResponseData check;
    std::string cookie;
    result.step = LoginStep::CheckToken;
    result.code = CheckToken(context, session.fileServerBase, userName, password, userType,
                             operatorType, login.token, cookie, check, parsed);
    result.failure = Classify(result.code, parsed, check);
    result.message = check.message;
    if (result.failure == LoginFailure::Refused) {
        context.log().WriteLog("[Error]: LoginFailed !");
    }
    if (result.failure != LoginFailure::None) return result;
    // Reached only after both exchanges succeed; a failed token check leaves the session's earlier
    // cookie value in place.
    session.sessionCookie = cookie;
    session.loggedIn = true;
    return result;
}

// The context and the clock are held by reference, the clock inside the two lambdas, so both must
// outlive the thread.
SessionHeartThread::SessionHeartThread(const CloudContext& context, Clock& clock)
    : GeneralThread("", 50), m_context(context) {
    setClockFunction([&clock] { return clock.NowMs(); });
    setSleepFunction([&clock](unsigned milliseconds) { clock.SleepMs(milliseconds); });
}

SessionHeartThread::~SessionHeartThread() {
    // Called here because onTimer and the members it uses belong to this class and are already
    // gone when the base destructor runs.
    Stop();
}

void SessionHeartThread::setFileServerBase(const std::string& base) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_base = base;
}

void SessionHeartThread::setCookie(const std::string& cookie) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_cookie = cookie;
}

unsigned SessionHeartThread::heartbeatCount() const {
    return m_sent.load();
}

void SessionHeartThread::onTimer(unsigned long elapsedMs) {
    // Saturate rather than wrap: a huge jump means "long overdue", never "just sent".
    const std::uint64_t sum = static_cast<std::uint64_t>(m_elapsed) + elapsedMs;
    m_elapsed = sum > kHeartbeatPeriodMs ? kHeartbeatPeriodMs : static_cast<std::uint32_t>(sum);
    if (m_elapsed < kHeartbeatPeriodMs) return;
    // Starts from zero and drops any excess, so a jump of several periods sends one beat, not a
    // burst.
    m_elapsed = 0;
    std::string base;
    std::string cookie;
    {
        // The lock covers only the copies, so a setter does not wait for the network exchange
        // below.
        std::lock_guard<std::mutex> hold(m_lock);
        base = m_base;
        cookie = m_cookie;
    }
    // A fresh transport per beat: a cookie the reply may set dies with it.
    CHttpManageVX manager(m_context.log(), cookie, m_context.http());
    const CHttpRequestData request(m_context.sequence());
    SendHeartBeat(manager, base, request);
    ++m_sent;
}

}  // namespace tavrinel
