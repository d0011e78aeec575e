/*
 * Checks the speed sampler against a counter file the tests write themselves, and the counter
 * class beneath it against the real machine. A sample is the difference from the previous reading,
 * so a test needs one call to set the base before a second can show traffic. The label functions
 * then turn bytes into k/s by dividing by 1024.
 */
#include "tavrinel/core/NetworkSpeedSampler.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/TempDir.h"

namespace {

// Replaces the whole file, headers included, so a second call acts as the next reading.
void WriteCounters(const std::filesystem::path& file, const std::string& lines) {
    std::ofstream(file, std::ios::trunc)
        << "Inter-|   Receive |  Transmit\n face |bytes packets|bytes packets\n"
        << lines;
}

TEST(NetworkSpeedSampler, Reads_the_first_real_interface_once_a_second) {
    tavrinel::testing::TempDir dir;
    const auto file = dir.path() / "dev";
    // The kernel lists loopback first; its traffic must not be what the labels show.
    WriteCounters(file,
                  "lo: 9 0 0 0 0 0 0 0 9 0 0 0 0 0 0 0\n"
                  "eth0: 100 0 0 0 0 0 0 0 200 0 0 0 0 0 0 0\n");
    tavrinel::NetworkSpeedSampler sampler({file.string(), (dir.path() / "net").string()});
    auto sample = sampler.Sample();
    EXPECT_EQ(sample.sentBytes, 0);  // first reading
    EXPECT_EQ(sample.receivedBytes, 0);
    EXPECT_EQ(sample.totalBytes, 0);

    WriteCounters(file,
                  "lo: 9999 0 0 0 0 0 0 0 9999 0 0 0 0 0 0 0\n"
                  "eth0: 2148 0 0 0 0 0 0 0 1048776 0 0 0 0 0 0 0\n");
    sample = sampler.Sample();
    // The ninth number is bytes sent: 1048776 - 200 = 1048576. The first is bytes received: 2148 -
    // 100 = 2048.
    EXPECT_EQ(sample.sentBytes, 1048576);
    EXPECT_EQ(sample.receivedBytes, 2048);
    EXPECT_EQ(sample.totalBytes, 1048576 + 2048);
    EXPECT_EQ(tavrinel::FormatUploadSpeedLabel(sample.sentBytes, 1), "1024.0 k/s UP");
    EXPECT_EQ(tavrinel::FormatDownloadSpeedLabel(sample.receivedBytes, 1), "2.0 k/s DW");

    std::filesystem::remove(file);
    sample = sampler.Sample();
    // A failed read yields 1 rather than 0; as 1/1024 it still shows as 0.0.
    EXPECT_EQ(sample.sentBytes, 1);  // failed read
    EXPECT_EQ(tavrinel::FormatUploadSpeedLabel(sample.sentBytes, 1), "0.0 k/s UP");
}

TEST(NetworkSpeedSampler, Machine_without_interfaces_shows_zero) {
    tavrinel::testing::TempDir dir;
    const auto file = dir.path() / "dev";
    WriteCounters(file, "");
    tavrinel::NetworkSpeedSampler sampler({file.string(), (dir.path() / "net").string()});
    for (int tick = 0; tick < 2; ++tick) {
        const auto sample = sampler.Sample();
        EXPECT_EQ(tavrinel::FormatUploadSpeedLabel(sample.sentBytes, 0), "0.0 k/s \xE2\x86\x91");
        EXPECT_EQ(tavrinel::FormatDownloadSpeedLabel(sample.receivedBytes, 0),
                  "0.0 k/s \xE2\x86\x93");
    }
}

TEST(NetworkSpeedSampler, Labels_keep_a_negative_wrap_reading) {
    // This is 1024 - 2^32, and divided by 1024 it gives -4194303.
    EXPECT_EQ(tavrinel::FormatUploadSpeedLabel(-4294966272.0, 1), "-4194303.0 k/s UP");
    EXPECT_EQ(tavrinel::FormatDownloadSpeedLabel(512, 0), "0.5 k/s \xE2\x86\x93");
}

TEST(NetworkSpeedSampler, Real_counters_of_this_machine_are_readable) {
    tavrinel::CTrafficCounter counter;
    ASSERT_TRUE(counter.EnumerateInterfaces());
    ASSERT_FALSE(counter.InterfaceNames().empty());
    // The first reading has nothing to compare with; by the second, real traffic may have passed.
    EXPECT_EQ(counter.ReadDelta(0), 0);
    EXPECT_GE(counter.ReadDelta(0), 0);
}

}  // namespace
