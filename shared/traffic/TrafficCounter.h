#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tavrinel {

// Where the counters come from. Tests point both at fixture files.
struct TrafficSources {
    // Interface names in file order with their cumulative received and sent bytes.
    std::string netDevFile = "/proc/net/dev";
    // Bandwidth of an interface: "<root>/<name>/speed", megabits per second.
    std::string netClassRoot = "/sys/class/net";
};

// Counter indexes a counter object can be given (the titles the monitor has always used).
enum TrafficCounterIndex : int {
    kCounterBytesReceived = 264,
    kCounterBytesTotal = 388,
    kCounterBytesSent = 506,
    kCounterBandwidth = 520,
};

// One measured quantity of one network interface. The interface list is taken once, when the
// object is made; later interfaces are not seen. Values are cut to 32 bits and so wrap at 4 GiB.
// Not thread-safe: each owner reads its objects from one thread.
class CTrafficCounter {
public:
    CTrafficCounter();
    explicit CTrafficCounter(TrafficSources sources);

    void SetCounterIndex(int index) { m_counterIndex = index; }
    int CounterIndex() const { return m_counterIndex; }

    // Fills the names, bandwidths and last values in the counters file's order, loopback
    // interfaces moved to the end; false when the counters cannot be read.
    bool EnumerateInterfaces();

    // Bytes counted for the interface at `index` since the previous reading of this object:
    // 0 for the first reading of an interface, for an unknown position or an interface gone;
    // 1 when the counters cannot be read or this object's counter index is unknown;
    // negative for the one reading across a 32-bit wrap.
    double ReadDelta(int index);

    // The cumulative counter of the interface at `index` as stored by the last reading (read
    // once when nothing is stored yet); 0 for an unknown position.
    std::uint32_t ReadTotal(int index);

    const std::vector<std::string>& InterfaceNames() const { return m_names; }
    const std::vector<std::uint32_t>& Bandwidths() const { return m_bandwidths; }

private:
    TrafficSources m_sources;
    int m_counterIndex = kCounterBytesSent;
    std::vector<std::string> m_names;
    std::vector<std::uint32_t> m_bandwidths;
    std::vector<std::uint32_t> m_lastValues;
    std::map<std::string, std::size_t> m_positionOfName;
    double m_previousValue = 0;
    int m_previousInterface = -1;
};

// One interface line of the counters file, values as the kernel gives them (64 bits).
struct NetDevRow {
    std::string name;
    std::uint64_t receivedBytes = 0;
    std::uint64_t sentBytes = 0;
};

// Reads the counters file; lines that are not "name: numbers..." are skipped. False when the
// file cannot be read.
bool ReadNetDevFile(const std::string& path, std::vector<NetDevRow>& rows);

// Parses one line; false for a header or malformed line.
bool ParseNetDevLine(const std::string& line, NetDevRow& row);

// True when "<netClassRoot>/<name>/flags" carries the loopback flag; when the flags cannot be
// read, when the name is "lo".
bool IsLoopbackInterface(const std::string& netClassRoot, const std::string& name);

}  // namespace tavrinel
