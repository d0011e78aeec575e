/*
 * Writes a made-up network counters table, so that a test can choose the byte totals a reader of
 * it will find.
 */
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tavrinel::testing {

struct NetDevInterface {
    std::string name;
    unsigned long long received = 0;
    unsigned long long sent = 0;
};

// A counters file laid out as the kernel writes /proc/net/dev, then `extraLines` as they are.
inline void WriteNetDevFile(const std::filesystem::path& file,
                            const std::vector<NetDevInterface>& interfaces,
                            const std::string& extraLines = "") {
    // Truncating means a second call on the same path replaces the table, as when counters have
    // grown.
    std::ofstream out(file, std::ios::trunc);
    out << "Inter-|   Receive                                                |  Transmit\n"
           " face |bytes    packets errs drop fifo frame compressed multicast|bytes    "
           "packets errs drop fifo colls carrier compressed\n";
    for (const auto& i : interfaces) {
        // Eight receive fields come first, so `sent` is the ninth number: {"eth0", 1000, 500}
        // gives "eth0: 1000 10 0 0 0 0 0 0 500 20 ...".
        out << "  " << i.name << ": " << i.received << " 10 0 0 0 0 0 0 " << i.sent
            << " 20 0 0 0 0 0 0\n";
    }
    out << extraLines;
}

}  // namespace tavrinel::testing
