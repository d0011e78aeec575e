// The emulator's DICOMweb archive: what the STOW-RS target's tests rely on, above all the faults
// a real archive shows and Orthanc cannot be made to show.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <json/json.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <set>

#include "CloudSim.h"
#include "MultipartRelated.h"
#include "support/ChildProcess.h"
#include "support/DicomFixture.h"
#include "support/FileBytes.h"
#include "support/Md5Hex.h"
#include "support/TempDir.h"

namespace tavrinel {
namespace {

using testing::TempDir;

// The boundary here must equal the default boundary of Multipart, because Stow sends this header
// unless a test passes another. It is quoted, so tests that use it also exercise the quoted form
// of the parameter.
const char* const kStowType = "multipart/related; type=\"application/dicom\"; boundary=\"b-42\"";
// DICOM failure reasons as the store reply carries them in 0008,1197. JSON holds them as decimal
// numbers, so 0xA700 arrives as 42752 and is compared as an int.
constexpr int kOutOfResources = 0xA700;
constexpr int kCannotUnderstand = 0xC000;
constexpr int kStudyMismatch = 0xA900;

// One part as the body carries it: its content type and bytes.
struct Part {
    // Written into the part's header as it stands, so a test can label DICOM bytes as something
    // else.
    std::string type;
    std::string bytes;
};

// Builds the body by hand so that its exact bytes are known. The CRLF after each part's bytes
// belongs to the next delimiter and not to the data. With the default boundary the last line is
// "--b-42--" and CRLF, 10 bytes; an empty list gives just that line. Nothing checks whether the
// boundary also occurs inside a part.
std::string Multipart(const std::vector<Part>& parts, const std::string& boundary = "b-42") {
    std::string body;
    for (const auto& part : parts) {
        body +=
            "--" + boundary + "\r\nContent-Type: " + part.type + "\r\n\r\n" + part.bytes + "\r\n";
    }
    return body + "--" + boundary + "--\r\n";
}

// Gives a null value for text that is not JSON, such as an empty body. The helpers below read a
// null reply as one without sequences, so callers can compare against empty lists without testing
// for a parse error first.
Json::Value ParseJson(const std::string& text) {
    Json::Value value;
    Json::CharReaderBuilder builder;
    std::string errors;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    if (!reader->parse(text.data(), text.data() + text.size(), &value, &errors)) {
        return Json::Value();
    }
    return value;
}

// The first value of a DICOM JSON attribute, as text ("" when absent).
std::string FirstValue(const Json::Value& object, const char* tag) {
    // Indexing a const value with a missing key yields null instead of adding the key, and null
    // can be indexed again, so an absent tag falls through to the array check. The object itself
    // must be a JSON object or null.
    const Json::Value& values = object[tag]["Value"];
    if (!values.isArray() || values.empty()) return {};
    // A value that is not a string comes back as styled JSON text, which ends in a newline; the
    // tags compared in these tests are UIDs and URLs, which are strings.
    return values[0].isString() ? values[0].asString() : values[0].toStyledString();
}

// SOP Instance UIDs of a reply's sequence, in order.
std::vector<std::string> SopsIn(const Json::Value& reply, const char* sequence) {
    // An absent sequence gives an empty list. An item without a SOP Instance UID still adds an
    // entry, "", so the size of the list is the number of items.
    std::vector<std::string> sops;
    for (const auto& item : reply[sequence]["Value"]) sops.push_back(FirstValue(item, "00081155"));
    return sops;
}

// Reads the failed sequence 0008,1198 in reply order. A reply without it gives an empty list, and
// an item without a reason counts as 0, which matches none of the codes above.
std::vector<int> FailureReasons(const Json::Value& reply) {
    std::vector<int> reasons;
    for (const auto& item : reply["00081198"]["Value"]) {
        reasons.push_back(item["00081197"]["Value"][0].asInt());
    }
    return reasons;
}

TEST(DicomWebEmulatorParsing, Content_types_give_their_type_and_parameters) {
    struct Case {
        const char* header;
        bool ok;
        const char* mediaType;
        const char* type;
        const char* boundary;
    };
    // The accepted headers show that the media type and parameter names come back in lower case,
    // spaces after semicolons are optional, a backslash in a quoted value escapes the next
    // character, and a trailing semicolon is harmless. The refused ones are an unclosed quote,
    // text straight after a closing quote, a type without a slash, and an empty header.
    const Case cases[] = {
        {"multipart/related; type=\"application/dicom\"; boundary=\"a b\"", true,
         "multipart/related", "application/dicom", "a b"},
        {"Multipart/Related;Boundary=x-1;TYPE=application/dicom", true, "multipart/related",
         "application/dicom", "x-1"},
        {"multipart/related; boundary=\"q\\\"d\";", true, "multipart/related", "", "q\"d"},
        {"multipart/related; boundary=\"open", false, "", "", ""},
        {"multipart/related; boundary=\"x\"y", false, "", "", ""},
        {"multipart; boundary=x", false, "", "", ""},
        {"", false, "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        std::string mediaType;
        std::map<std::string, std::string> parameters;
        ASSERT_EQ(cloudsim::ParseContentType(c.header, mediaType, parameters), c.ok);
        // The outputs of a refused header are left unchecked, so the parser promises nothing about
        // them.
        if (!c.ok) continue;
        EXPECT_EQ(mediaType, c.mediaType);
        // Indexing the map adds an empty string for a missing name, which is how the case without
        // a type parameter matches "".
        EXPECT_EQ(parameters["type"], c.type);
        EXPECT_EQ(parameters["boundary"], c.boundary);
    }
}

TEST(DicomWebEmulatorParsing, Multipart_bodies_split_only_at_delimiter_lines) {
    struct Case {
        const char* name;
        std::string body;
        bool ok;
        std::vector<std::pair<std::string, std::string>> parts;  // content type, bytes
    };
    // A delimiter counts when it starts the body or follows a full CRLF, and when nothing but
    // padding, or the closing dashes, comes after it on its line. In "delimiter inside the data"
    // the first "--b" follows an x and the second a bare line feed, so both stay in the part. The
    // lone carriage return before the final CRLF is data too. Text before the first delimiter and
    // after the closing one is ignored.
    const Case cases[] = {
        {"two parts",
         "--b\r\nContent-Type: x/y\r\n\r\nAB\r\n--b\r\n\r\nCD\r\n--b--",
         true,
         {{"x/y", "AB"}, {"", "CD"}}},
        {"preamble and padding",
         "junk\r\n--b  \r\ncontent-type:  x/z \r\n\r\nA\r\n--b--\r\nend",
         true,
         {{"x/z", "A"}}},
        {"delimiter inside the data",
         "--b\r\n\r\nx--b\n--b\r\r\n--b--",
         true,
         {{"", "x--b\n--b\r"}}},
        {"empty part", "--b\r\n\r\n\r\n--b--", true, {{"", ""}}},
        {"no closing delimiter", "--b\r\n\r\nAB\r\n--b", false, {}},
        {"no header end", "--b\r\nContent-Type: x/y\r\nAB", false, {}},
        {"no delimiter", "AB", false, {}},
        {"text after the delimiter", "--bx\r\n\r\nAB\r\n--b--", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<cloudsim::BodyPart> parts;
        ASSERT_EQ(cloudsim::SplitMultipart(c.body, "b", parts), c.ok);
        if (!c.ok) continue;
        // The splitter returns positions in the body and no copies, so the bytes are cut out here
        // to compare them. In "two parts" the first part starts at offset 26: 5 bytes of delimiter
        // line, 19 of header line and 2 of blank line, followed by the 2 bytes "AB".
        std::vector<std::pair<std::string, std::string>> found;
        for (const auto& part : parts) {
            found.emplace_back(part.contentType, c.body.substr(part.offset, part.length));
        }
        EXPECT_EQ(found, c.parts);
    }
    std::vector<cloudsim::BodyPart> parts;
    // With an empty boundary the delimiter would be a bare "--", and this body would split by it;
    // the splitter must refuse the boundary itself.
    EXPECT_FALSE(cloudsim::SplitMultipart("--\r\n\r\n\r\n----", "", parts));
    // Multipart boundaries may have at most 70 characters, so 71 is the shortest length that is
    // too long. The body is otherwise well formed.
    const std::string longBoundary(71, 'b');
    EXPECT_FALSE(cloudsim::SplitMultipart(
        "--" + longBoundary + "\r\n\r\n\r\n--" + longBoundary + "--", longBoundary, parts));
}

// Runs a real emulator on a local port for each test, with its data in a temporary folder. A test
// usually builds a body with Instances and Multipart, sends it with Stow, and then compares the
// HTTP reply with what the emulator reports about its own archive.
class DicomWebEmulator : public ::testing::Test {
protected:
    // Called by each test itself and not from SetUp, so that a test can change the options before
    // the server starts. Until it has run, sim and client are null.
    void Start(const std::function<void(cloudsim::Options&)>& adjust = {}) {
        cloudsim::Options options;
        options.dataDir = dir.dir() + "cloud";
        options.controlEndpoint = true;
        // The emulator calls this from its server threads while the test may be reading the log,
        // hence the lock here and in Logged.
        options.log = [this](const std::string& line) {
            std::lock_guard<std::mutex> hold(logLock);
            log.push_back(line);
        };
        if (adjust) adjust(options);
        sim = std::make_unique<cloudsim::CloudSim>(options);
        std::string error;
        ASSERT_TRUE(sim->Start(error)) << error;
        // The port is known once the emulator has started, so the client can't be made earlier.
        client = std::make_unique<httplib::Client>("127.0.0.1", sim->port());
        // Bounds the wait for a reply: a server that never answers gives an empty result after 30
        // seconds instead of hanging the test.
        client->set_read_timeout(30, 0);
    }

    // A real DICOM file of the study; instance n of series "<study>.1". Returns its bytes.
    std::string Instance(const std::string& study, int n, std::uint32_t pixelBytes = 1024) {
        // Input files go under "in" and the archive under "cloud", so a listing of the archive's
        // folder never shows the files the test itself wrote.
        const auto path = dir.path() / "in" / (study + "_" + std::to_string(n) + ".dcm");
        testing::WriteStudyInstance(path.string(), study, n, pixelBytes);
        return testing::ReadFile(path);
    }
    static std::string Sop(const std::string& study, int n) {
        return study + ".1." + std::to_string(n);
    }
    // Instance numbers start at 1, so the part at index i holds instance i + 1.
    std::vector<Part> Instances(const std::string& study, int count,
                                std::uint32_t pixelBytes = 1024) {
        std::vector<Part> parts;
        for (int n = 1; n <= count; ++n) {
            parts.push_back({"application/dicom", Instance(study, n, pixelBytes)});
        }
        return parts;
    }

    // The result converts to false when no HTTP response came at all, so tests assert on it before
    // they read the status. An error status such as 409 still counts as a response.
    httplib::Result Stow(const std::string& body, const std::string& type = kStowType,
                         const std::string& path = "/dicom-web/studies",
                         const httplib::Headers& headers = {}) {
        return client->Post(path.c_str(), headers, body, type.c_str());
    }

    // SOP Instance UIDs the archive holds for the study, sorted.
    std::vector<std::string> StoredSops(const std::string& study) const {
        // Sorted as text, so tests need not care about the archive's order. Numbers above 9 would
        // sort as text as well, with .10 ahead of .2.
        std::vector<std::string> sops;
        for (const auto& instance : sim->DicomWebInstances()) {
            if (instance.study == study) sops.push_back(instance.sop);
        }
        std::sort(sops.begin(), sops.end());
        return sops;
    }

    // Searches every line logged since Start, in any position within the line.
    bool Logged(const std::string& text) {
        std::lock_guard<std::mutex> hold(logLock);
        return std::any_of(log.begin(), log.end(),
                           [&](const std::string& line) { return line.find(text) != line.npos; });
    }

    // Members are destroyed in reverse order: being first, the folder outlives the emulator that
    // writes into it.
    TempDir dir;
    // Declared before the emulator, so they outlive its server threads' last log line.
    std::mutex logLock;
    // Guarded by logLock.
    std::vector<std::string> log;
    // Declared ahead of the client, so the client and its connection go first when a test ends.
    std::unique_ptr<cloudsim::CloudSim> sim;
    std::unique_ptr<httplib::Client> client;
};

TEST_F(DicomWebEmulator, Two_instances_are_stored_byte_identical_and_a_resend_is_stored_again) {
    Start();
    const std::string study = "1.2.826.0.1.3680043.10.543.7";
    const auto parts = Instances(study, 2, 64 * 1024);
    // The boundary quoted the first time, bare the second, as clients send either.
    const std::string quoted = Multipart(parts);
    const std::string bare = Multipart(parts, "plain.boundary");
    const std::string types[] = {
        kStowType,
        "Multipart/Related; boundary=plain.boundary; type=application/dicom",
    };
    // Both rounds carry the same instances and differ in the framing alone. The archive must still
    // hold two instances after the second, each with its count of receipts equal to the round
    // number.
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        const auto res = Stow(round == 1 ? quoted : bare, types[round - 1]);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200);
        EXPECT_EQ(res->get_header_value("Content-Type"), "application/dicom+json");
        const Json::Value reply = ParseJson(res->body);
        EXPECT_EQ(SopsIn(reply, "00081199"),
                  (std::vector<std::string>{Sop(study, 1), Sop(study, 2)}));
        // The failed sequence must be absent altogether when nothing failed, not present and
        // empty.
        EXPECT_FALSE(reply.isMember("00081198"));
        EXPECT_EQ(FirstValue(reply["00081199"]["Value"][0], "00081150"),
                  UID_SecondaryCaptureImageStorage);
        // Item 1 is the second instance. The URL is searched for its path because the part before
        // it contains a port that changes from run to run.
        const std::string url = FirstValue(reply["00081199"]["Value"][1], "00081190");
        EXPECT_NE(url.find("/dicom-web/studies/" + study + "/series/" + study + ".1/instances/" +
                           Sop(study, 2)),
                  std::string::npos)
            << url;
        EXPECT_NE(FirstValue(reply, "00081190").find("/dicom-web/studies/" + study),
                  std::string::npos);

        const auto stored = sim->DicomWebInstances();
        ASSERT_EQ(stored.size(), 2u);
        // The archive lists instances in the order they were sent, so index i lines up with the
        // part at i. Size, MD5 and file content are each compared with the bytes sent, which also
        // proves that the reported hash belongs to the stored file.
        for (std::size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(stored[i].sop, Sop(study, static_cast<int>(i) + 1));
            EXPECT_EQ(stored[i].study, study);
            EXPECT_EQ(stored[i].series, study + ".1");
            EXPECT_EQ(stored[i].sopClass, UID_SecondaryCaptureImageStorage);
            EXPECT_EQ(stored[i].size, parts[i].bytes.size());
            EXPECT_EQ(stored[i].md5, testing::Md5Hex(parts[i].bytes));
            EXPECT_EQ(testing::ReadFile(stored[i].path), parts[i].bytes);
            EXPECT_EQ(stored[i].timesReceived, round);
        }
    }
    // The request record keeps both uploads in order, so entry 0 is the quoted round.
    const auto requests = sim->Requests("stow");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/dicom-web/studies");
    EXPECT_EQ(requests[0].contentType, kStowType);
    EXPECT_EQ(requests[0].bodySize, quoted.size());
    EXPECT_EQ(requests[0].partCount, 2u);
    EXPECT_FALSE(requests[0].authorization);
    EXPECT_FALSE(requests[0].expect);
    // Four parts have arrived by now, but the status counts distinct instances.
    EXPECT_NE(sim->StatusJson().find("\"dicomWebInstances\":2"), std::string::npos);
}

// libcurl, as the agent's transport, announcing its body and waiting for "100 Continue".
TEST_F(DicomWebEmulator, A_client_that_expects_100_continue_is_served) {
    Start();
    const std::string study = "1.2.3.95";
    const std::string body = Multipart(Instances(study, 2, 256 * 1024));
    // Frees the handle on every way out, including an assertion that returns early.
    const std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(),
                                                                   &curl_easy_cleanup);
    ASSERT_TRUE(curl);
    curl_slist* list = nullptr;
    for (const std::string& header :
         {std::string("Content-Type: ") + kStowType, std::string("Expect: 100-continue"),
          std::string("Accept: application/dicom+json")}) {
        // Appending returns the head of the list, which must be kept each time. The finished list
        // is then handed to an owner that frees it.
        list = curl_slist_append(list, header.c_str());
    }
    const std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(list,
                                                                              &curl_slist_free_all);
    const std::string url = sim->BaseUrl(false) + "/dicom-web/studies";
    std::string reply;
    // Typed as a function pointer because curl_easy_setopt is variadic and would not convert a
    // lambda object. The callback must return the full byte count; libcurl takes a smaller number
    // as an error and ends the transfer.
    const curl_write_callback write = [](char* data, std::size_t size, std::size_t count,
                                         void* into) {
        static_cast<std::string*>(into)->append(data, size * count);
        return size * count;
    };
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    // Keeps a proxy set in the environment from taking a request meant for the local emulator.
    curl_easy_setopt(curl.get(), CURLOPT_NOPROXY, "*");
    // libcurl keeps a pointer to this list and does not copy it, so it has to live until the
    // transfer is done.
    curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
    // Makes the request a POST. The bytes are not copied either, so the body must stay unchanged
    // during the transfer.
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, body.data());
    // Without an explicit size libcurl would measure the body as a C string and stop at the first
    // zero byte, which DICOM data contains. This option reads a curl_off_t, hence the cast.
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, write);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &reply);
    // CURLE_OK says that the exchange completed and nothing about the HTTP status, which is read
    // separately below into the long that libcurl requires.
    ASSERT_EQ(curl_easy_perform(curl.get()), CURLE_OK);
    long status = 0;
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(SopsIn(ParseJson(reply), "00081199"),
              (std::vector<std::string>{Sop(study, 1), Sop(study, 2)}));
    const auto requests = sim->Requests("stow");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0].expect);
    EXPECT_EQ(requests[0].accept, "application/dicom+json");
    EXPECT_EQ(requests[0].bodySize, body.size());
    EXPECT_EQ(StoredSops(study).size(), 2u);
}

TEST_F(DicomWebEmulator, Credentials_are_asked_for_and_checked) {
    // A password login and a token are set up together, and either one alone opens the archive.
    // The password contains a colon on purpose: the login must be split at its first colon.
    Start([](cloudsim::Options& options) {
        options.dicomWebUser = "archive";
        options.dicomWebPassword = "s3cret:pw";
        options.dicomWebToken = "tok-123";
    });
    const std::string body = Multipart(Instances("1.2.3.40", 1));
    struct Case {
        const char* name;
        const char* authorization;  // nullptr: no header
        int status;
    };
    // A wrong user, password or token, a token sent under the wrong scheme and a scheme without a
    // value are all answered like a missing header, with 401. The scheme name is matched without
    // regard to case.
    const Case cases[] = {
        {"none", nullptr, 401},
        {"wrong password", "Basic YXJjaGl2ZTp3cm9uZw==", 401},          // archive:wrong
        {"wrong user", "Basic b3RoZXI6czNjcmV0OnB3", 401},              // other:s3cret:pw
        {"right password", "Basic YXJjaGl2ZTpzM2NyZXQ6cHc=", 200},      // archive:s3cret:pw
        {"scheme in any case", "basic YXJjaGl2ZTpzM2NyZXQ6cHc=", 200},  //
        {"right token", "Bearer tok-123", 200},
        {"wrong token", "Bearer tok-124", 401},
        {"token as basic", "Basic tok-123", 401},
        {"scheme alone", "Bearer", 401},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        httplib::Headers headers;
        if (c.authorization) headers.emplace("Authorization", c.authorization);
        const auto res = Stow(body, kStowType, "/dicom-web/studies", headers);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status);
        if (c.status == 401) {
            EXPECT_TRUE(res->has_header("WWW-Authenticate"));
        }
        // The query side must ask for the same credentials as the store side.
        const auto query = client->Get("/dicom-web/studies", headers);
        ASSERT_TRUE(query);
        EXPECT_EQ(query->status, c.status);
        // The record tells whether a header was sent, not whether it was accepted, so it is true
        // for wrong credentials too.
        EXPECT_EQ(sim->Requests("stow").back().authorization, c.authorization != nullptr);
    }
    // Three of the nine cases are accepted, and each sends the same instance. A count of 3
    // therefore shows that refused uploads did not reach the archive.
    EXPECT_EQ(sim->DicomWebInstances().at(0).timesReceived, 3);
    EXPECT_FALSE(Logged("tok-123"));
    // The encoded login is searched for without its padding, so a log line that trims the padding
    // would be caught as well.
    EXPECT_FALSE(Logged("YXJjaGl2ZTpzM2NyZXQ6cHc"));
}

// The faults a real archive shows, each against three instances of a study of its own.
TEST_F(DicomWebEmulator, Faults_show_what_a_real_archive_can_answer) {
    Start();
    // What the archive keeps and what its reply claims are given separately, because a fault can
    // make the two disagree with what the client sent.
    struct Case {
        const char* name;
        cloudsim::Fault fault;
        int status;
        std::vector<int> stored;      // instance numbers kept by the archive
        std::vector<int> referenced;  // instance numbers listed as stored
        std::vector<int> failed;      // instance numbers listed as failed (0xA700)
        // The reply also names an instance that was not in the request.
        bool unsentListed;
        const char* logNote;
    };
    // Takes a function that sets the fields of one case and limits the fault to a single request,
    // so the resend further down meets a healthy archive.
    const auto fault = [](auto set) {
        cloudsim::Fault f;
        f.uses = 1;
        set(f);
        return f;
    };
    // Faulty parts are taken from the end: of three, failParts 1 fails instance 3 and failParts 2
    // fails 2 and 3. A partial failure gives 202 and a total one 409. dropParts is the quiet
    // variant: instance 3 is neither stored nor reported, yet the status is 200. The slow reader
    // takes 4 MiB per second and changes nothing in the result.
    const Case cases[] = {
        {"dropParts",
         fault([](auto& f) { f.dropParts = 1; }),
         200,
         {1, 2},
         {1, 2},
         {},
         false,
         "dropped=1"},
        {"failParts",
         fault([](auto& f) { f.failParts = 1; }),
         202,
         {1, 2},
         {1, 2},
         {3},
         false,
         "fault=failParts"},
        {"failParts with 400",
         fault([](auto& f) {
             f.failParts = 2;
             // Replaces the usual 202 of a partial failure; instance 1 is still stored and listed.
             f.partialStatus = 400;
         }),
         400,
         {1},
         {1},
         {2, 3},
         false,
         "fault=failParts"},
        {"all failed",
         fault([](auto& f) { f.failParts = 3; }),
         409,
         {},
         {},
         {1, 2, 3},
         false,
         "failed=3"},
        {"listUnsent",
         fault([](auto& f) { f.listUnsent = true; }),
         200,
         {1, 2, 3},
         {1, 2, 3},
         {},
         true,
         "fault=listUnsent"},
        {"slow reader",
         fault([](auto& f) { f.readBytesPerSecond = 4u << 20; }),
         200,
         {1, 2, 3},
         {1, 2, 3},
         {},
         false,
         "fault=slowRead"},
        {"status 503",
         fault([](auto& f) { f.httpStatus = 503; }),
         503,
         {},
         {},
         {},
         false,
         "fault=status"},
        {"html body",
         fault([](auto& f) {
             // The status stays 200, so a client that looks at the status alone would take this
             // for success although nothing is stored.
             f.replaceBody = true;
             f.body = "<html><body>Bad gateway</body></html>";
         }),
         200,
         {},
         {},
         {},
         false,
         "fault=body"},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A study of its own for each case, from 1.2.3.50.1 on, keeps instances stored by earlier
        // cases out of the comparison.
        const std::string study = "1.2.3.50." + std::to_string(++number);
        sim->SetFault("stow", c.fault);
        const auto res = Stow(Multipart(Instances(study, 3)));
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status);
        const auto sops = [&study](const std::vector<int>& numbers) {
            std::vector<std::string> list;
            for (const int n : numbers) list.push_back(Sop(study, n));
            return list;
        };
        EXPECT_EQ(StoredSops(study), sops(c.stored));
        EXPECT_TRUE(Logged(c.logNote));
        // The replaced body is not DICOM JSON, so it is compared as text and the rest of the case
        // is skipped, the resend included.
        if (c.fault.replaceBody) {
            EXPECT_EQ(res->body, c.fault.body);
            continue;
        }
        const Json::Value reply = ParseJson(res->body);
        auto referenced = sops(c.referenced);
        // The unsent instance comes after the ones that were really stored.
        if (c.unsentListed) referenced.push_back(cloudsim::kUnsentSopUid);
        EXPECT_EQ(SopsIn(reply, "00081199"), referenced);
        EXPECT_EQ(SopsIn(reply, "00081198"), sops(c.failed));
        // One code for each failed instance; with none failed this is an empty list, which is also
        // what a reply without the sequence gives.
        EXPECT_EQ(FailureReasons(reply), std::vector<int>(c.failed.size(), kOutOfResources));
        // The fault is used up: the same body is stored whole next time.
        const auto again = Stow(Multipart(Instances(study, 3)));
        ASSERT_TRUE(again);
        EXPECT_EQ(again->status, 200);
        EXPECT_EQ(StoredSops(study), sops({1, 2, 3}));
    }
}

TEST_F(DicomWebEmulator, A_reset_in_the_middle_of_the_body_stores_nothing) {
    Start();
    // Three instances of 512 KiB make a body of over 1.5 MiB, large enough for the connection to
    // break while part of it is still to come.
    const std::string body = Multipart(Instances("1.2.3.60", 3, 512 * 1024));
    cloudsim::Fault reset;
    reset.resetRequest = true;
    reset.uses = 1;
    sim->SetFault("stow", reset);
    const auto res = Stow(body);
    // A reset must look like a broken connection, not like an HTTP error.
    EXPECT_FALSE(res) << "a reply came: " << res->status;
    EXPECT_TRUE(sim->DicomWebInstances().empty());
    const auto requests = sim->Requests("stow");
    ASSERT_EQ(requests.size(), 1u);
    // Some of the body arrived, but not the whole. The part count stays 0, since an incomplete
    // body is not split into parts.
    EXPECT_GT(requests[0].bodySize, 0u);
    EXPECT_LT(requests[0].bodySize, body.size());
    EXPECT_EQ(requests[0].partCount, 0u);

    // The fault was limited to one request, so the same client can send the same body again and
    // have it stored.
    const auto again = Stow(body);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 200);
    EXPECT_EQ(StoredSops("1.2.3.60").size(), 3u);
}

// A hung archive holds the upload without a byte of reply, then drops it; nothing is stored.
TEST_F(DicomWebEmulator, A_silent_archive_holds_a_store_then_drops_it) {
    Start();
    const std::string body = Multipart(Instances("1.2.3.65", 2));
    sim->SetSilent(true);
    // The post blocks until the archive lets go, so it runs on a thread with a client of its own.
    // The async policy is needed: a deferred task would not start until get, and the wait below
    // would then never see a request.
    auto held = std::async(std::launch::async, [&] {
        httplib::Client own("127.0.0.1", sim->port());
        own.set_read_timeout(30, 0);
        const auto res = own.Post("/dicom-web/studies", body, kStowType);
        // -1 stands for no HTTP reply at all.
        return res ? res->status : -1;
    });
    // Waits until the emulator has recorded the request. Checking sooner could find the upload
    // pending merely because it had not arrived yet.
    ASSERT_TRUE(
        testing::WaitFor([&] { return !sim->Requests("stow").empty(); }, std::chrono::seconds(10)));
    // A zero wait is a plain look at the state: timeout means that the upload is still unanswered.
    EXPECT_EQ(held.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    // Ending the silence drops the held connection instead of answering it. It has to come before
    // get, which blocks until the upload ends.
    sim->SetSilent(false);
    EXPECT_EQ(held.get(), -1);
    EXPECT_TRUE(sim->DicomWebInstances().empty());
    EXPECT_TRUE(Logged("fault=silent"));
}

// Bodies an archive cannot take as a whole, and parts it cannot take one by one.
TEST_F(DicomWebEmulator, Bodies_and_parts_that_are_not_stored_instances_are_refused) {
    Start();
    const std::string study = "1.2.3.70";
    const Part dicom{"application/dicom", Instance(study, 1)};
    const Part text{"application/dicom", "this is not a DICOM file at all"};
    // A readable DICOM file under another label, so its refusal rests on the part's content type
    // and not on its bytes.
    const Part wrongType{"text/plain", Instance(study, 2)};
    struct Case {
        const char* name;
        std::string type;
        std::string body;
        std::string path;
        int status;
        std::vector<int> reasons;  // of the failed parts, in order
        std::size_t referenced;
    };
    const std::string stow = "/dicom-web/studies";
    // The same instance twice; the cases that use it are refused as a whole, so the repetition
    // does not matter.
    const std::string twoParts = Multipart({dicom, dicom});
    // A media type other than multipart/related with DICOM parts gives 415, and a body that can't
    // be split, or has no parts, gives 400. Once it is split, each part is judged alone: one good
    // and one bad give 202 in either order, none good gives 409. "No closing delimiter" cuts 8 of
    // the last line's 10 bytes, so the body ends in a bare "--".
    const Case cases[] = {
        {"not multipart", "application/dicom", dicom.bytes, stow, 415, {}, 0},
        {"other part type",
         "multipart/related; type=\"application/dicom+xml\"; boundary=b-42",
         twoParts,
         stow,
         415,
         {},
         0},
        {"form data", "multipart/form-data; boundary=b-42", twoParts, stow, 415, {}, 0},
        {"no boundary",
         "multipart/related; type=\"application/dicom\"",
         twoParts,
         stow,
         400,
         {},
         0},
        {"no closing delimiter",
         kStowType,
         twoParts.substr(0, twoParts.size() - 8),
         stow,
         400,
         {},
         0},
        {"other boundary", kStowType, Multipart({dicom}, "elsewhere"), stow, 400, {}, 0},
        {"no parts", kStowType, "--b-42--\r\n", stow, 400, {}, 0},
        {"a part that is not DICOM",
         kStowType,
         Multipart({dicom, text}),
         stow,
         202,
         {kCannotUnderstand},
         1},
        {"a part of another type",
         kStowType,
         Multipart({wrongType, dicom}),
         stow,
         202,
         {kCannotUnderstand},
         1},
        {"nothing DICOM",
         kStowType,
         Multipart({text, text}),
         stow,
         409,
         {kCannotUnderstand, kCannotUnderstand},
         0},
        {"another study",
         kStowType,
         Multipart({dicom}),
         stow + "/1.2.3.71",
         409,
         {kStudyMismatch},
         0},
        {"its own study", kStowType, Multipart({dicom}), stow + "/" + study, 200, {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto res = Stow(c.body, c.type, c.path);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status);
        const Json::Value reply = ParseJson(res->body);
        // Replies to bodies refused as a whole list no parts, so both sequences must read as empty
        // for them.
        EXPECT_EQ(FailureReasons(reply), c.reasons);
        EXPECT_EQ(SopsIn(reply, "00081199").size(), c.referenced);
        for (const auto& item : reply["00081198"]["Value"]) {
            const std::string sop = FirstValue(item, "00081155");
            // An unreadable part has no SOP Instance UID to give; a readable one names its own.
            EXPECT_EQ(sop, c.reasons[0] == kStudyMismatch ? Sop(study, 1) : "");
        }
    }
    // Several cases store instance 1 again and one offers instance 2 under the wrong type, yet a
    // single instance remains.
    EXPECT_EQ(StoredSops(study), std::vector<std::string>{Sop(study, 1)});
    // Nothing but stored instances is left behind in the archive's folder.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path() / "cloud/dicomweb")) {
        EXPECT_EQ(entry.path().filename().string(), Sop(study, 1) + ".dcm");
    }
}

TEST_F(DicomWebEmulator, Qido_lists_studies_and_instances_page_by_page) {
    Start();
    const std::string a = "1.2.3.80";
    const std::string b = "1.2.3.81";
    // Two studies of different size, stored in the order in which the lists below expect them.
    for (const auto& [study, count] : {std::pair{a, 3}, std::pair{b, 2}}) {
        const auto stored = Stow(Multipart(Instances(study, count)));
        ASSERT_TRUE(stored);
        ASSERT_EQ(stored->status, 200);
    }
    struct Case {
        std::string query;
        int status;
        std::vector<std::string> uids;  // 0020000D of studies, 00080018 of instances
    };
    // Offset is applied before limit: limit 2 with offset 1 on three instances gives the second
    // and third. An offset equal to the number of studies gives an empty list with 200, not an
    // error. A limit that is not a number and a negative offset give 400.
    const Case cases[] = {
        {"/dicom-web/studies", 200, {a, b}},
        {"/dicom-web/studies?limit=1", 200, {a}},
        {"/dicom-web/studies?limit=1&offset=1", 200, {b}},
        {"/dicom-web/studies?offset=2", 200, {}},
        {"/dicom-web/studies?StudyInstanceUID=" + b, 200, {b}},
        {"/dicom-web/studies?StudyInstanceUID=1.2.3.99", 200, {}},
        {"/dicom-web/studies?limit=ten", 400, {}},
        {"/dicom-web/studies/" + a + "/instances", 200, {Sop(a, 1), Sop(a, 2), Sop(a, 3)}},
        {"/dicom-web/studies/" + a + "/instances?limit=2&offset=1", 200, {Sop(a, 2), Sop(a, 3)}},
        {"/dicom-web/studies/" + b + "/instances?offset=-1", 400, {}},
        // Real archives differ here (404, 204); the emulator answers an empty list.
        {"/dicom-web/studies/1.2.3.99/instances", 200, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        const auto res = client->Get(c.query.c_str());
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status);
        if (c.status != 200) continue;
        EXPECT_EQ(res->get_header_value("Content-Type"), "application/dicom+json");
        const Json::Value list = ParseJson(res->body);
        ASSERT_TRUE(list.isArray());
        // The path decides what the items are, and so which tag holds the UID to compare.
        const bool instances = c.query.find("/instances") != std::string::npos;
        std::vector<std::string> uids;
        for (const auto& item : list) {
            uids.push_back(FirstValue(item, instances ? "00080018" : "0020000D"));
            if (instances) {
                EXPECT_EQ(FirstValue(item, "00080016"), UID_SecondaryCaptureImageStorage);
                // An instance UID starts with its study UID, so cutting 1.2.3.80.1.2 to 8
                // characters gives 1.2.3.80. The length of a serves for both studies because their
                // UIDs are equally long.
                EXPECT_EQ(FirstValue(item, "0020000D"), uids.back().substr(0, a.size()));
                EXPECT_EQ(FirstValue(item, "0020000E"), uids.back().substr(0, a.size()) + ".1");
            }
        }
        EXPECT_EQ(uids, c.uids);
    }
    // An archive without QIDO, then one that answers garbage.
    struct FaultCase {
        cloudsim::Fault fault;
        int status;
        std::string body;
    };
    cloudsim::Fault missing;
    missing.httpStatus = 501;
    missing.uses = 1;
    cloudsim::Fault garbage;
    garbage.replaceBody = true;
    // JSON cut off in the middle, sent with status 200; the client must receive it byte for byte.
    garbage.body = "[{\"0020000D\":";
    garbage.uses = 1;
    for (const FaultCase& c :
         {FaultCase{missing, 501, ""}, FaultCase{garbage, 200, garbage.body}}) {
        SCOPED_TRACE(c.status);
        // Queries have a fault slot named apart from the one for stores.
        sim->SetFault("qido", c.fault);
        const auto res = client->Get("/dicom-web/studies");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status);
        EXPECT_EQ(res->body, c.body);
    }
}

TEST_F(DicomWebEmulator, Faults_are_set_through_the_control_endpoint) {
    Start();
    const auto control =
        client->Post("/control", "endpoint=stow&failParts=1&partialStatus=400&listUnsent=1&uses=1",
                     "application/x-www-form-urlencoded");
    ASSERT_TRUE(control);
    ASSERT_EQ(control->status, 200);
    const std::string study = "1.2.3.90";
    const auto res = Stow(Multipart(Instances(study, 2)));
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400);
    const Json::Value reply = ParseJson(res->body);
    EXPECT_EQ(SopsIn(reply, "00081199"),
              (std::vector<std::string>{Sop(study, 1), cloudsim::kUnsentSopUid}));
    EXPECT_EQ(FailureReasons(reply), std::vector<int>{kOutOfResources});
    // The uses value sent through the form expires like one set in code, so this upload is stored
    // normally.
    const auto again = Stow(Multipart(Instances(study, 2)));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 200);
    const auto unknown =
        client->Post("/control", "endpoint=wado&status=503", "application/x-www-form-urlencoded");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, 400);
}

// The program takes its credentials from files, asks clients for them and never shows them.
TEST(DicomWebEmulatorProgram, Credentials_from_files_are_asked_for) {
    TempDir dir;
    const auto passwordFile = dir.path() / "password";
    const auto tokenFile = dir.path() / "token";
    // Both files end in a newline, as an editor leaves them. The logins below are sent without it
    // and must still match, so it can't count as part of the secret.
    testing::WriteFile(passwordFile, "pa55-word\n");
    testing::WriteFile(tokenFile, "bearer-tok\n");
    // Set after writing, because the mode leaves the owner no write permission.
    std::filesystem::permissions(passwordFile, std::filesystem::perms::owner_read);
    std::filesystem::permissions(tokenFile, std::filesystem::perms::owner_read);
    testing::ChildProcess program({CLOUDSIM_PATH, "--data", dir.dir() + "cloud", "--dicomweb-user",
                                   "archive", "--dicomweb-password-file", passwordFile.string(),
                                   "--dicomweb-token-file", tokenFile.string()},
                                  {}, "", dir.path() / "out.txt", dir.path() / "err.txt");
    ASSERT_TRUE(program.Started());
    int port = 0;
    // The program prints the port it listens on, so the test polls the output until that line is
    // there.
    ASSERT_TRUE(testing::WaitFor(
        [&] {
            const std::string out = program.Stdout();
            const std::size_t at = out.find("\nport ");
            // The line must be complete: output caught halfway could show the first digits of the
            // port alone, and these would parse as a different number.
            if (at == std::string::npos || out.find('\n', at + 1) == std::string::npos)
                return false;
            // 6 is the length of the searched text, its leading newline included, so the
            // conversion starts at the first digit.
            port = std::atoi(out.c_str() + at + 6);
            return true;
        },
        std::chrono::seconds(20)));
    httplib::Client client("127.0.0.1", port);
    struct Case {
        const char* authorization;
        int status;
    };
    // The last case sends the password as a bearer token: each secret is good for its own scheme
    // alone.
    const Case cases[] = {
        {nullptr, 401},
        {"Basic YXJjaGl2ZTpwYTU1LXdvcmQ=", 200},  // archive:pa55-word
        {"Bearer bearer-tok", 200},
        {"Bearer pa55-word", 401},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.authorization ? c.authorization : "none");
        httplib::Headers headers;
        if (c.authorization) headers.emplace("Authorization", c.authorization);
        const auto res = client.Get("/dicom-web/studies", headers);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status);
    }
    // Stops the program in an orderly way; exit code 0 shows that it handled the signal instead of
    // being killed by it. The output is read after the exit, when nothing more can be added.
    program.Signal(SIGTERM);
    EXPECT_EQ(program.Wait(std::chrono::seconds(20)), 0);
    const std::string output = program.Stdout() + program.Stderr();
    // Proves first that requests are logged at all, since the searches for the secrets would also
    // pass on empty output.
    EXPECT_NE(output.find("/dicom-web/studies 401"), std::string::npos) << output;
    EXPECT_EQ(output.find("pa55-word"), std::string::npos);
    EXPECT_EQ(output.find("bearer-tok"), std::string::npos);
    EXPECT_EQ(output.find("warning"), std::string::npos);  // both files are 0400
}

}  // namespace
}  // namespace tavrinel
