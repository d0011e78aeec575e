/*
 * Sends bodies through CHttpManageVX to the fixture's emulated server with an UploadRateLimit in
 * the options, and checks that the cap sets the pace without altering what arrives. The options
 * hold the limit by shared pointer, so managers built from the same options draw on one cap, and a
 * rate set later reaches a manager that already exists. Tests with a FakeClock read the wait off
 * that clock; the other two run without one, stopping a wait halfway and timing eight threads.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "CloudTestSupport.h"
#include "support/FakeClock.h"
#include "tavrinel/cloud/HttpManageVX.h"
#include "tavrinel/cloud/UploadRateLimit.h"

namespace tavrinel {
namespace {

using testing::CloudFixtureBase;
using testing::FakeClock;

// The sequence repeats every 256 bytes and the seed sets where it starts: seed 7 gives 7, 138, 13.
// Bodies with different small seeds thus differ from their first byte on, which the checks of the
// first 64 bytes rely on.
std::string Pattern(std::size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((i * 131 + seed) & 0xff);
    }
    return bytes;
}

class UploadRateCap : public ::testing::Test, public CloudFixtureBase {};

// The fake clock's waits take no real time, so how far it moved tells how many bytes the cap
// let through.
TEST_F(UploadRateCap, Every_kind_of_body_arrives_unchanged_and_waits_for_the_cap) {
    FakeClock clock;
    const std::uint64_t rate = 200000;
    HttpOptions capped = http;
    capped.rateLimit = std::make_shared<UploadRateLimit>(clock);
    capped.rateLimit->SetRate(rate);
    const std::uint64_t burst = capped.rateLimit->burst();
    CHttpManageVX manager(log, {}, capped);
    std::string reply;

    const std::uint64_t start = clock.NowMs();
    const std::string block = Pattern(1 << 20, 7);
    manager.PostBinary(reply, FileBase() + "/fileUpload", block.data(), block.size());
    // A small file's block goes out straight from memory only while there is no cap.
    const std::string small = Pattern(60 * 1024 + 6, 5);
    manager.PostBinary(reply, FileBase() + "/fileUpload", small.data(), small.size());
    const FormFieldMap fields{{"type", "5"}, {"version", "6.0.0"}, {"long", Pattern(300000, 1)}};
    manager.PostForm(reply, Url("/version"), fields);
    HttpExchange exchange;
    exchange.method = HttpExchange::Method::Post;
    exchange.url = FileBase() + "/fileUpload";
    exchange.contentType = "application/octet-stream";
    const std::string streamed = Pattern(500000, 3);
    MemoryBody body(streamed.data(), streamed.size());
    exchange.body = &body;
    HttpReply answer;
    manager.Send(exchange, answer);

    const auto uploads = sim->Requests("fileUpload");
    ASSERT_EQ(uploads.size(), 3u);
    EXPECT_EQ(uploads[0].bodySize, block.size());
    // The emulator's record of an upload holds its first 64 bytes, so content is checked on those
    // and length on bodySize. The form's body is compared in full.
    EXPECT_EQ(uploads[0].body, block.substr(0, 64));
    EXPECT_EQ(uploads[0].contentType, "application/octet-stream");
    EXPECT_EQ(uploads[1].bodySize, small.size());
    EXPECT_EQ(uploads[1].body, small.substr(0, 64));
    EXPECT_EQ(uploads[2].bodySize, streamed.size());
    EXPECT_EQ(uploads[2].body, streamed.substr(0, 64));
    const auto forms = sim->Requests("version");
    ASSERT_EQ(forms.size(), 1u);
    const std::string formBody = CHttpManageVX::EncodeForm(fields);
    EXPECT_EQ(forms[0].body, formBody);
    EXPECT_EQ(forms[0].contentType, "application/x-www-form-urlencoded");

    // The form counts with its encoded size, since that is what goes over the wire, not with the
    // length of its raw fields.
    const std::uint64_t sent = block.size() + small.size() + formBody.size() + streamed.size();
    const std::uint64_t waitedMs = clock.NowMs() - start;
    // The bucket starts full, so the first burst bytes cost no time and the rest must wait. Before
    // that discount the 1 MiB block alone takes 1048576 * 1000 / 200000 = 5242 ms.
    EXPECT_GE(waitedMs, (sent - burst) * 1000 / rate);
    EXPECT_LE(waitedMs, sent * 1000 / rate + 500);
}

TEST_F(UploadRateCap, A_stop_during_the_wait_for_the_cap_ends_the_request_with_minus_6) {
    HttpOptions capped = http;
    capped.rateLimit = std::make_shared<UploadRateLimit>();
    capped.rateLimit->SetRate(1000);
    CHttpManageVX manager(log, {}, capped);
    std::atomic<int> asked{0};
    // Answers true four times and false on the fifth. At 1000 bytes per second the 1 MiB block
    // would need about 17 minutes, so the stop has to take effect inside the wait.
    manager.SetKeepGoing([&] { return ++asked < 5; });
    const std::string block = Pattern(1 << 20, 9);
    std::string reply;
    EXPECT_EQ(manager.PostBinary(reply, FileBase() + "/fileUpload", block.data(), block.size()),
              -6);
    EXPECT_TRUE(sim->Requests("fileUpload").empty());
}

// Without a cap nothing waits, whichever way a body goes out; a cap that starts between two
// blocks holds from the next one.
TEST_F(UploadRateCap, No_cap_waits_for_nothing_and_a_cap_begun_between_blocks_holds_for_the_next) {
    FakeClock clock;
    HttpOptions shared = http;
    shared.rateLimit = std::make_shared<UploadRateLimit>(clock);
    CHttpManageVX manager(log, {}, shared);
    std::string reply;
    const std::uint64_t start = clock.NowMs();
    const std::string small = Pattern(60 * 1024 + 6, 11);
    const std::string large = Pattern(1 << 20, 13);
    for (const std::string* body : {&small, &large}) {
        EXPECT_EQ(manager.PostBinary(reply, FileBase() + "/fileUpload", body->data(), body->size()),
                  200);
    }
    EXPECT_EQ(clock.NowMs(), start);

    const std::uint64_t rate = 20000;
    shared.rateLimit->SetRate(rate);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(manager.PostBinary(reply, FileBase() + "/fileUpload", small.data(), small.size()),
                  200);
    }
    // The uncapped sends left the clock at start, so it still marks the beginning of the capped
    // part. The three small bodies are 184338 bytes, and what exceeds the burst must be waited
    // for.
    EXPECT_GE(clock.NowMs() - start, (3 * small.size() - shared.rateLimit->burst()) * 1000 / rate);

    const auto uploads = sim->Requests("fileUpload");
    ASSERT_EQ(uploads.size(), 5u);
    EXPECT_EQ(uploads[0].bodySize, small.size());
    EXPECT_EQ(uploads[0].body, small.substr(0, 64));
    EXPECT_EQ(uploads[1].bodySize, large.size());
    EXPECT_EQ(uploads[4].bodySize, small.size());
}

// Several workers share one cap: their sum, not each of them, keeps to it.
TEST_F(UploadRateCap, Eight_senders_together_keep_to_the_cap_over_loopback) {
    const std::uint64_t kbit = 13000;  // 8 MiB take about 5 s
    const std::uint64_t rate = kbit * 1000 / 8;
    auto limit = std::make_shared<UploadRateLimit>();
    limit->SetRate(rate);
    HttpOptions capped = http;
    capped.rateLimit = limit;
    const std::string block = Pattern(1 << 20, 5);

    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> senders;
    std::atomic<int> delivered{0};
    for (int i = 0; i < 8; ++i) {
        senders.emplace_back([&] {
            CHttpManageVX manager(log, {}, capped);
            std::string reply;
            if (manager.PostBinary(reply, FileBase() + "/fileUpload", block.data(), block.size()) >
                0) {
                ++delivered;
            }
        });
    }
    // Joined before the clock is read and before the assertions: a failed ASSERT returns at once,
    // and destroying a thread that is still joinable ends the program.
    for (std::thread& sender : senders) sender.join();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    ASSERT_EQ(delivered.load(), 8);
    std::uint64_t received = 0;
    for (const auto& request : sim->Requests("fileUpload")) received += request.bodySize;
    ASSERT_EQ(received, 8u * block.size());
    const double achieved = static_cast<double>(received) / seconds;
    // Five percent of 1625000 bytes per second allows 1543750 to 1706250. Eight separate caps
    // would come out far above that.
    EXPECT_NEAR(achieved, static_cast<double>(rate), 0.05 * static_cast<double>(rate))
        << "achieved " << achieved * 8 / 1000 << " kbit/s over " << seconds << " s";
}

}  // namespace
}  // namespace tavrinel
