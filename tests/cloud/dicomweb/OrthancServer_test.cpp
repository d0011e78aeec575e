// What the DICOMweb target relies on, asked of the real archive it is tested against: Orthanc
// 1.10 with its DICOMweb plugin 1.7 (Debian 12). The answers recorded here are the archive's own;
// a change of version that changes them fails here first.

#include "support/OrthancServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "support/DicomFixture.h"
#include "support/FileBytes.h"
#include "support/Md5Hex.h"
#include "support/TempDir.h"

namespace tavrinel::testing {
namespace {

// Multipart does not look for this string in the parts, so test data must not contain it.
const std::string kBoundary = "tavrinel-stow-5c1e0d7a";
const std::string kStudy = "1.2.826.0.1.3680043.10.543.90";

// One multipart/related body with each part's bytes unchanged.
std::string Multipart(const std::vector<std::string>& parts) {
    std::string body;
    for (const auto& part : parts) {
        // The empty line ends the part's headers; what follows it is content.
        body += "--" + kBoundary + "\r\nContent-Type: application/dicom\r\n\r\n";
        body += part;
        // This line break belongs to the next delimiter, not to the part, so the stored bytes do
        // not grow by it.
        body += "\r\n";
    }
    return body + "--" + kBoundary + "--\r\n";
}

// The SOP Instance UIDs a sequence of the store reply names (00081199 or 00081198 items).
std::vector<std::string> SopUidsIn(const Json::Value& reply, const char* sequence) {
    std::vector<std::string> uids;
    // `reply` is const, so a missing sequence or Value reads as null and the loop runs zero times
    // instead of adding members. An item without a UID would give an empty string.
    for (const auto& item : reply[sequence]["Value"]) {
        uids.push_back(item["00081155"]["Value"][0].asString());
    }
    return uids;
}

// Starts a fresh archive for each test, so the instance counts begin at zero and no test sees what
// another stored. Stow and Exchange talk to the archive over HTTP as a client would, while the
// helpers of the server object tell what it really holds.
class OrthancServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        // A fatal failure in SetUp keeps the test body from running, so no test goes on without an
        // archive.
        ASSERT_TRUE(m_server.Start(m_dir.path() / "orthanc", error)) << error;
    }

    // Instance n of kStudy as a real file; its bytes.
    std::string Instance(int n) {
        const std::string path = m_dir.dir() + "files/" + std::to_string(n) + ".dcm";
        WriteStudyInstance(path, kStudy, n, 512);
        return ReadFile(path);
    }
    // Has to match the UID that WriteStudyInstance puts into instance n, because the tests look
    // instances up by it.
    static std::string SopUid(int n) { return kStudy + ".1." + std::to_string(n); }

    // Sends the parts in the given order as one request with the registered user's credentials;
    // `chunked` changes how the body is sent, not its bytes.
    HttpReply Stow(const std::vector<std::string>& parts, bool chunked = false) {
        return Exchange(
            {"POST",
             m_server.DicomWebUrl() + "/studies",
             {"Content-Type: multipart/related; type=\"application/dicom\"; boundary=" + kBoundary,
              "Accept: application/dicom+json"},
             Multipart(parts),
             chunked,
             m_server.User(),
             m_server.Password()});
    }

    // Declared before the server, so the folder the archive works in is removed after the server
    // object is gone.
    TempDir m_dir;
    OrthancServer m_server;
};

TEST_F(OrthancServerTest, Answers_only_the_registered_user_and_stops) {
    struct Case {
        const char* name;
        std::string user;
        std::string password;
        long status;
    };
    // A wrong password and an unknown user get the same 401 as no credentials, so the status alone
    // does not tell which of them was wrong.
    const Case cases[] = {
        {"registered user", m_server.User(), m_server.Password(), 200},
        {"wrong password", m_server.User(), "wrong", 401},
        {"unknown user", "someone", m_server.Password(), 401},
        {"no credentials", "", "", 401},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const HttpReply reply = Exchange(
            {"GET", m_server.DicomWebUrl() + "/studies", {}, "", false, c.user, c.password});
        EXPECT_EQ(reply.status, c.status);
    }
    EXPECT_EQ(m_server.InstanceCount(), 0);

    m_server.Stop();
    // A count of -1 means the archive could not be asked, which keeps a stopped server apart from
    // an empty one, whose count is 0.
    EXPECT_EQ(m_server.InstanceCount(), -1);
}

TEST_F(OrthancServerTest, Stow_of_two_instances_in_one_request_stores_their_bytes_unchanged) {
    const std::string first = Instance(1);
    const std::string second = Instance(2);

    const HttpReply reply = Stow({first, second});

    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.contentType, "application/dicom+json");
    const Json::Value json = ParseJson(reply.body);
    // Compared as a list, so the reply must name the instances in the order they were sent.
    EXPECT_EQ(SopUidsIn(json, "00081199"), (std::vector<std::string>{SopUid(1), SopUid(2)}));
    EXPECT_TRUE(SopUidsIn(json, "00081198").empty());
    for (const auto& [n, bytes] : {std::pair{1, first}, std::pair{2, second}}) {
        SCOPED_TRACE(n);
        const auto id = m_server.InstanceIdOf(SopUid(n));
        ASSERT_TRUE(id.has_value());
        EXPECT_EQ(m_server.StoredMd5(*id), Md5Hex(bytes));
    }
    auto listed = m_server.SopUidsOfStudy(kStudy);
    // Sorted because the order in which the archive lists a study is not part of what this test
    // checks.
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<std::string>{SopUid(1), SopUid(2)}));
    EXPECT_EQ(m_server.InstanceCount(), 2);
}

TEST_F(OrthancServerTest, Stow_of_a_stored_instance_answers_200_naming_it_and_keeps_the_first) {
    const std::string original = Instance(1);
    ASSERT_EQ(Stow({original}).status, 200);
    DicomFixture changed;  // the same SOP Instance UID with another patient name
    changed.studyUid = kStudy;
    changed.seriesUid = kStudy + ".1";
    changed.sopUid = SopUid(1);
    changed.patientName = "Roe^Rick";
    const std::string changedPath = m_dir.dir() + "changed.dcm";
    ASSERT_TRUE(changed.Write(changedPath));

    struct Case {
        const char* name;
        std::string bytes;
    };
    // The second case sends different bytes under the same UID, and the checks below are the same
    // for both.
    const Case cases[] = {{"same bytes", original}, {"other bytes", ReadFile(changedPath)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const HttpReply reply = Stow({c.bytes});
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.contentType, "application/dicom+json");
        const Json::Value json = ParseJson(reply.body);
        EXPECT_EQ(SopUidsIn(json, "00081199"), std::vector<std::string>{SopUid(1)});
        // An empty sequence keeps its `vr` and leaves out `Value`, so a reader must not take the
        // presence of 00081198 for a failure.
        EXPECT_TRUE(json["00081198"].isMember("vr"));
        EXPECT_FALSE(json["00081198"].isMember("Value"));
        const auto id = m_server.InstanceIdOf(SopUid(1));
        ASSERT_TRUE(id.has_value());
        // Compared with the original in both cases: a 200 naming the instance does not prove that
        // the bytes just sent are the ones stored.
        EXPECT_EQ(m_server.StoredMd5(*id), Md5Hex(original));
        EXPECT_EQ(m_server.InstanceCount(), 1);
    }
}

TEST_F(OrthancServerTest, Stow_with_a_part_that_is_not_dicom_answers_400_and_keeps_the_good_ones) {
    const std::string garbage(1000, '\x5a');
    const std::string good = Instance(1);
    struct Case {
        const char* name;
        std::vector<std::string> parts;
        std::vector<std::string> referenced;
        int stored;
    };
    // Both cases run against one archive, so their order matters: the count must still be 0 after
    // the first and becomes 1 with the second.
    const Case cases[] = {
        {"garbage alone", {garbage}, {}, 0},
        {"garbage before a good part", {garbage, good}, {SopUid(1)}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const HttpReply reply = Stow(c.parts);
        // The status speaks for the request as a whole; with 400 the good part is stored all the
        // same, so the body has to be read to learn which parts arrived.
        EXPECT_EQ(reply.status, 400);
        EXPECT_EQ(reply.contentType, "");  // the JSON body comes without a Content-Type
        const Json::Value json = ParseJson(reply.body);
        // Looking up a member by name needs an object, so the test stops here if the body was
        // something else.
        ASSERT_TRUE(json.isObject()) << reply.body;
        EXPECT_EQ(SopUidsIn(json, "00081199"), c.referenced);
        // The garbage has no SOP Instance UID to name, so no failed item appears.
        EXPECT_EQ(json["00081198"], ParseJson(R"({"vr": "SQ"})"));
        EXPECT_EQ(m_server.InstanceCount(), c.stored);
    }
    const auto id = m_server.InstanceIdOf(SopUid(1));
    ASSERT_TRUE(id.has_value());
    // Garbage ahead of the good part must not shift or cut the bytes stored for it.
    EXPECT_EQ(m_server.StoredMd5(*id), Md5Hex(good));
}

TEST_F(OrthancServerTest, Stow_accepts_a_chunked_body) {
    const std::string bytes = Instance(1);

    // The last argument sends the body in chunks, without a length announced up front; the result
    // must match that of a plain request.
    const HttpReply reply = Stow({bytes, Instance(2)}, true);

    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(SopUidsIn(ParseJson(reply.body), "00081199"),
              (std::vector<std::string>{SopUid(1), SopUid(2)}));
    const auto id = m_server.InstanceIdOf(SopUid(1));
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ(m_server.StoredMd5(*id), Md5Hex(bytes));
}

TEST_F(OrthancServerTest, Qido_of_an_unknown_study_answers_200_with_an_empty_array) {
    // Storing another study first shows that the empty answer is about the unknown UID and not
    // about an empty archive.
    ASSERT_EQ(Stow({Instance(1)}).status, 200);

    const HttpReply reply = Exchange({"GET",
                                      m_server.DicomWebUrl() + "/studies/1.2.3.4.5.6/instances",
                                      {"Accept: application/dicom+json"},
                                      "",
                                      false,
                                      m_server.User(),
                                      m_server.Password()});

    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.contentType, "application/dicom+json");
    // An empty array is not equal to a JSON null, so an answer without any content would not pass
    // here.
    EXPECT_EQ(ParseJson(reply.body), Json::Value(Json::arrayValue));
    EXPECT_TRUE(m_server.SopUidsOfStudy("1.2.3.4.5.6").empty());
    EXPECT_EQ(m_server.SopUidsOfStudy(kStudy), std::vector<std::string>{SopUid(1)});
}

TEST_F(OrthancServerTest, Qido_of_the_instances_of_a_study_honours_limit_and_offset) {
    ASSERT_EQ(Stow({Instance(1), Instance(2), Instance(3), Instance(4), Instance(5)}).status, 200);
    // Fetches one page and returns its UIDs. Here the SOP Instance UID stands in 00080018, whereas
    // the store reply names it in 00081155.
    auto page = [this](const std::string& query) {
        const HttpReply reply =
            Exchange({"GET",
                      m_server.DicomWebUrl() + "/studies/" + kStudy + "/instances" + query,
                      {"Accept: application/dicom+json"},
                      "",
                      false,
                      m_server.User(),
                      m_server.Password()});
        std::vector<std::string> uids;
        for (const auto& item : ParseJson(reply.body)) {
            uids.push_back(item["00080018"]["Value"][0].asString());
        }
        return uids;
    };

    std::set<std::string> seen;
    // With five instances the pages hold 2, 2 and 1, and an offset of 5 starts behind the last one
    // and gives none rather than an error.
    for (const auto& [query, size] : {std::pair<std::string, std::size_t>{"?limit=2", 2},
                                      {"?limit=2&offset=2", 2},
                                      {"?limit=2&offset=4", 1},
                                      {"?offset=5", 0}}) {
        SCOPED_TRACE(query);
        const auto uids = page(query);
        EXPECT_EQ(uids.size(), size);
        seen.insert(uids.begin(), uids.end());
    }
    // The three pages return 5 UIDs in all, so finding 5 different ones in the set proves that no
    // page repeats or misses an instance.
    EXPECT_EQ(seen, (std::set<std::string>{SopUid(1), SopUid(2), SopUid(3), SopUid(4), SopUid(5)}));
}

}  // namespace
}  // namespace tavrinel::testing
