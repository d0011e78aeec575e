#include "tavrinel/cloud/UploadRateLimit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "support/FakeClock.h"

namespace tavrinel {
namespace {

using testing::FakeClock;

// Grants `chunk` bytes at a time until the fake time reaches `endMs`; the bytes granted.
std::uint64_t GrantUntil(UploadRateLimit& limit, FakeClock& clock, std::uint64_t endMs,
                         std::size_t chunk) {
    std::uint64_t total = 0;
    while (clock.NowMs() < endMs) {
        const std::size_t granted = limit.Grant(chunk);
        EXPECT_GE(granted, 1u);
        EXPECT_LE(granted, chunk);
        total += granted;
    }
    return total;
}

TEST(UploadRateLimit, Grants_follow_the_rate_over_simulated_time) {
    const struct {
        std::uint64_t rate;
        std::size_t chunk;
    } cases[] = {{100000, 8192}, {2500000, 65536}, {1000, 100000}, {40000000, 16384}};
    for (const auto& c : cases) {
        SCOPED_TRACE("rate " + std::to_string(c.rate) + " chunk " + std::to_string(c.chunk));
        FakeClock clock;
        UploadRateLimit limit(clock);
        limit.SetRate(c.rate);
        const std::uint64_t start = clock.NowMs();
        const std::uint64_t total = GrantUntil(limit, clock, start + 10000, c.chunk);
        const std::uint64_t elapsed = clock.NowMs() - start;
        // A full bucket at the start, then the rate; what is left unspent at the end is under
        // one grant or the credit of one wait.
        const std::uint64_t allowed = limit.burst() + c.rate * elapsed / 1000;
        const auto sleeps = clock.sleeps();
        ASSERT_FALSE(sleeps.empty());
        const std::uint32_t longest = *std::max_element(sleeps.begin(), sleeps.end());
        EXPECT_LE(longest, UploadRateLimit::kSliceMs);
        EXPECT_LE(total, allowed);
        EXPECT_GE(total + std::max<std::uint64_t>(c.chunk, c.rate * longest / 1000), allowed);
    }
}

TEST(UploadRateLimit, No_rate_grants_everything_without_waiting) {
    FakeClock clock;
    UploadRateLimit limit(clock);
    EXPECT_EQ(limit.Grant(64u << 20), 64u << 20);
    limit.SetRate(1000);
    limit.SetRate(0);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(limit.Grant(1u << 20), 1u << 20);
    EXPECT_TRUE(clock.sleeps().empty());
    EXPECT_EQ(limit.Grant(0), 0u);
}

TEST(UploadRateLimit, A_change_of_rate_reaches_a_waiting_sender_within_one_slice) {
    const struct {
        const char* name;
        std::uint64_t newRate;
    } cases[] = {{"lifted", 0}, {"raised", 50000000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClock clock;
        UploadRateLimit limit(clock);
        limit.SetRate(1000);  // 64 KiB would take a minute
        ASSERT_EQ(limit.Grant(limit.burst()), limit.burst());
        clock.onSleep([&](std::uint32_t) { limit.SetRate(c.newRate); });
        const std::uint64_t before = clock.NowMs();
        const std::size_t granted = limit.Grant(65536);
        // At the old rate even the smallest grant would have taken half a second.
        EXPECT_LE(clock.NowMs() - before, UploadRateLimit::kSliceMs + 2);
        EXPECT_GE(granted, c.newRate == 0 ? 65536u : 16384u);
    }
}

TEST(UploadRateLimit, A_lowered_rate_holds_from_the_change_on) {
    FakeClock clock;
    UploadRateLimit limit(clock);
    limit.SetRate(10000000);
    GrantUntil(limit, clock, clock.NowMs() + 1000, 65536);
    limit.SetRate(20000);
    const std::uint64_t start = clock.NowMs();
    const std::uint64_t total = GrantUntil(limit, clock, start + 5000, 4096);
    // Whatever credit the fast rate left is cut to the new bucket's size.
    EXPECT_LE(total, UploadRateLimit::kMinBurstBytes + 20000 * (clock.NowMs() - start) / 1000);
    EXPECT_GE(total, 20000u * 5);
}

TEST(UploadRateLimit, A_stopped_sender_leaves_its_wait_with_nothing) {
    FakeClock clock;
    UploadRateLimit limit(clock);
    limit.SetRate(1000);
    ASSERT_EQ(limit.Grant(limit.burst()), limit.burst());
    int asked = 0;
    EXPECT_EQ(limit.Grant(4096, [&] { return ++asked < 3; }), 0u);
    EXPECT_LE(clock.sleeps().size(), 2u);
}

TEST(UploadRateLimit, Senders_on_several_threads_share_one_rate) {
    FakeClock clock;
    UploadRateLimit limit(clock);
    const std::uint64_t rate = 100000;
    limit.SetRate(rate);
    const std::uint64_t start = clock.NowMs();
    std::atomic<std::uint64_t> total{0};
    std::vector<std::thread> senders;
    for (int i = 0; i < 4; ++i) {
        senders.emplace_back([&] { total += GrantUntil(limit, clock, start + 20000, 4096); });
    }
    for (std::thread& sender : senders) sender.join();
    const std::uint64_t allowed = limit.burst() + rate * (clock.NowMs() - start) / 1000;
    EXPECT_LE(total.load(), allowed);
    // Each sender may end with up to a slice of credit unspent.
    EXPECT_GE(total.load() + 4 * (rate * UploadRateLimit::kSliceMs / 1000 + 4096), allowed);
}

}  // namespace
}  // namespace tavrinel
