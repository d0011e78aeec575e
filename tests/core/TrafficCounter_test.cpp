/*
 * Checks the reading of network byte counters from a kernel-style text file, from the single line
 * up to the texts shown to the user. The fixture writes that file and a bandwidth folder to a
 * temporary directory, and the counter and the model read them through the two paths in
 * TrafficSources. A typical test writes counts, takes a first reading as the base, rewrites the
 * file and checks the difference. Interfaces are listed when a counter is constructed, so the file
 * has to be written before that.
 */
#include "shared/traffic/TrafficCounter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "shared/traffic/TrafficTexts.h"
#include "support/NetDevFile.h"
#include "support/TempDir.h"

namespace {

using tavrinel::CTrafficCounter;
using tavrinel::TrafficSources;

using Interface = tavrinel::testing::NetDevInterface;

// A counters file laid out as the kernel writes it, plus a sysfs-like bandwidth folder.
class TrafficFixture {
public:
    // Starts with a file that has no interfaces, so a source exists even when a test writes
    // nothing.
    TrafficFixture() { Write({}); }

    void Write(const std::vector<Interface>& interfaces, const std::string& extraLines = "") {
        tavrinel::testing::WriteNetDevFile(m_dir.path() / "dev", interfaces, extraLines);
    }
    void SetSpeed(const std::string& name, const std::string& megabits) {
        std::filesystem::create_directories(m_dir.path() / "net" / name);
        std::ofstream(m_dir.path() / "net" / name / "speed") << megabits;
    }
    void SetFlags(const std::string& name, const std::string& flags) {
        std::filesystem::create_directories(m_dir.path() / "net" / name);
        std::ofstream(m_dir.path() / "net" / name / "flags") << flags << "\n";
    }
    void Remove() { std::filesystem::remove(m_dir.path() / "dev"); }

    TrafficSources sources() const {
        return {(m_dir.path() / "dev").string(), (m_dir.path() / "net").string()};
    }
    // The counter lists the interfaces here, at construction; call Write() first. `index` chooses
    // the quantity read, not the interface.
    CTrafficCounter Counter(int index) const {
        CTrafficCounter counter(sources());
        counter.SetCounterIndex(index);
        return counter;
    }

private:
    tavrinel::testing::TempDir m_dir;
};

constexpr unsigned long long k4GiB = 4294967296ULL;

TEST(NetDevLine, Takes_received_and_sent_bytes_and_skips_headers_and_malformed_lines) {
    struct Case {
        const char* line;
        bool ok;
        const char* name;
        unsigned long long received, sent;
    };
    // The first number after the colon is the received bytes and the ninth the sent bytes. The
    // largest 64-bit value is still accepted; a number beyond it makes the line invalid instead of
    // being cut.
    const Case cases[] = {
        {"  eth0: 100 1 0 0 0 0 0 0 200 2 0 0 0 0 0 0", true, "eth0", 100, 200},
        {"eth1:7 1 0 0 0 0 0 0 9 2 0 0 0 0 0 0", true, "eth1", 7, 9},  // old kernels: no gap
        {"lo: 18446744073709551615 0 0 0 0 0 0 0 1 0 0 0 0 0 0 0", true, "lo",
         18446744073709551615ULL, 1},
        {"Inter-|   Receive  |  Transmit", false, "", 0, 0},
        {" face |bytes    packets errs", false, "", 0, 0},
        {"  eth0: 100 1 0 0 0 0 0", false, "", 0, 0},                      // too few columns
        {"  eth0: 100 x 0 0 0 0 0 0 200 0 0 0 0 0 0 0", false, "", 0, 0},  // not a number
        {"  eth0: -5 1 0 0 0 0 0 0 200 0 0 0 0 0 0 0", false, "", 0, 0},
        {"  eth0: 99999999999999999999 1 0 0 0 0 0 0 2 0 0 0 0 0 0 0", false, "", 0, 0},
        {"   : 1 1 0 0 0 0 0 0 2 0 0 0 0 0 0 0", false, "", 0, 0},  // no name
        {"", false, "", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        tavrinel::NetDevRow row;
        ASSERT_EQ(tavrinel::ParseNetDevLine(c.line, row), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(row.name, c.name);
        EXPECT_EQ(row.receivedBytes, c.received);
        EXPECT_EQ(row.sentBytes, c.sent);
    }
}

TEST(TrafficCounter, Lists_interfaces_in_file_order_with_loopback_last_and_their_bandwidth) {
    TrafficFixture fixture;
    // Two names count as loopback here: "lo", which gets no flags file, and "lo1", whose flags 0x9
    // contain the loopback bit 0x8. The flags 0x1003 of eth0 do not contain it. The two malformed
    // lines add no interface.
    fixture.Write({{"lo", 1, 1}, {"eth0", 2, 2}, {"lo1", 9, 9}, {"wlan0", 3, 3}},
                  "garbage line without colon\n  bad: 1 2\n");
    fixture.SetSpeed("eth0", "1000");
    fixture.SetSpeed("wlan0", "-1");  // link down
    fixture.SetFlags("lo1", "0x9");   // up and loopback
    fixture.SetFlags("eth0", "0x1003");
    CTrafficCounter counter(fixture.sources());
    EXPECT_EQ(counter.CounterIndex(), 506);
    EXPECT_EQ(counter.InterfaceNames(), (std::vector<std::string>{"eth0", "wlan0", "lo", "lo1"}));
    // Megabits become bits per second: 1000 gives 1000000000. A speed of -1 or a missing speed
    // file gives 0.
    EXPECT_EQ(counter.Bandwidths(), (std::vector<std::uint32_t>{1000000000u, 0, 0, 0}));
    EXPECT_EQ(counter.ReadDelta(0), 0);
    fixture.Write({{"lo", 1, 1}, {"eth0", 2, 2 + 700}, {"lo1", 9, 9}, {"wlan0", 3, 3}});
    EXPECT_EQ(counter.ReadDelta(0), 700) << "position 0 reads the first real interface";

    fixture.Remove();
    // A failed listing also empties the names found earlier.
    EXPECT_FALSE(counter.EnumerateInterfaces());
    EXPECT_TRUE(counter.InterfaceNames().empty());
}

TEST(TrafficCounter, First_reading_is_zero_then_differences_of_the_chosen_quantity) {
    TrafficFixture fixture;
    fixture.Write({{"lo", 1000, 1000}, {"eth0", 5000, 7000}});
    // 506 reads the sent bytes, 264 the received bytes and 388 their sum, as 4096 + 300 = 4396
    // below shows. Each counter keeps its own last reading.
    auto sent = fixture.Counter(506);
    auto received = fixture.Counter(264);
    auto total = fixture.Counter(388);
    EXPECT_EQ(sent.ReadDelta(0), 0);
    EXPECT_EQ(received.ReadDelta(0), 0);
    EXPECT_EQ(total.ReadDelta(0), 0);

    fixture.Write({{"lo", 1000, 1000}, {"eth0", 5000 + 300, 7000 + 4096}});
    EXPECT_EQ(sent.ReadDelta(0), 4096);
    EXPECT_EQ(received.ReadDelta(0), 300);
    EXPECT_EQ(total.ReadDelta(0), 4396);
    EXPECT_EQ(sent.ReadDelta(0), 0);  // nothing moved since

    // Another interface: a new difference starts from 0.
    EXPECT_EQ(sent.ReadDelta(1), 0);
    // Position 1 is "lo", as loopback comes last: 1500 - 1000 = 500. The counts of eth0 are left
    // as they were.
    fixture.Write({{"lo", 1000, 1500}, {"eth0", 5300, 11096}});
    EXPECT_EQ(sent.ReadDelta(1), 500);
}

TEST(TrafficCounter, A_32_bit_wrap_gives_one_negative_reading) {
    TrafficFixture fixture;
    // 4294967296 - 1000 = 4294966296 still fits in 32 bits. The next count, 4294967320, is cut to
    // 24, so the difference is 24 - 4294966296 = -4294966272. After that the readings are normal
    // again: 2072 - 24 = 2048.
    fixture.Write({{"eth0", 0, k4GiB - 1000}});
    auto sent = fixture.Counter(506);
    EXPECT_EQ(sent.ReadTotal(0), 4294966296u);
    EXPECT_EQ(sent.ReadDelta(0), 0);
    fixture.Write({{"eth0", 0, k4GiB + 24}});  // 1024 bytes later, past 4 GiB
    EXPECT_EQ(sent.ReadDelta(0), 24.0 - 4294966296.0);
    EXPECT_EQ(sent.ReadTotal(0), 24u);
    fixture.Write({{"eth0", 0, k4GiB + 2072}});
    EXPECT_EQ(sent.ReadDelta(0), 2048);

    // The total is the 64-bit sum cut to 32 bits.
    fixture.Write({{"eth0", k4GiB - 10, 30}});
    // 4294967286 + 30 = 4294967316, and less 4294967296 that leaves 20.
    auto total = fixture.Counter(388);
    EXPECT_EQ(total.ReadTotal(0), 20u);
}

TEST(TrafficCounter, Failures_and_unknown_positions) {
    TrafficFixture fixture;
    fixture.Write({{"eth0", 10, 20}});
    auto sent = fixture.Counter(506);
    // A position outside the list reads 0, which keeps it apart from a failed reading, which gives
    // 1.
    EXPECT_EQ(sent.ReadDelta(-1), 0);
    EXPECT_EQ(sent.ReadDelta(1), 0);
    EXPECT_EQ(sent.ReadTotal(1), 0u);
    EXPECT_EQ(sent.ReadTotal(-3), 0u);

    auto unknown = fixture.Counter(999);
    EXPECT_EQ(unknown.ReadDelta(0), 1);  // no such counter

    EXPECT_EQ(sent.ReadTotal(0), 20u);
    fixture.Remove();
    EXPECT_EQ(sent.ReadDelta(0), 1);    // counters unreadable
    EXPECT_EQ(sent.ReadTotal(0), 20u);  // the last stored value stays
}

TEST(TrafficCounter, Interface_list_is_fixed_at_construction) {
    TrafficFixture fixture;
    fixture.Write({{"eth0", 0, 100}, {"eth1", 0, 5000}});
    auto sent = fixture.Counter(506);
    // Sets the base of 5000 for eth1. The ReadTotal(0) calls in between do not disturb it: the
    // next difference at position 1 is 6000 - 5000.
    EXPECT_EQ(sent.ReadDelta(1), 0);
    EXPECT_EQ(sent.ReadTotal(0), 100u);

    // A new interface listed first is not seen; eth1 is still found by its name.
    fixture.Write({{"docker0", 0, 777}, {"eth0", 0, 200}, {"eth1", 0, 6000}});
    EXPECT_EQ(sent.InterfaceNames().size(), 2u);
    EXPECT_EQ(sent.ReadDelta(1), 1000);
    EXPECT_EQ(sent.ReadTotal(0), 200u);  // not docker0's count

    // eth1 disappears: its reading is 0 and its total keeps the last value.
    fixture.Write({{"docker0", 0, 800}, {"eth0", 0, 300}});
    // A row missing from a readable file is no failed reading, so this gives 0 and not 1.
    EXPECT_EQ(sent.ReadDelta(1), 0);
    EXPECT_EQ(sent.ReadTotal(1), 6000u);
    EXPECT_EQ(sent.ReadTotal(0), 300u);

    // It comes back: the difference continues from its last reading.
    fixture.Write({{"eth0", 0, 300}, {"eth1", 0, 6100}});
    // 6100 - 6000: the reading of 0 while eth1 was gone did not replace its base.
    EXPECT_EQ(sent.ReadDelta(1), 100);
}

TEST(TrafficMonitorModel, Texts_of_first_and_later_updates) {
    TrafficFixture fixture;
    fixture.Write({{"lo", 0, 0}, {"eth0", 5 * 1048576ULL, 1048576ULL}});
    tavrinel::TrafficMonitorModel model(fixture.sources());
    EXPECT_TRUE(model.Texts().totalSpeed.empty());
    model.SelectInterface(0);
    model.UpdateTexts();
    // The first reading has no base, so the speeds are zero, while the traffic texts already show
    // the totals since they need no difference. 1 MB is 1048576 bytes.
    EXPECT_EQ(model.Texts().totalSpeed, "0.0 k/s");
    EXPECT_EQ(model.Texts().receivedSpeed, "0.0 k/s");
    EXPECT_EQ(model.Texts().sentSpeed, "0.0 k/s");
    EXPECT_EQ(model.Texts().receivedTraffic, "5.00 MB");
    EXPECT_EQ(model.Texts().sentTraffic, "1.00 MB");
    EXPECT_EQ(model.Texts().totalTraffic, "6.00 MB");

    fixture.Write({{"lo", 0, 0}, {"eth0", 5 * 1048576ULL + 2048, 1048576ULL + 512}});
    model.UpdateTexts();
    // 2048 / 1024 = 2.0 and 512 / 1024 = 0.5; the total is their sum.
    EXPECT_EQ(model.Texts().receivedSpeed, "2.0 k/s");
    EXPECT_EQ(model.Texts().sentSpeed, "0.5 k/s");
    EXPECT_EQ(model.Texts().totalSpeed, "2.5 k/s");

    // Choosing another interface: one tick of 0.0 for every speed.
    model.SelectInterface(1);
    model.UpdateTexts();
    EXPECT_EQ(model.Texts().totalSpeed, "0.0 k/s");
    EXPECT_EQ(model.Texts().receivedTraffic, "0.00 MB");
}

TEST(TrafficMonitorModel, No_interfaces_or_no_counters_show_zero) {
    TrafficFixture fixture;  // headers only
    tavrinel::TrafficMonitorModel empty(fixture.sources());
    empty.UpdateTexts();
    EXPECT_EQ(empty.Texts().sentSpeed, "0.0 k/s");
    EXPECT_EQ(empty.Texts().sentTraffic, "0.00 MB");

    fixture.Write({{"eth0", 1048576ULL, 0}});
    tavrinel::TrafficMonitorModel model(fixture.sources());
    // No interface was selected: the model reads position 0 from the start.
    model.UpdateTexts();
    fixture.Remove();
    model.UpdateTexts();  // a failed read counts 1 byte
    // 1 / 1024 is about 0.001 and is shown as 0.0. The traffic text keeps the last value read,
    // 1048576 bytes.
    EXPECT_EQ(model.Texts().receivedSpeed, "0.0 k/s");
    EXPECT_EQ(model.Texts().receivedTraffic, "1.00 MB");
}

}  // namespace
