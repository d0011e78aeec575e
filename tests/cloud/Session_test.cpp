/*
 * Runs the client's exchanges with the cloud service against an emulator, sim, that records
 * requests and can be told to spoil its replies. Control follows a fixed order: webLogin yields a
 * url and a token, checkToken on that url yields the session cookie, and name mapping, file
 * blocks, cancel and heartbeat then send that cookie. The Session fixture starts logged out, while
 * FileExchanges logs in during set-up and keeps the session for its tests. Tests look at both
 * sides, the values returned to the caller and the request as it arrived. The version check at the
 * end needs no login.
 */
#include "tavrinel/cloud/Session.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "CloudTestSupport.h"
#include "support/FakeClock.h"
#include "support/Md5Hex.h"
#include "tavrinel/cloud/VersionCheck.h"

namespace tavrinel {
namespace {

using testing::CloudFixtureBase;
using testing::FileMd5;

// Field names of a form body in wire order.
std::vector<std::string> FieldNames(const std::string& body) {
    std::vector<std::string> names;
    std::size_t start = 0;
    while (start < body.size()) {
        std::size_t end = body.find('&', start);
        if (end == std::string::npos) end = body.size();
        names.push_back(body.substr(start, body.find('=', start) - start));
        // Steps past the '&': for 'a=1&b=2' start goes 0, 4, 8, and 8 is beyond the size of 7,
        // which ends the loop.
        start = end + 1;
    }
    return names;
}

std::string FieldValue(const std::string& body, const std::string& name) {
    const std::string key = name + "=";
    // The key must open the body or follow an '&', so asking for 'Type' does not find the tail of
    // 'userType'.
    std::size_t at = body.rfind(key, 0) == 0 ? 0 : body.find("&" + key);
    if (at == std::string::npos) return "<none>";
    // A match after an '&' points at the '&' itself, so it moves on by one. In 'a=1&b=22' the key
    // 'b=' is found at 3, moves to 4, and the value starts at 6.
    if (at != 0 || body.rfind(key, 0) != 0) at += 1;
    const std::size_t end = body.find('&', at);
    return body.substr(at + key.size(),
                       end == std::string::npos ? std::string::npos : end - at - key.size());
}

class Session : public ::testing::Test, public CloudFixtureBase {
protected:
    LoginResult LoginAs(const std::string& user, const std::string& password,
                        SessionValues& session) {
        return Login(*context, LoginUrl(), user, password, 1, 0, session);
    }

    // The login reply the emulator will give once instead of its own.
    void NextLoginReply(const std::string& json) {
        cloudsim::Fault fault;
        fault.replaceBody = true;
        fault.body = json;
        fault.uses = 1;
        sim->SetFault("webLogin", fault);
    }
};

TEST_F(Session, Login_opens_a_session_with_base_and_cookie) {
    SessionValues session;
    const LoginResult result = LoginAs("alice", "secret", session);
    ASSERT_EQ(result.failure, LoginFailure::None) << result.code << " " << result.message;
    EXPECT_TRUE(session.loggedIn);
    EXPECT_EQ(session.fileServerBase, FileBase());
    EXPECT_EQ(session.sessionCookie.rfind("JSESSIONID=", 0), 0u);
    EXPECT_EQ(sim->SessionCount(), 1u);

    const auto login = sim->Requests("webLogin").at(0);
    // The comparison covers the order too: the fields go out sorted by name.
    EXPECT_EQ(FieldNames(login.body),
              (std::vector<std::string>{"operatorType", "password", "timestamp", "userName",
                                        "userType", "version"}));
    EXPECT_EQ(FieldValue(login.body, "userName"), "alice");
    EXPECT_EQ(FieldValue(login.body, "userType"), "1");
    EXPECT_EQ(FieldValue(login.body, "operatorType"), "0");
    EXPECT_EQ(FieldValue(login.body, "version"), "1");
    EXPECT_EQ(FieldValue(login.body, "timestamp").size(), 17u);
    // No cookie exists before checkToken has answered, so neither login request may carry one.
    EXPECT_EQ(login.cookie, "");

    const auto check = sim->Requests("checkToken").at(0);
    EXPECT_EQ(check.path, "/fs/checkToken");
    EXPECT_EQ(FieldNames(check.body),
              (std::vector<std::string>{"operatorType", "password", "timestamp", "token",
                                        "userName", "userType", "version"}));
    EXPECT_EQ(check.cookie, "");
    EXPECT_NE(FieldValue(check.body, "timestamp"), FieldValue(login.body, "timestamp"));
}

TEST_F(Session, Chinese_user_name_goes_out_as_utf8_and_logs_hold_no_secret) {
    SessionValues session;
    ASSERT_EQ(LoginAs("张三", "密码", session).failure, LoginFailure::None);
    EXPECT_EQ(FieldValue(sim->Requests("webLogin").at(0).body, "userName"), "%e5%bc%a0%e4%b8%89");
    // 'JSESSIONID=' is 11 characters long, so this takes up to 32 characters of the value alone.
    // Were it empty, find would return 0 and the checks below would fail instead of passing for
    // nothing.
    const std::string cookieValue = session.sessionCookie.substr(11, 32);
    for (const auto& line : EmulatorLog()) {
        EXPECT_EQ(line.find("密码"), std::string::npos) << line;
        EXPECT_EQ(line.find(cookieValue), std::string::npos) << line;
    }
    EXPECT_EQ(ReadAppLog().find(cookieValue), std::string::npos);
}

TEST_F(Session, Wrong_password_is_refused_with_the_servers_message) {
    SessionValues session;
    const LoginResult result = LoginAs("alice", "wrong", session);
    EXPECT_EQ(result.failure, LoginFailure::Refused);
    // The step tells which of the two exchanges refused; a refusal by webLogin must end the login
    // before checkToken is sent.
    EXPECT_EQ(result.step, LoginStep::WebLogin);
    EXPECT_EQ(result.message, "ERROR Incorrect username or password or userType !");
    EXPECT_FALSE(session.loggedIn);
    EXPECT_TRUE(sim->Requests("checkToken").empty());
}

TEST_F(Session, Empty_token_or_url_stops_before_the_token_check_and_is_logged) {
    SessionValues session;
    NextLoginReply("{\"result\":1,\"url\":\"" + FileBase() + "/\",\"token\":\"\"}");
    EXPECT_EQ(LoginAs("alice", "secret", session).failure, LoginFailure::EmptyToken);
    NextLoginReply("{\"result\":1,\"token\":\"abc\"}");
    EXPECT_EQ(LoginAs("alice", "secret", session).failure, LoginFailure::EmptyUrl);
    EXPECT_TRUE(sim->Requests("checkToken").empty());
    EXPECT_FALSE(session.loggedIn);
    const std::string appLog = ReadAppLog();
    EXPECT_NE(appLog.find("[Error]: The file server Token is empty !"), std::string::npos);
    EXPECT_NE(appLog.find("[Error]: The file server connection parameter is null !"),
              std::string::npos);
}

TEST_F(Session, Failures_of_the_web_login_are_classified) {
    struct Case {
        const char* name;
        cloudsim::Fault fault;
        LoginFailure failure;
        // HTTP status of the reply. A refusal is told in the body, so it still has 200, as do
        // replies that cannot be read.
        int code;
    };
    cloudsim::Fault status;
    status.httpStatus = 500;
    cloudsim::Fault malformed;
    malformed.replaceBody = true;
    malformed.body = "{\"result\":1,";
    cloudsim::Fault empty;
    empty.replaceBody = true;
    cloudsim::Fault wrongType;
    wrongType.replaceBody = true;
    // Valid JSON, but result is text where a number is expected; it must count as a format error
    // and not be converted to 1.
    wrongType.body = "{\"result\":\"1\",\"url\":\"u\",\"token\":\"t\"}";
    cloudsim::Fault refused;
    refused.refuse = true;
    refused.refuseMessage = "account locked";
    const Case cases[] = {
        {"status 500", status, LoginFailure::Server, 500},
        {"malformed JSON", malformed, LoginFailure::Format, 200},
        {"empty body", empty, LoginFailure::Format, 200},
        {"result as text", wrongType, LoginFailure::Format, 200},
        {"refused", refused, LoginFailure::Refused, 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim->SetFault("webLogin", c.fault);
        SessionValues session;
        const LoginResult result = LoginAs("alice", "secret", session);
        EXPECT_EQ(result.failure, c.failure);
        EXPECT_EQ(result.code, c.code);
        EXPECT_FALSE(session.loggedIn);
    }
    EXPECT_TRUE(sim->Requests("checkToken").empty());
}

TEST_F(Session, Unreachable_login_server_is_a_network_failure) {
    SessionValues session;
    const std::string dead = sim->BaseUrl(false) + "/webLogin";
    sim->Stop();
    const LoginResult result = Login(*context, dead, "alice", "secret", 1, 0, session);
    EXPECT_EQ(result.failure, LoginFailure::Network);
    EXPECT_EQ(result.code, -4);
}

TEST_F(Session, Refused_token_check_logs_LoginFailed_and_keeps_the_base) {
    cloudsim::Fault refused;
    refused.refuse = true;
    refused.refuseMessage = "Login Failure";
    sim->SetFault("checkToken", refused);
    SessionValues session;
    const LoginResult result = LoginAs("alice", "secret", session);
    EXPECT_EQ(result.failure, LoginFailure::Refused);
    EXPECT_EQ(result.step, LoginStep::CheckToken);
    EXPECT_EQ(result.message, "Login Failure");
    EXPECT_FALSE(session.loggedIn);
    // The base is set before the token check and survives its refusal, so a filled base does not
    // prove a login; loggedIn does.
    EXPECT_EQ(session.fileServerBase, FileBase());
    EXPECT_NE(ReadAppLog().find("[Error]: LoginFailed !"), std::string::npos);
}

TEST_F(Session, Url_ending_in_a_slash_gives_one_slash_before_checkToken) {
    // The emulator hands out ".../fs/"; an extra prefix shows it is the reply's url that counts.
    NextLoginReply("");  // replaced below with a real token
    sim->ClearFaults();
    CLoginResponseData reply;
    bool parsed = false;
    ASSERT_EQ(WebLogin(*context, LoginUrl(), "alice", "secret", 1, 0, reply, parsed), 200);
    ASSERT_TRUE(parsed);
    ASSERT_EQ(reply.url, FileBase() + "/");
    std::string cookie;
    CHttpResponseData check;
    ASSERT_EQ(CheckToken(*context, FileServerBaseFromUrl(reply.url), "alice", "secret", 1, 0,
                         reply.token, cookie, check, parsed),
              200);
    EXPECT_TRUE(parsed);
    EXPECT_EQ(check.result, 1);
    // Had the url's closing slash been kept, the path would read '/fs//checkToken'.
    EXPECT_EQ(sim->Requests("checkToken").at(0).path, "/fs/checkToken");
    EXPECT_FALSE(cookie.empty());
}

// Fixture for what follows a login. Each helper builds a new manager with the cookie of the stored
// session, so exchanges share no state beyond that session, the emulator and the fixture's own
// members.
class FileExchanges : public Session {
protected:
    // A fatal failure in SetUp makes the framework skip the test body, so the tests may rely on a
    // session that is logged in.
    void SetUp() override {
        ASSERT_EQ(LoginAs("alice", "secret", session).failure, LoginFailure::None);
    }
    ExchangeOutcome Map(std::uint32_t fileId, const std::string& name, CHttpResponseData& reply) {
        CHttpManageVX manager(log, session.sessionCookie, http);
        const FileNameMappingRequestData request(sequence, fileId, name, "1.2.840.1", "1.2.840.1.2",
                                                 "1.2.840.1.2.3");
        return SendFileNameMapping(manager, session.fileServerBase, request, reply);
    }
    ExchangeOutcome Block(std::uint32_t fileId, unsigned count, unsigned index,
                          const std::string& bytes, UploadFileResponseData& reply) {
        CHttpManageVX manager(log, session.sessionCookie, http);
        // Header and data travel as one buffer. Its length is passed along because the header
        // holds zero bytes, at which a C string would end.
        const std::string block = FileBlockHeader(fileId, count, index) + bytes;
        return SendFileBlock(manager, session.fileServerBase, block.data(), block.size(), reply);
    }
    SessionValues session;
};

TEST_F(FileExchanges, Mapping_then_blocks_store_the_whole_file) {
    CHttpResponseData mapped;
    const ExchangeOutcome mapping = Map(12, "影像 1.dcm", mapped);
    ASSERT_TRUE(mapping.success);
    const auto wire = sim->Requests("fileNameMap").at(0);
    EXPECT_EQ(FieldNames(wire.body), (std::vector<std::string>{"fileId", "fileName", "seriesUID",
                                                               "sopUID", "studyUID", "timestamp"}));
    EXPECT_EQ(FieldValue(wire.body, "fileId"), "12");
    EXPECT_EQ(FieldValue(wire.body, "fileName"), "%e5%bd%b1%e5%83%8f%201%2edcm");
    EXPECT_EQ(wire.cookie, session.sessionCookie);

    std::string content;
    // The byte pattern repeats every 256 bytes, since 7 is odd, and 70000 leaves 112 over, so the
    // three blocks start at different points and differ from each other.
    for (int i = 0; i < 3 * 70000; ++i) content += static_cast<char>(i * 7);
    for (unsigned index = 0; index < 3; ++index) {
        UploadFileResponseData reply;
        const ExchangeOutcome sent =
            Block(12, 3, index, content.substr(index * 70000, 70000), reply);
        ASSERT_TRUE(sent.success) << reply.message;
        EXPECT_EQ(reply.blockId, std::to_string(index));
    }
    // The second block's header: file id 12 in four bytes, high byte first, then the count 3 and
    // the index 1. The explicit 6 is needed, as the literal starts with a zero byte and would
    // otherwise give an empty string.
    EXPECT_EQ(sim->Requests("fileUpload").at(1).body.substr(0, 6),
              std::string("\x00\x00\x00\x0C\x03\x01", 6));
    const auto files = sim->Files();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].fileName, "影像 1.dcm");
    EXPECT_EQ(files[0].studyUID, "1.2.840.1");
    // 210000 bytes: the three 6-byte headers must not end up in the file.
    EXPECT_EQ(files[0].size, content.size());
    EXPECT_EQ(files[0].md5, FileMd5(files[0].path));
    EXPECT_NE(sim->StatusJson().find(files[0].md5), std::string::npos);
}

TEST_F(FileExchanges, Refusals_carry_the_servers_message) {
    cloudsim::Fault refuse;
    refuse.refuse = true;
    refuse.refuseMessage = "file already exists";
    // One use, so the second Map for the same id below meets no fault and succeeds.
    refuse.uses = 1;
    sim->SetFault("fileNameMap", refuse);
    CHttpResponseData mapped;
    const ExchangeOutcome refused = Map(5, "a.dcm", mapped);
    EXPECT_TRUE(refused.parsed);
    EXPECT_FALSE(refused.success);
    EXPECT_EQ(mapped.message, "file already exists");

    ASSERT_TRUE(Map(5, "a.dcm", mapped).success);
    UploadFileResponseData reply;
    EXPECT_TRUE(Block(5, 3, 0, "aa", reply).success);
    UploadFileResponseData skipped;
    // Index 2 skips 1. The refusal names the block it waits for, here 1, as just block 0 has
    // arrived.
    const ExchangeOutcome outOfOrder = Block(5, 3, 2, "cc", skipped);
    EXPECT_FALSE(outOfOrder.success);
    EXPECT_EQ(skipped.result, 0);
    EXPECT_EQ(skipped.message, "block out of order: expected 1");
    UploadFileResponseData unmapped;
    EXPECT_FALSE(Block(77, 1, 0, "x", unmapped).success);
    EXPECT_EQ(unmapped.message, "file is not mapped");
    EXPECT_TRUE(sim->Files().empty());
}

TEST_F(FileExchanges, Empty_object_succeeds_and_bad_replies_fail) {
    struct Case {
        const char* body;
        bool parsed;
        bool success;
    };
    // An object without a result counts as success, so a missing result is not a refusal. A result
    // of the wrong type, or an array around the object, cannot be parsed, and that is a failure
    // too.
    const Case cases[] = {
        {"{}", true, true},
        {"{\"result\":0,\"message\":\"disk full\"}", true, false},
        {"", false, false},
        {"not json", false, false},
        {"{\"result\":\"1\"}", false, false},
        {"[{\"result\":1}]", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        cloudsim::Fault fault;
        fault.replaceBody = true;
        fault.body = c.body;
        sim->SetFault("fileUpload", fault);
        UploadFileResponseData reply;
        // File 9 was never mapped; the replaced body hides the emulator's own verdict, so what is
        // tested is the client's reading of the reply.
        const ExchangeOutcome outcome = Block(9, 1, 0, "x", reply);
        EXPECT_EQ(outcome.code, 200);
        EXPECT_EQ(outcome.parsed, c.parsed);
        EXPECT_EQ(outcome.success, c.success);
    }
    cloudsim::Fault status;
    status.httpStatus = 502;
    sim->SetFault("fileUpload", status);
    UploadFileResponseData reply;
    const ExchangeOutcome failed = Block(9, 1, 0, "x", reply);
    EXPECT_EQ(failed.code, 502);
    EXPECT_FALSE(failed.success);
}

TEST_F(FileExchanges, Cancel_discards_a_partial_file_and_needs_no_judging) {
    CHttpResponseData mapped;
    ASSERT_TRUE(Map(31, "b.dcm", mapped).success);
    UploadFileResponseData reply;
    ASSERT_TRUE(Block(31, 2, 0, "half", reply).success);
    CHttpManageVX manager(log, session.sessionCookie, http);
    const CancelFileUploadRequestData cancel(sequence, 31);
    EXPECT_EQ(SendCancelUpload(manager, session.fileServerBase, cancel), 200);
    const auto wire = sim->Requests("cancelUpload").at(0);
    EXPECT_EQ(FieldNames(wire.body), (std::vector<std::string>{"fileId", "timestamp"}));
    EXPECT_EQ(wire.cookie, session.sessionCookie);
    UploadFileResponseData after;
    // This block would have completed the file; after the cancel it must be refused, or the
    // cancelled file would still be stored.
    EXPECT_FALSE(Block(31, 2, 1, "rest", after).success);
    EXPECT_TRUE(sim->Files().empty());
}

TEST_F(FileExchanges, Without_the_session_cookie_the_file_server_refuses) {
    // An empty cookie, although the fixture's session is logged in. The mapping itself is well
    // formed, so the cookie is what the refusal turns on.
    CHttpManageVX manager(log, {}, http);
    const FileNameMappingRequestData request(sequence, 1, "a.dcm", "1", "2", "3");
    CHttpResponseData reply;
    const ExchangeOutcome outcome =
        SendFileNameMapping(manager, session.fileServerBase, request, reply);
    EXPECT_TRUE(outcome.parsed);
    EXPECT_FALSE(outcome.success);
}

// onTimer is the heartbeat step; the test calls it as the thread loop would.
class SteppedHeart : public SessionHeartThread {
public:
    using SessionHeartThread::onTimer;
    using SessionHeartThread::SessionHeartThread;
};

TEST_F(FileExchanges, Heartbeat_is_sent_every_900000_ms_of_elapsed_time) {
    testing::SteppedClock clock;  // onTimer is called directly: nothing sleeps here
    SteppedHeart heart(*context, clock);
    heart.setFileServerBase(session.fileServerBase);
    heart.setCookie(session.sessionCookie);
    for (int i = 0; i < 17999; ++i) heart.onTimer(50);  // 899950 ms
    heart.onTimer(49);
    EXPECT_EQ(heart.heartbeatCount(), 0u);
    // 899950 + 49 + 1 reaches 900000 exactly: the beat falls due at the limit and not one
    // millisecond past it.
    heart.onTimer(1);
    EXPECT_EQ(heart.heartbeatCount(), 1u);
    // The sum starts again after a beat; otherwise this call would send another at once.
    heart.onTimer(899999);
    EXPECT_EQ(heart.heartbeatCount(), 1u);
    // More than 4444 periods in one step give a single beat: missed beats are not made up. The
    // value still fits 32 unsigned bits.
    heart.onTimer(4000000000ul);
    EXPECT_EQ(heart.heartbeatCount(), 2u);
    const auto beats = sim->Requests("heartBeat");
    ASSERT_EQ(beats.size(), 2u);
    EXPECT_EQ(FieldNames(beats[0].body), std::vector<std::string>{"timestamp"});
    EXPECT_EQ(beats[0].cookie, session.sessionCookie);
    EXPECT_EQ(beats[0].path, "/fs/heartBeat");
}

TEST_F(FileExchanges, Heartbeat_thread_runs_on_the_clock_and_ignores_new_cookies) {
    cloudsim::Fault newCookie;
    newCookie.setCookie = true;
    // Makes the heartbeat reply offer another cookie, which the second beat would send if the
    // thread took it over.
    sim->SetFault("heartBeat", newCookie);
    testing::SteppedClock clock;
    SessionHeartThread heart(*context, clock);
    heart.setFileServerBase(session.fileServerBase);
    heart.setCookie(session.sessionCookie);
    ASSERT_EQ(heart.Start(), 1);
    // Waiting for the thread to be asleep before moving the clock keeps the time step from being
    // counted in the wrong pass.
    ASSERT_TRUE(clock.WaitForSleep(1));
    clock.Advance(899000);
    ASSERT_TRUE(clock.WaitForSleep(2));  // the pass after that pause is over
    EXPECT_EQ(heart.heartbeatCount(), 0u);
    clock.Advance(1000);
    ASSERT_TRUE(clock.WaitForSleep(3));
    EXPECT_EQ(heart.heartbeatCount(), 1u);
    clock.Advance(900000);
    ASSERT_TRUE(testing::WaitFor([&] { return heart.heartbeatCount() == 2; }));
    // Comes before Stop: no further Advance follows, so the thread must not be left sleeping on
    // this clock.
    clock.Release();
    heart.Stop();
    const auto beats = sim->Requests("heartBeat");
    ASSERT_EQ(beats.size(), 2u);
    EXPECT_EQ(beats[0].cookie, session.sessionCookie);
    EXPECT_EQ(beats[1].cookie, session.sessionCookie);  // the reply's new cookie was not kept
}

TEST_F(Session, Version_check_reports_and_reads_the_offered_version) {
    CVersionResponseData reply;
    ASSERT_TRUE(RequestVersionInfo(*context, Url("/version"), {6, 0, 0, 0}, reply));
    EXPECT_EQ(reply.version, "6.0.0.1");
    EXPECT_TRUE(IsNewerVersion(ParseVersionText(reply.version), {6, 0, 0, 0}));
    const auto wire = sim->Requests("version").at(0);
    // Three of the four parts are sent: 6, 0, 0, 0 goes out as 6.0.0 with the dots escaped, while
    // the answer has four.
    EXPECT_EQ(wire.body, "type=5&version=6%2e0%2e0&versionType=4");
    EXPECT_EQ(wire.cookie, "");

    struct Case {
        const char* name;
        cloudsim::Fault fault;
    };
    // A reply with a higher version but result 0001: the offer must not be taken up.
    cloudsim::Fault other;
    other.replaceBody = true;
    other.body = "{\"result\":\"0001\",\"versionInfo\":{\"version\":\"9.9.9.9\"}}";
    cloudsim::Fault status;
    status.httpStatus = 500;
    cloudsim::Fault malformed;
    malformed.replaceBody = true;
    malformed.body = "{\"result\":\"0000\"";
    const Case cases[] = {{"result 0001", other}, {"status 500", status}, {"malformed", malformed}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim->SetFault("version", c.fault);
        CVersionResponseData failed;
        EXPECT_FALSE(RequestVersionInfo(*context, Url("/version"), {6, 0, 0, 0}, failed));
        EXPECT_EQ(failed.version, "");
    }
}

}  // namespace
}  // namespace tavrinel
