/*
 * Drives CHttpManageVX against a running emulator, and against RawServer where the failure lies
 * below HTTP. The tests post a form or a binary block, then compare the returned code, the reply
 * text and, from the other side, the requests the emulator recorded. A positive code is the
 * server's HTTP status, -1 an address refused before sending, -4 a transfer that failed or was cut
 * off. Several tests first plant a Fault for one endpoint. The cookie lives in the manager, so a
 * new one starts without a session unless a cookie is passed in.
 */
#include "tavrinel/cloud/HttpManageVX.h"

#include <gtest/gtest.h>

#include <chrono>

#include "CloudTestSupport.h"
#include "halvane/StrUtility.h"
#include "support/FileBytes.h"
#include "tavrinel/cloud/CloudProtocol.h"

namespace tavrinel {
namespace {

using testing::CloudFixtureBase;
using testing::RawServer;
using testing::TestCerts;

class Transport : public ::testing::Test, public CloudFixtureBase {
protected:
    // TLS is on for the whole fixture, but the emulator still answers plain HTTP, so a test picks
    // the scheme per request through Url().
    Transport() : CloudFixtureBase(true) {}

    // A logged-in session's cookie straight from the emulator's token check.
    std::string LoginCookie() {
        // Takes two posts: the login reply carries a token, and checkToken turns it into a session
        // whose cookie the manager takes from the reply. EXPECT is used because the ASSERT macros
        // cannot leave a function that returns a value.
        CHttpManageVX manager(log, {}, http);
        const CLoginRequestData login(sequence, "alice", "secret", 1, 0);
        std::string reply;
        EXPECT_EQ(login.Send(manager, LoginUrl(), reply), 200);
        CLoginResponseData parsed;
        EXPECT_TRUE(parsed.ParseReply(reply));
        const CLoginRequestDataBase check(sequence, "alice", "secret", 1, 0, parsed.token);
        EXPECT_EQ(check.Send(manager, FileBase() + "/checkToken", reply), 200);
        return manager.cookie();
    }
};

TEST_F(Transport, Form_goes_out_with_its_headers_and_the_reply_comes_back) {
    CHttpManageVX manager(log, {}, http);
    std::string reply;
    FormFieldMap fields{{"version", "6.0.0"}, {"type", "5"}, {"versionType", "4"}};
    ASSERT_EQ(manager.PostForm(reply, Url("/version"), fields), 200);
    EXPECT_NE(reply.find("\"0000\""), std::string::npos);
    const auto seen = sim->Requests("version");
    ASSERT_EQ(seen.size(), 1u);
    // The fields leave in key order, not in the order written above, and the dots are escaped as
    // %2e.
    EXPECT_EQ(seen[0].body, "type=5&version=6%2e0%2e0&versionType=4");
    EXPECT_EQ(seen[0].contentType, "application/x-www-form-urlencoded");
    EXPECT_EQ(seen[0].accept, "*/*");
    EXPECT_EQ(seen[0].cookie, "");
    EXPECT_FALSE(seen[0].secure);
}

TEST_F(Transport, Cookie_is_taken_from_a_reply_and_sent_back_by_hand) {
    const std::string cookie = LoginCookie();
    ASSERT_EQ(cookie.rfind("JSESSIONID=", 0), 0u) << cookie;
    EXPECT_NE(cookie.find("Path=/fs"), std::string::npos);  // the whole header value

    CHttpManageVX manager(log, cookie, http);
    const CHttpRequestData beat(sequence);
    std::string reply;
    ASSERT_EQ(beat.Send(manager, FileBase() + "/heartBeat", reply), 200);
    CHttpResponseData parsed;
    ASSERT_TRUE(parsed.ParseReply(reply));
    EXPECT_EQ(parsed.result, 1);  // the emulator knew the session
    EXPECT_EQ(sim->Requests("heartBeat").back().cookie, cookie);
    EXPECT_EQ(manager.cookie(), cookie);  // no Set-Cookie: kept

    // The planted fault makes the reply carry a Set-Cookie, and its value replaces the one passed
    // to the constructor.
    cloudsim::Fault fresh;
    fresh.setCookie = true;
    sim->SetFault("heartBeat", fresh);
    ASSERT_EQ(beat.Send(manager, FileBase() + "/heartBeat", reply), 200);
    EXPECT_NE(manager.cookie(), cookie);
    EXPECT_EQ(manager.cookie().rfind("JSESSIONID=", 0), 0u);
}

TEST_F(Transport, A_cookie_set_by_one_server_is_not_sent_to_another) {
    CloudFixtureBase other;  // a second emulator on another port
    CHttpManageVX manager(log, {}, http);
    const CLoginRequestData login(sequence, "alice", "secret", 1, 0);
    std::string reply;
    ASSERT_EQ(login.Send(manager, LoginUrl(), reply), 200);
    CLoginResponseData parsed;
    ASSERT_TRUE(parsed.ParseReply(reply));
    const CLoginRequestDataBase check(sequence, "alice", "secret", 1, 0, parsed.token);
    ASSERT_EQ(check.Send(manager, FileBase() + "/checkToken", reply), 200);
    ASSERT_FALSE(manager.cookie().empty());

    const CHttpRequestData beat(sequence);
    beat.Send(manager, other.FileBase() + "/heartBeat", reply);
    EXPECT_EQ(other.sim->Requests("heartBeat").at(0).cookie, "");
    beat.Send(manager, FileBase() + "/heartBeat", reply);
    EXPECT_EQ(sim->Requests("heartBeat").at(0).cookie, manager.cookie());
}

TEST_F(Transport, Binary_body_goes_out_unchanged) {
    const std::string cookie = LoginCookie();
    CHttpManageVX manager(log, cookie, http);
    FormFieldMap mapping{{"fileId", "12"}, {"fileName", "a.dcm"}, {"timestamp", "1"}};
    std::string reply;
    ASSERT_EQ(manager.PostForm(reply, FileBase() + "/fileNameMap", mapping), 200);
    // The length 5 is needed: the payload begins with a zero byte, at which a plain C string would
    // end, leaving nothing. The zero, the 0xff and the line end are bytes that a transport
    // treating the body as text could lose or change.
    std::string block = FileBlockHeader(12, 1, 0) + std::string("\x00\x01\xff\r\n", 5);
    ASSERT_EQ(manager.PostBinary(reply, FileBase() + "/fileUpload", block.data(), block.size()),
              200);
    const auto seen = sim->Requests("fileUpload").back();
    EXPECT_EQ(seen.body, block);
    EXPECT_EQ(seen.contentType, "application/octet-stream");
    EXPECT_EQ(seen.accept, "*/*");
    EXPECT_EQ(seen.cookie, cookie);
    ASSERT_EQ(sim->Files().size(), 1u);
    EXPECT_EQ(sim->Files()[0].size, 5u);
}

TEST_F(Transport, Urls_that_are_not_http_or_https_give_minus_1_and_a_log_line) {
    for (const std::string url : {"", "not a url", "ftp://127.0.0.1/x", "file:///etc/passwd",
                                  "gopher://127.0.0.1/", "http://"}) {
        SCOPED_TRACE(url);
        CHttpManageVX manager(log, {}, http);
        // The old text makes it visible that the reply is cleared even when no request goes out.
        std::string reply = "old";
        EXPECT_EQ(manager.PostForm(reply, url, {}), -1);
        EXPECT_EQ(reply, "");
    }
    EXPECT_NE(ReadAppLog().find("[Error]: Parse URL Failed !"), std::string::npos);
    // A transport remembers the last address it parsed; a bad one after it is still refused.
    CHttpManageVX manager(log, {}, http);
    std::string reply;
    const FormFieldMap version{{"type", "5"}, {"versionType", "4"}};
    // The good address comes first so that there is one to remember. The bad ones must then give
    // -1 rather than go to the old server, and the last call shows that the refusals left the
    // transport usable.
    EXPECT_EQ(manager.PostForm(reply, Url("/version", false), version), 200);
    for (const std::string url : {"", "ftp://127.0.0.1/version"}) {
        EXPECT_EQ(manager.PostForm(reply, url, version), -1) << url;
    }
    EXPECT_EQ(manager.PostForm(reply, Url("/version", false), version), 200);
}

TEST_F(Transport, Capital_scheme_is_secure) {
    CHttpManageVX manager(log, {}, http);
    std::string reply;
    std::string url = Url("/version", true);
    // Replaces the five letters of "https" and leaves the rest. Schemes are case-insensitive, and
    // the recorded secure flag shows that the request really went over TLS.
    url.replace(0, 5, "HTTPS");
    EXPECT_EQ(manager.PostForm(reply, url, {{"type", "5"}, {"versionType", "4"}}), 200);
    EXPECT_TRUE(sim->Requests("version").back().secure);
}

TEST_F(Transport, Https_with_the_trusted_test_ca_works) {
    CHttpManageVX manager(log, {}, http);
    std::string reply;
    ASSERT_EQ(manager.PostForm(reply, Url("/version", true), {{"type", "5"}, {"versionType", "4"}}),
              200);
    EXPECT_NE(reply.find("versionInfo"), std::string::npos);
    // The file server url handed out over HTTPS is HTTPS too.
    CHttpManageVX login(log, {}, http);
    const CLoginRequestData request(sequence, "alice", "secret", 1, 0);
    ASSERT_EQ(request.Send(login, LoginUrl(true), reply), 200);
    CLoginResponseData parsed;
    ASSERT_TRUE(parsed.ParseReply(reply));
    EXPECT_EQ(parsed.url, FileBase(true) + "/");
}

TEST_F(Transport, Https_without_trust_in_the_certificate_fails_with_minus_4) {
    HttpOptions systemTrust = http;
    systemTrust.caFile.clear();  // the system store does not know the test CA
    CHttpManageVX manager(log, {}, systemTrust);
    std::string reply;
    EXPECT_EQ(manager.PostForm(reply, Url("/version", true), {}), -4);
    // The handshake fails before any HTTP is sent, so the emulator has nothing to record.
    EXPECT_TRUE(sim->Requests("version").empty());
    // The box will only say "no answer": the log says why.
    EXPECT_NE(ReadAppLog().find("] [Warning]: HTTP request to https://127.0.0.1:" +
                                std::to_string(sim->port()) + " failed: SSL certificate problem"),
              std::string::npos)
        << ReadAppLog();
}

TEST_F(Transport, An_outage_is_logged_once_per_kind_until_the_server_answers_again) {
    // The managers below live for one call each, so what has been logged must be kept outside
    // them, in the memo they share.
    const auto memo = std::make_shared<TransportFailureMemo>();
    HttpOptions untrusted = http;
    untrusted.caFile.clear();
    untrusted.failureMemo = memo;
    HttpOptions trusted = http;
    trusted.failureMemo = memo;
    const std::string line =
        "[Warning]: HTTP request to https://127.0.0.1:" + std::to_string(sim->port()) +
        " failed: SSL certificate problem";
    auto countLines = [&] {
        const std::string text = ReadAppLog();
        int count = 0;
        for (std::size_t at = text.find(line); at != std::string::npos;
             at = text.find(line, at + 1)) {
            ++count;
        }
        return count;
    };
    std::string reply;
    for (int attempt = 0; attempt < 3; ++attempt) {
        CHttpManageVX manager(log, {}, untrusted);
        EXPECT_EQ(manager.PostForm(reply, Url("/version", true), {}), -4);
    }
    EXPECT_EQ(countLines(), 1);
    {
        // A success through the same memo ends the outage, so the next failure is logged again: 1
        // line after three failures, 2 after the fourth.
        CHttpManageVX manager(log, {}, trusted);
        EXPECT_EQ(manager.PostForm(reply, Url("/version", true), {}), 200);
    }
    CHttpManageVX manager(log, {}, untrusted);
    EXPECT_EQ(manager.PostForm(reply, Url("/version", true), {}), -4);
    EXPECT_EQ(countLines(), 2);
}

struct CertCase {
    const char* name;
    std::string cert, key;
    std::string reason;  // in the log line of the refusal
};

TEST(TransportTls, Self_signed_or_other_host_certificates_are_refused) {
    const auto& certs = TestCerts();
    const CertCase cases[] = {
        {"self-signed", certs.selfSignedCert, certs.selfSignedKey, "self-signed certificate"},
        {"signed for another host", certs.wrongHostCert, certs.wrongHostKey,
         "matches target host name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tavrinel::testing::TempDir dir;
        std::filesystem::create_directories(dir.path() / "Logs");
        AppLog log(dir.dir());
        cloudsim::Options options;
        options.dataDir = dir.dir() + "cloud";
        options.tlsCert = c.cert;
        options.tlsKey = c.key;
        options.log = [](const std::string&) {};
        cloudsim::CloudSim sim(options);
        std::string error;
        ASSERT_TRUE(sim.Start(error)) << error;
        HttpOptions http;
        http.caFile = certs.caFile;
        http.noProxy = "127.0.0.1";
        CHttpManageVX manager(log, {}, http);
        std::string reply;
        EXPECT_EQ(manager.PostForm(reply, sim.BaseUrl(true) + "/version", {}), -4);
        EXPECT_TRUE(sim.Requests().empty());
        const std::string logged = tavrinel::testing::ReadFile(log.logFilePath());
        EXPECT_NE(logged.find("[Warning]: HTTP request to https://127.0.0.1:"), std::string::npos);
        EXPECT_NE(logged.find(c.reason), std::string::npos) << logged;
        // The same server over plain HTTP answers: only the certificate was at fault.
        EXPECT_EQ(manager.PostForm(reply, sim.BaseUrl(false) + "/version", {}), 200);
    }
}

TEST_F(Transport, Status_other_than_200_is_returned_without_a_body) {
    for (const int status : {302, 404, 500, 503}) {
        SCOPED_TRACE(status);
        cloudsim::Fault fault;
        fault.httpStatus = status;
        // One use per status: the fault is spent by the single post of this turn. 302 is returned
        // like the rest, not followed.
        fault.uses = 1;
        sim->SetFault("version", fault);
        CHttpManageVX manager(log, "keep=1", http);
        std::string reply = "old";
        EXPECT_EQ(manager.PostForm(reply, Url("/version"), {}), status);
        EXPECT_EQ(reply, "");
        EXPECT_EQ(manager.cookie(), "keep=1");
    }
    // An endless body behind an error status is not read either.
    cloudsim::Fault endless;
    // Reading an endless body gives -4, as the test of oversized replies shows, so getting 500
    // here means the body was left alone.
    endless.httpStatus = 500;
    endless.endlessBody = true;
    sim->SetFault("version", endless);
    CHttpManageVX manager(log, {}, http);
    std::string reply;
    EXPECT_EQ(manager.PostForm(reply, Url("/version"), {}), 500);
}

TEST_F(Transport, Unknown_path_gives_404) {
    CHttpManageVX manager(log, {}, http);
    std::string reply;
    EXPECT_EQ(manager.PostForm(reply, Url("/nowhere"), {}), 404);
}

TEST_F(Transport, Broken_or_oversized_replies_give_minus_4) {
    struct Case {
        const char* name;
        cloudsim::Fault fault;
    };
    cloudsim::Fault drop;
    drop.dropMidReply = true;
    cloudsim::Fault endless;
    endless.endlessBody = true;
    cloudsim::Fault big;
    big.replaceBody = true;
    // 16 x 1024 x 1024 + 1 = 16777217 bytes, one more than the limit. The reply of 16777216 bytes
    // at the end of this test still gets through, so the two together pin the limit to the byte.
    big.body = std::string(16u * 1024 * 1024 + 1, ' ');
    const Case cases[] = {{"dropped mid reply", drop}, {"endless body", endless}, {"17 MiB", big}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim->SetFault("version", c.fault);
        CHttpManageVX manager(log, {}, http);
        std::string reply;
        EXPECT_EQ(manager.PostForm(reply, Url("/version"), {}), -4);
        EXPECT_EQ(reply, "");
    }
    // Exactly the limit is still read.
    cloudsim::Fault limit;
    limit.replaceBody = true;
    limit.body = std::string(16u * 1024 * 1024, ' ');
    sim->SetFault("version", limit);
    CHttpManageVX manager(log, {}, http);
    std::string reply;
    EXPECT_EQ(manager.PostForm(reply, Url("/version"), {}), 200);
    EXPECT_EQ(reply.size(), 16u * 1024 * 1024);
}

TEST_F(Transport, No_server_gives_minus_4) {
    int port = 0;
    {
        RawServer closed(RawServer::Mode::NeverAnswer);
        port = closed.port();
    }  // the port is free again: nobody listens
    CHttpManageVX manager(log, {}, http);
    std::string reply;
    EXPECT_EQ(manager.PostForm(reply, "http://127.0.0.1:" + std::to_string(port) + "/x", {}), -4);
    EXPECT_NE(ReadAppLog().find("[Warning]: HTTP request to http://127.0.0.1:" +
                                std::to_string(port) + " failed: Failed to connect"),
              std::string::npos)
        << ReadAppLog();
}

TEST_F(Transport, A_server_that_never_answers_ends_after_the_stall_limit) {
    RawServer silent(RawServer::Mode::NeverAnswer);
    CHttpManageVX manager(log, {}, http);  // stall limit 2 s in the fixture
    std::string reply;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(manager.PostForm(reply, silent.Url("/webLogin"), {{"a", "b"}}), -4);
    // The bound is well above the 2 second limit, which leaves room for a slow machine and still
    // catches a call that waits on without a limit.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

TEST_F(Transport, A_reset_in_the_middle_of_a_block_gives_minus_4) {
    RawServer resetting(RawServer::Mode::ResetAfterBytes, 512 * 1024);
    CHttpManageVX manager(log, "JSESSIONID=x", http);
    // The payload of 2 MiB is four times the reset limit of 512 KiB, so the connection breaks
    // before the server has read the whole block.
    const std::string block = FileBlockHeader(1, 1, 0) + std::string(2 * 1024 * 1024, 'd');
    std::string reply;
    EXPECT_EQ(
        manager.PostBinary(reply, resetting.Url("/fs/fileUpload"), block.data(), block.size()), -4);
    EXPECT_GE(resetting.bytesRead(), 512u * 1024);
}

TEST_F(Transport, Reply_text_comes_back_as_received_for_utf8) {
    cloudsim::Fault chinese;
    chinese.replaceBody = true;
    chinese.body = "{\"result\":0,\"message\":\"文件已存在\"}";
    sim->SetFault("version", chinese);
    CHttpManageVX manager(log, {}, http);
    std::string reply;
    ASSERT_EQ(manager.PostForm(reply, Url("/version"), {}), 200);
    CHttpResponseData parsed;
    ASSERT_TRUE(parsed.ParseReply(reply));
    EXPECT_EQ(parsed.message, "文件已存在");
}

TEST_F(Transport, Reply_is_converted_from_utf8_to_the_ansi_code_page) {
    struct Case {
        const char* charset;
        const char* body;
        const char* message;
    };
    // In the first row the three UTF-8 bytes E4 B8 AD become the two GBK bytes D6 D0. The second
    // gives no message because the test does not fix which replacement is used: it asks that 0xFF
    // is gone and that the "a" before it is kept.
    const Case cases[] = {
        {"GBK", "{\"result\":0,\"message\":\"\xE4\xB8\xAD\"}", "\xD6\xD0"},  // 中
        // Bytes that are not UTF-8 become a replacement, never reach the caller raw.
        {"UTF-8", "{\"result\":0,\"message\":\"a\xFF\"}", nullptr},
    };
    // The charset is a setting of the whole process, not of a manager, so it is saved here and put
    // back in each turn.
    const std::string saved = CStrUtility::AnsiCharset();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.charset);
        CStrUtility::SetAnsiCharset(c.charset);
        cloudsim::Fault fault;
        fault.replaceBody = true;
        fault.body = c.body;
        sim->SetFault("version", fault);
        CHttpManageVX manager(log, {}, http);
        std::string reply;
        const int code = manager.PostForm(reply, Url("/version"), {});
        CHttpResponseData parsed;
        const bool readable = parsed.ParseReply(reply);
        // Put back before the ASSERT lines, since a failed ASSERT leaves the test at once and
        // later tests would run with the wrong charset. It comes after ParseReply, so the reply is
        // fetched and parsed under the charset of the case.
        CStrUtility::SetAnsiCharset(saved);
        ASSERT_EQ(code, 200);
        ASSERT_TRUE(readable);
        EXPECT_EQ(parsed.result, 0);
        if (c.message != nullptr) {
            EXPECT_EQ(parsed.message, c.message);
        } else {
            EXPECT_EQ(parsed.message.find('\xFF'), std::string::npos);
            EXPECT_EQ(parsed.message.rfind("a", 0), 0u);
        }
    }
}

TEST_F(Transport, Consecutive_calls_of_one_instance_all_arrive) {
    CHttpManageVX manager(log, {}, http);
    std::string reply;
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(manager.PostForm(reply, Url("/version"), {{"type", "5"}, {"versionType", "4"}}),
                  200);
        ASSERT_EQ(manager.PostForm(reply, Url("/version", true), {}), 200);
    }
    // Five turns with one plain and one HTTPS post make 10. The change of scheme between calls
    // means the manager cannot simply go on with the connection it used last.
    EXPECT_EQ(sim->Requests("version").size(), 10u);
}

// Every reconnect costs a TCP (and TLS) handshake per few blocks: one client, one connection.
TEST_F(Transport, One_instance_keeps_its_connection_over_many_requests) {
    CHttpManageVX manager(log, {}, http);
    std::string reply;
    // Counted as a difference, so connections accepted earlier do not matter. A manager that
    // connected anew for each post would give 20.
    const auto before = sim->AcceptedConnections();
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(manager.PostForm(reply, Url("/version"), {{"type", "5"}}), 200);
    }
    EXPECT_EQ(sim->AcceptedConnections() - before, 1u);
}

}  // namespace
}  // namespace tavrinel
