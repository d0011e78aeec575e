/*
 * Checks the text and byte forms exchanged with the cloud service, without opening a connection. A
 * request takes its timestamp from a RequestSequence when it is built, fills a field map and is
 * encoded from that; a reply object parses JSON text into its fields, and success rules then judge
 * those fields together with the transport result. Where a test gives the sequence a fixed clock,
 * the order in which it builds the requests decides the last three digits of their timestamps.
 */
#include "tavrinel/cloud/CloudProtocol.h"

#include <gtest/gtest.h>

#include <set>

#include "halvane/StrUtility.h"
#include "support/Md5Hex.h"
#include "tavrinel/cloud/VersionCheck.h"

namespace tavrinel {
namespace {

// OpenSSL's MD5, so the digest rule is checked against another implementation.
using testing::Md5Hex;

std::string Encoded(const CHttpRequestData& request) {
    FormFieldMap fields;
    request.FillFields(fields);
    return CHttpManageVX::EncodeForm(fields);
}

// Keeps the code page of the "ANSI" strings for the test and restores it afterwards.
class AnsiCharset {
public:
    explicit AnsiCharset(const std::string& name) : m_saved(CStrUtility::AnsiCharset()) {
        CStrUtility::SetAnsiCharset(name);
    }
    // The setting is shared by the whole process; restoring it here also covers a test left early
    // by an ASSERT.
    ~AnsiCharset() { CStrUtility::SetAnsiCharset(m_saved); }

private:
    std::string m_saved;
};

TEST(RequestSequence, Eighteenth_request_of_a_second_ends_in_017) {
    RequestSequence sequence([] { return std::string("20160307090502"); });
    std::string timestamp;
    // Counting starts at 0, so the eighteenth number is 17, padded to three digits behind the
    // fourteen digits of the clock.
    for (int i = 0; i < 18; ++i) timestamp = sequence.NextTimestamp();
    EXPECT_EQ(timestamp, "20160307090502017");
}

TEST(RequestSequence, Counts_to_999_then_continues_at_1) {
    RequestSequence sequence([] { return std::string("20160307090502"); });
    for (int expected = 0; expected <= 999; ++expected) ASSERT_EQ(sequence.Next(), expected);
    // After 999 the count goes on at 1, so 0 is not handed out again here. NextTimestamp draws
    // from the same counter as Next, hence 002.
    EXPECT_EQ(sequence.Next(), 1);
    EXPECT_EQ(sequence.NextTimestamp(), "20160307090502002");
}

TEST(RequestSequence, Requests_of_one_second_differ_in_their_last_digits) {
    RequestSequence sequence([] { return std::string("20160307090502"); });
    const CHttpRequestData first(sequence);
    const CHttpRequestData second(sequence);
    EXPECT_EQ(first.timestamp().substr(0, 14), second.timestamp().substr(0, 14));
    EXPECT_NE(first.timestamp(), second.timestamp());
}

TEST(RequestSequence, Is_shared_safely_by_threads) {
    RequestSequence sequence([] { return std::string("20160307090502"); });
    std::vector<std::thread> threads;
    std::vector<std::vector<int>> seen(4);
    // 4 * 200 = 800 stays below the 1000 numbers before the wrap, so a repeated number can only
    // come from a race. Each thread writes to its own list, and the lists are read only after the
    // joins.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&sequence, &seen, t] {
            for (int i = 0; i < 200; ++i) seen[t].push_back(sequence.Next());
        });
    }
    for (auto& thread : threads) thread.join();
    std::set<int> all;
    for (const auto& values : seen) all.insert(values.begin(), values.end());
    EXPECT_EQ(all.size(), 800u);  // no number handed out twice before the wrap
}

TEST(LoginRequest, Sends_the_digest_of_timestamp_and_password_digest_never_the_password) {
    RequestSequence sequence;
    const CLoginRequestData first(sequence, "alice", "secret", 1, 0);
    const CLoginRequestData second(sequence, "alice", "secret", 1, 0);
    FormFieldMap fields;
    first.FillFields(fields);
    // The digest is MD5 over the timestamp followed by the hex MD5 of the password. As the
    // timestamp is part of it, the same password gives another digest in the second request.
    EXPECT_EQ(fields.at("password"), Md5Hex(first.timestamp() + Md5Hex("secret")));
    EXPECT_EQ(fields.at("password").size(), 32u);
    FormFieldMap again;
    second.FillFields(again);
    EXPECT_NE(fields.at("password"), again.at("password"));
    EXPECT_EQ(Encoded(first).find("secret"), std::string::npos);
}

TEST(RequestFields, Each_request_sends_its_fields_in_byte_order) {
    RequestSequence sequence([] { return std::string("20160307090502"); });
    const CHttpRequestData heartbeat(sequence);              // 000
    const CancelFileUploadRequestData cancel(sequence, 12);  // 001
    const FileNameMappingRequestData mapping(sequence, 4294967295u, "IM0001.dcm", "1.2.3",
                                             "1.2.3.4", "1.2.3.4.5");             // 002
    const CLoginRequestData login(sequence, "alice", "secret", 2, 3);             // 003
    const CLoginRequestDataBase check(sequence, "alice", "secret", 1, 0, "tok");  // 004
    const CVersionRequestData version(sequence, "6.0.0");                         // 005

    EXPECT_EQ(Encoded(heartbeat), "timestamp=20160307090502000");
    EXPECT_EQ(Encoded(cancel), "fileId=12&timestamp=20160307090502001");
    EXPECT_EQ(Encoded(mapping),
              "fileId=4294967295&fileName=IM0001%2edcm&seriesUID=1%2e2%2e3%2e4&"
              "sopUID=1%2e2%2e3%2e4%2e5&studyUID=1%2e2%2e3&timestamp=20160307090502002");
    const std::string loginDigest = CLoginRequestData::PasswordDigest(login.timestamp(), "secret");
    EXPECT_EQ(Encoded(login),
              "operatorType=3&password=" + loginDigest +
                  "&timestamp=20160307090502003&userName=alice&userType=2&version=1");
    const std::string checkDigest = CLoginRequestData::PasswordDigest(check.timestamp(), "secret");
    EXPECT_EQ(Encoded(check), "operatorType=0&password=" + checkDigest +
                                  "&timestamp=20160307090502004&token=tok&userName=alice&"
                                  "userType=1&version=1");
    // This request sends no timestamp, although it is built from the sequence too.
    EXPECT_EQ(Encoded(version), "type=5&version=6%2e0%2e0&versionType=4");
}

TEST(RequestFields, Values_go_out_as_percent_encoded_utf8) {
    {
        AnsiCharset utf8("UTF-8");
        // The six UTF-8 bytes of the two characters, the blank and the dot become lower-case %xx;
        // & and = inside a value are encoded too, or they would split the fields. The map sorts a
        // before fileName.
        FormFieldMap fields{{"fileName", "影像 1.dcm"}, {"a", "x&y=z"}};
        EXPECT_EQ(CHttpManageVX::EncodeForm(fields),
                  "a=x%26y%3dz&fileName=%e5%bd%b1%e5%83%8f%201%2edcm");
    }
    {
        AnsiCharset gbk("GBK");
        // The value is converted from the set code page before encoding: D6 D0 is one character in
        // GBK, which is e4 b8 ad in UTF-8.
        FormFieldMap fields{{"userName", "\xD6\xD0"}};  // 中 in GBK
        EXPECT_EQ(CHttpManageVX::EncodeForm(fields), "userName=%e4%b8%ad");
    }
    EXPECT_EQ(CHttpManageVX::EncodeForm({}), "");
}

TEST(FileBlockHeader, Carries_id_count_and_index_big_endian) {
    const std::string header = FileBlockHeader(12, 7, 3);
    // Four id bytes, highest first, then one byte for the count and one for the index. The
    // explicit length 6 is needed, as a plain literal would end at its first zero byte.
    EXPECT_EQ(header, std::string("\x00\x00\x00\x0C\x07\x03", 6));
    EXPECT_EQ(FileBlockHeader(0xA1B2C3D4u, 250, 249), std::string("\xA1\xB2\xC3\xD4\xFA\xF9", 6));
    EXPECT_EQ(FileBlockHeader(1, 300, 256).substr(4), std::string("\x2C\x00", 2));
}

struct ReplyCase {
    const char* text;
    bool readable;
    int result;
    const char* message;
};

// A missing or null field keeps its default, result 1 and an empty message. Text after the first
// object is ignored, but text other than white space before it is refused. message takes numbers
// and booleans as text, while result must be a whole number that fits an int: 1.5, "1" and
// 4294967296 (2^32) make the entire reply unreadable.
TEST(ParseReply, Reads_result_and_message_and_refuses_what_is_not_an_object_of_right_types) {
    const ReplyCase cases[] = {
        {"{}", true, 1, ""},
        {"{\"result\":1,\"message\":\"ok\",\"timestamp\":\"20160307090502017\"}", true, 1, "ok"},
        {"{\"result\":0,\"message\":\"file exists\"}", true, 0, "file exists"},
        {"{\"result\":null,\"message\":null}", true, 1, ""},
        {"{\"result\":7}", true, 7, ""},
        {"{\"timestamp\":20160307090502017}", true, 1, ""},
        {" {\"result\":1}\n", true, 1, ""},
        {"", false, 1, ""},
        {"{", false, 1, ""},
        {"{\"result\":1} trailing", true, 1, ""},
        {"{\"result\":0,\"message\":\"a\"}{\"result\":1}", true, 0, "a"},
        {"trailing {\"result\":1}", false, 1, ""},
        {"{\"message\":5}", true, 1, "5"},
        {"{\"message\":-2.5}", true, 1, "-2.5"},
        {"{\"message\":true}", true, 1, "true"},
        {"{\"message\":false}", true, 1, "false"},
        {"[1,2]", false, 1, ""},
        {"\"text\"", false, 1, ""},
        {"null", false, 1, ""},
        {"{\"result\":\"1\"}", false, 1, ""},
        {"{\"result\":1.5}", false, 1, ""},
        {"{\"result\":4294967296}", false, 1, ""},
        {"{\"result\":[1]}", false, 1, ""},
        {"{\"message\":{\"a\":1}}", false, 1, ""},
        {"{\"timestamp\":[\"x\"]}", false, 1, ""},
        {"{\"result\":0,\"message\":\"\xff\xfe bad bytes\"}", true, 0, "\xff\xfe bad bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        CHttpResponseData reply;
        EXPECT_EQ(reply.ParseReply(c.text), c.readable);
        if (c.readable) {
            EXPECT_EQ(reply.result, c.result);
            EXPECT_EQ(reply.message, c.message);
        }
    }
}

// A parser that recursed once per bracket could run out of stack on 100000 of them, so the depth
// has to end as an ordinary parse failure. The second text is balanced, so there the depth alone
// makes it fail.
TEST(ParseReply, Survives_deep_nesting) {
    CHttpResponseData reply;
    EXPECT_FALSE(reply.ParseReply(std::string(100000, '[')));
    EXPECT_FALSE(
        reply.ParseReply("{\"a\":" + std::string(100000, '[') + std::string(100000, ']') + "}"));
}

TEST(ParseReply, Login_reply_takes_url_and_token_only_on_result_1) {
    CLoginResponseData ok;
    ASSERT_TRUE(ok.ParseReply("{\"result\":1,\"url\":\"http://h/api/\",\"token\":\"t1\"}"));
    EXPECT_EQ(ok.url, "http://h/api/");
    EXPECT_EQ(ok.token, "t1");

    // Url and token stay empty although the reply carries them, because the result is not 1.
    CLoginResponseData refused;
    ASSERT_TRUE(
        refused.ParseReply("{\"result\":0,\"message\":\"no\",\"url\":\"u\",\"token\":\"t\"}"));
    EXPECT_EQ(refused.url, "");
    EXPECT_EQ(refused.token, "");

    // A number is taken over as text; an object as url or an array as token makes the whole reply
    // unreadable.
    CLoginResponseData numberToken;
    ASSERT_TRUE(numberToken.ParseReply("{\"result\":1,\"url\":\"u\",\"token\":123456}"));
    EXPECT_EQ(numberToken.token, "123456");
    CLoginResponseData objectUrl;
    EXPECT_FALSE(objectUrl.ParseReply("{\"result\":1,\"url\":{},\"token\":\"t\"}"));
    CLoginResponseData arrayToken;
    EXPECT_FALSE(arrayToken.ParseReply("{\"result\":1,\"url\":\"u\",\"token\":[\"t\"]}"));
}

TEST(ParseReply, Upload_reply_reads_the_block_id) {
    UploadFileResponseData reply;
    ASSERT_TRUE(reply.ParseReply("{\"result\":1,\"blockid\":\"3\"}"));
    EXPECT_EQ(reply.blockId, "3");
    UploadFileResponseData wrong;
    EXPECT_FALSE(wrong.ParseReply("{\"result\":1,\"blockid\":{}}"));
}

TEST(ParseResultReply, Version_reply_fields_only_with_result_0000) {
    const std::string info =
        "\"versionInfo\":{\"version\":\"6.0.0.1\",\"versionDesc\":\"fixes\",\"url\":\"http://"
        "d/p.tar.gz\",\"terminalType\":\"5\",\"versionType\":\"4\",\"updateFlag\":1}";
    CVersionResponseData full;
    ASSERT_TRUE(full.ParseResultReply("{\"result\":\"0000\",\"msg\":\"ok\"," + info + "}"));
    EXPECT_EQ(full.resultText, "0000");
    EXPECT_EQ(full.message, "ok");
    EXPECT_EQ(full.version, "6.0.0.1");
    EXPECT_EQ(full.description, "fixes");
    EXPECT_EQ(full.url, "http://d/p.tar.gz");
    EXPECT_EQ(full.terminalType, "5");
    EXPECT_EQ(full.versionType, "4");
    EXPECT_EQ(full.updateFlag, 1);

    CVersionResponseData other;
    // Still readable, but the version fields are left empty unless the result is the text "0000".
    ASSERT_TRUE(other.ParseResultReply("{\"result\":\"0001\"," + info + "}"));
    EXPECT_EQ(other.version, "");

    CVersionResponseData noInfo;
    ASSERT_TRUE(noInfo.ParseResultReply("{\"result\":\"0000\"}"));
    EXPECT_EQ(noInfo.version, "");
    EXPECT_EQ(noInfo.url, "");

    CVersionResponseData textFlag;
    // A flag sent as text leaves updateFlag at 0 without refusing the reply or losing the version.
    ASSERT_TRUE(textFlag.ParseResultReply(
        "{\"result\":\"0000\",\"versionInfo\":{\"version\":\"7\",\"updateFlag\":\"1\"}}"));
    EXPECT_EQ(textFlag.updateFlag, 0);
    EXPECT_EQ(textFlag.version, "7");

    CVersionResponseData numberFields;
    // The number 0 becomes the text "0", which is not "0000", so the version is not taken.
    ASSERT_TRUE(numberFields.ParseResultReply("{\"result\":0,\"versionInfo\":{\"version\":7}}"));
    EXPECT_EQ(numberFields.resultText, "0");
    EXPECT_EQ(numberFields.version, "");
    CVersionResponseData numberVersion;
    ASSERT_TRUE(numberVersion.ParseResultReply(
        "{\"result\":\"0000\",\"versionInfo\":{\"version\":7,\"versionType\":4}}"));
    EXPECT_EQ(numberVersion.version, "7");
    EXPECT_EQ(numberVersion.versionType, "4");
    CVersionResponseData arrayInfo;
    EXPECT_FALSE(arrayInfo.ParseResultReply("{\"result\":\"0000\",\"versionInfo\":[1]}"));
}

TEST(Judgement, Success_rules_of_the_exchanges) {
    CLoginResponseData login;
    login.url = "http://h/";
    login.token = "t";
    // Each refusal below changes one thing in this accepted login: the status, the second flag,
    // the token, the url or the result. All five have to be right.
    EXPECT_TRUE(IsLoginSuccess({200, true, false}, login));
    EXPECT_FALSE(IsLoginSuccess({500, true, false}, login));
    EXPECT_FALSE(IsLoginSuccess({200, false, false}, login));
    CLoginResponseData noToken = login;
    noToken.token.clear();
    EXPECT_FALSE(IsLoginSuccess({200, true, false}, noToken));
    CLoginResponseData noUrl = login;
    noUrl.url.clear();
    EXPECT_FALSE(IsLoginSuccess({200, true, false}, noUrl));
    CLoginResponseData refused = login;
    refused.result = 0;
    EXPECT_FALSE(IsLoginSuccess({200, true, false}, refused));

    CHttpResponseData plain;  // no "result" in the reply counts as 1
    EXPECT_TRUE(IsResultSuccess({200, true, false}, plain));
    EXPECT_FALSE(IsResultSuccess({-4, false, false}, plain));
    plain.result = 0;
    EXPECT_FALSE(IsResultSuccess({200, true, false}, plain));

    CVersionResponseData version;
    version.resultText = "0000";
    EXPECT_TRUE(IsVersionSuccess({200, true, false}, version));
    version.resultText = "0001";
    EXPECT_FALSE(IsVersionSuccess({200, true, false}, version));
}

TEST(FileServerBase, Drops_one_trailing_slash) {
    EXPECT_EQ(FileServerBaseFromUrl("http://h:8080/api/"), "http://h:8080/api");
    // Only one slash goes, so a doubled one leaves the other in place.
    EXPECT_EQ(FileServerBaseFromUrl("http://h:8080/api//"), "http://h:8080/api/");
    EXPECT_EQ(FileServerBaseFromUrl("http://h:8080/api"), "http://h:8080/api");
    EXPECT_EQ(FileServerBaseFromUrl(""), "");
}

struct VersionTextCase {
    const char* text;
    int major, minor, build, revision;
};

// Each part gives the number at its start and 0 if there is none: 2b is 2, x and an empty part are
// 0. Missing parts are 0, a fifth is ignored, signs and a leading blank are accepted, and a number
// too large for int stops at 2147483647.
TEST(ParseVersionText, Reads_four_leading_numbers) {
    const VersionTextCase cases[] = {
        {"6.0.0.1", 6, 0, 0, 1},
        {"6.1", 6, 1, 0, 0},
        {"", 0, 0, 0, 0},
        {"7.2.3.4.5", 7, 2, 3, 4},
        {"6.x.2b.3", 6, 0, 2, 3},
        {"v6.1", 0, 1, 0, 0},
        {"6..1", 6, 0, 1, 0},
        {" 6.-1.+2.0", 6, -1, 2, 0},
        {"99999999999.1", 2147483647, 1, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const ProgramVersion v = ParseVersionText(c.text);
        EXPECT_EQ(v.major, c.major);
        EXPECT_EQ(v.minor, c.minor);
        EXPECT_EQ(v.build, c.build);
        EXPECT_EQ(v.revision, c.revision);
    }
}

struct NewerCase {
    const char* running;
    const char* offered;
    bool newer;
};

TEST(IsNewerVersion, Compares_part_by_part) {
    const NewerCase cases[] = {
        {"6.0.0.0", "6.0.0.1", true},  {"6.0.0.0", "6.0.0.0", false}, {"6.2.0.0", "7.0.0.0", false},
        {"6.5.0.0", "7.0.0.0", false}, {"6.0.0.0", "6.1", true},      {"6.1.0.0", "6.1", false},
        {"6.0.3.0", "7.1.3.0", true},  {"6.0.0.1", "6.0.1.0", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.running) + " vs " + c.offered);
        EXPECT_EQ(IsNewerVersion(ParseVersionText(c.offered), ParseVersionText(c.running)),
                  c.newer);
    }
    // The text for the check leaves out the revision, here 9.
    EXPECT_EQ(VersionCheckText({6, 2, 17, 9}), "6.2.17");
}

}  // namespace
}  // namespace tavrinel
