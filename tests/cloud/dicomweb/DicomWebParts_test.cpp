/*
 * Checks, with no server, the pieces a DICOMweb upload is built from: the multipart request body,
 * the parser of the store reply and a few small text helpers. The body tests write files into a
 * temporary folder, open them and pull the body through Read until it ends or refuses, then
 * compare the bytes or ask the body why it stopped. The bodies get raw FILE pointers from FilePtr
 * owners, so the owners must stay in scope while a body is read. The reply and helper tests
 * compare fixed inputs with expected results.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

#include "support/TempDir.h"
#include "tavrinel/cloud/dicomweb/DicomWebAccess.h"
#include "tavrinel/cloud/dicomweb/MultipartDicomBody.h"
#include "tavrinel/cloud/dicomweb/QidoClient.h"
#include "tavrinel/cloud/dicomweb/StowResponse.h"

namespace tavrinel::testing {
namespace {

struct ClosedFile {
    void operator()(std::FILE* file) const {
        if (file != nullptr) std::fclose(file);
    }
};
using FilePtr = std::unique_ptr<std::FILE, ClosedFile>;

class MultipartBodyTest : public ::testing::Test {
protected:
    FilePtr Write(const std::string& name, const std::string& bytes) {
        const std::string path = dir.dir() + name;
        // The stream is a temporary, closed at the end of this statement, so the bytes are written
        // out before fopen opens the file. Binary mode keeps CR, LF and zero bytes as given.
        std::ofstream(path, std::ios::binary) << bytes;
        return FilePtr(std::fopen(path.c_str(), "rb"));
    }

    // The whole body, read `step` bytes at a time as the transport would; false when a read
    // ended the transfer.
    static bool ReadAll(MultipartDicomBody& body, std::size_t step, std::string& out) {
        out.clear();
        std::string buffer(step, '\0');
        for (;;) {
            std::size_t produced = 0;
            if (!body.Read(buffer.data(), step, produced)) return false;
            // A successful read of zero bytes is the end of the body; after a false return `out`
            // still holds what came before it.
            if (produced == 0) return true;
            out.append(buffer.data(), produced);
        }
    }

    TempDir dir;
};

TEST_F(MultipartBodyTest, PartsCarryTheFilesUnchangedWhateverTheReadSize) {
    // The explicit count of 11 keeps the zero after DICM, where a plain C string would stop, and
    // takes in the literal's closing zero too.
    const std::string first = std::string("DICM\0\r\n--x", 11) + std::string(3000, 'a');
    const std::string second = "second file";
    FilePtr a = Write("a.dcm", first);
    FilePtr b = Write("b.dcm", second);
    const std::string expected = "--B0\r\nContent-Type: application/dicom\r\n\r\n" + first +
                                 "\r\n--B0\r\nContent-Type: application/dicom\r\n\r\n" + second +
                                 "\r\n--B0--\r\n";
    // The whole body is 3116 bytes, so a step of 1 puts a seam between any two bytes, while 4096
    // and 65536 have room for all of it in one read.
    for (std::size_t step : {1u, 7u, 64u, 4096u, 65536u}) {
        SCOPED_TRACE(step);
        // Each pass reuses the same open files, which the pass before has read through, so a new
        // body must itself start from their first byte.
        MultipartDicomBody body({{a.get(), first.size()}, {b.get(), second.size()}}, "B0");
        EXPECT_EQ(body.Length(), expected.size());
        std::string sent;
        ASSERT_TRUE(ReadAll(body, step, sent));
        EXPECT_EQ(sent, expected);
        // Sent again after a rewind, byte for byte.
        ASSERT_TRUE(body.Rewind());
        std::string again;
        ASSERT_TRUE(ReadAll(body, step, again));
        EXPECT_EQ(again, expected);
    }
    MultipartDicomBody body({{a.get(), first.size()}}, "B0");
    EXPECT_EQ(body.ContentType(), "multipart/related; type=\"application/dicom\"; boundary=B0");
}

TEST_F(MultipartBodyTest, ABoundaryInsideAFileEndsTheTransferWhereverItSits) {
    const std::string boundary = "tavrinel-boundary";
    const std::string delimiter = "--" + boundary;
    struct Case {
        const char* name;
        std::size_t at;  // where the delimiter starts in a 10000-byte file
        bool collides;
    };
    // The delimiter is 19 bytes long. It starts at offset 0, at 4091 (5 bytes before offset 4096,
    // 14 after) or at 9981, filling the file's last bytes. No line break precedes it, so the bare
    // delimiter already counts as a collision.
    const Case cases[] = {
        {"at the start", 0, true},
        {"across a read seam", 4096 - 5, true},
        {"at the very end", 10000 - delimiter.size(), true},
        {"only a part of it", 10000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes(10000, 'z');
        // With `at` 10000 the sum is 10019, past the 10000 bytes, so that case takes the else
        // branch and its file ends in "--ta".
        if (c.at + delimiter.size() <= bytes.size()) {
            bytes.replace(c.at, delimiter.size(), delimiter);
        } else {
            bytes.replace(bytes.size() - 4, 4, delimiter.substr(0, 4));  // no whole delimiter
        }
        FilePtr file = Write("c.dcm", bytes);
        MultipartDicomBody body({{file.get(), bytes.size()}}, boundary);
        std::string sent;
        EXPECT_EQ(ReadAll(body, 4096, sent), !c.collides);
        EXPECT_EQ(body.BoundaryCollision(), c.collides);
    }
    // Fresh boundaries are long and differ.
    EXPECT_GE(MultipartDicomBody::NewBoundary().size(), 40u);
    EXPECT_NE(MultipartDicomBody::NewBoundary(), MultipartDicomBody::NewBoundary());
}

TEST_F(MultipartBodyTest, AFileShorterThanMeasuredEndsTheTransfer) {
    FilePtr file = Write("short.dcm", "12345");
    // The body is told 50 bytes but the file holds 5, so the announced length cannot be met; this
    // must show as a read failure, not as a collision.
    MultipartDicomBody body({{file.get(), 50}}, "B1");
    std::string sent;
    EXPECT_FALSE(ReadAll(body, 1024, sent));
    EXPECT_TRUE(body.ReadFailed());
    EXPECT_FALSE(body.BoundaryCollision());
}

TEST(StowResponseTest, ReadsStoredAndRefusedInstancesOrRefusesWhatIsNotDicomJson) {
    const std::string item1 = R"({"00081150":{"vr":"UI","Value":["1.2.840.10008.5.1.4.1.1.7"]},)"
                              R"("00081155":{"vr":"UI","Value":["1.2.3.1"]}})";
    const std::string failed2 = R"({"00081155":{"vr":"UI","Value":["1.2.3.2"]},)"
                                R"("00081197":{"vr":"US","Value":[42752]}})";
    const std::string failedNoUid = R"({"00081197":{"vr":"US","Value":[49152]}})";
    struct Case {
        const char* name;
        std::string body;
        bool readable;
        std::set<std::string> referenced;
        // Keyed by SOP Instance UID; the reason 42752 in the JSON is the 0xA700 expected here.
        std::map<std::string, int> failed;
        // An item with a reason but no UID has no key for `failed`, so it is counted here.
        int failedWithoutUid;
    };
    // Among the odd values, 7 is no object and the other item's UID element has no Value; both are
    // passed over and the reply stays readable. A bare string is valid JSON and is still refused.
    const Case cases[] = {
        {"stored", R"({"00081199":{"vr":"SQ","Value":[)" + item1 + "]}}", true, {"1.2.3.1"}, {}, 0},
        {"partial",
         R"({"00081198":{"vr":"SQ","Value":[)" + failed2 + "," + failedNoUid +
             R"(]},"00081199":{"vr":"SQ","Value":[)" + item1 + "]}}",
         true,
         {"1.2.3.1"},
         {{"1.2.3.2", 0xA700}},
         1},
        {"inside an array",
         "[{\"00081199\":{\"vr\":\"SQ\",\"Value\":[" + item1 + "]}}]",
         true,
         {"1.2.3.1"},
         {},
         0},
        {"empty sequences", R"({"00081198":{"vr":"SQ"},"00081199":{"vr":"SQ"}})", true, {}, {}, 0},
        {"odd values are skipped",
         R"({"00081199":{"vr":"SQ","Value":[7,{"00081155":{}}]}})",
         true,
         {},
         {},
         0},
        {"html", "<html><body>Login</body></html>", false, {}, {}, 0},
        {"garbage json", "{\"00081199\":", false, {}, {}, 0},
        {"a string", "\"ok\"", false, {}, {}, 0},
        {"empty", "", false, {}, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StowResponse response;
        EXPECT_EQ(response.Parse(c.body), c.readable);
        EXPECT_EQ(response.referenced, c.referenced);
        EXPECT_EQ(response.failed, c.failed);
        EXPECT_EQ(response.failedWithoutUid, c.failedWithoutUid);
    }
}

TEST(DicomWebAccessTest, Base64AndFailureReasonsAndPlainUids) {
    EXPECT_EQ(Base64(""), "");
    // One, two and three input bytes give two, one and no padding characters.
    EXPECT_EQ(Base64("f"), "Zg==");
    EXPECT_EQ(Base64("fo"), "Zm8=");
    EXPECT_EQ(Base64("foo"), "Zm9v");
    // Bytes above 0x7F must be taken as unsigned; these 12 bytes give 16 characters without
    // padding.
    EXPECT_EQ(Base64("tavrinel:s\xC3\xA9"), "dGF2cmluZWw6c8Op");
    EXPECT_EQ(FailureReasonText(0xA700), "FailureReason 0xA700 (out of resources)");
    EXPECT_EQ(FailureReasonText(0xC000), "FailureReason 0xC000 (cannot understand)");
    EXPECT_TRUE(IsPlainUid("1.2.840.113619.2.55"));
    // A slash or a question mark would change the meaning of a URL the UID is put into; the empty
    // string, a space and letters are refused too.
    for (const char* bad : {"", "1.2/../x", "1.2?limit=1", "1.2 3", "a.b"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(IsPlainUid(bad));
    }
}

}  // namespace
}  // namespace tavrinel::testing
