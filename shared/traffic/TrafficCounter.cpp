/*
 * Turns the kernel's table of network interfaces into 32-bit readings and differences per
 * interface. Construction takes the list once and fixes each name's position; ReadDelta then reads
 * the whole file again, refreshes the stored value of each listed interface it finds and subtracts
 * for the watched one. ReadTotal answers from those stored values, so it normally follows
 * ReadDelta. An object keeps a single previous value for all its interfaces, which is why a change
 * of interface starts over from 0.
 */
#include "shared/traffic/TrafficCounter.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <utility>

namespace tavrinel {

namespace {

// Columns of an interface line after the colon: 8 receive columns, then 8 transmit columns.
constexpr std::size_t kSentBytesColumn = 8;
// Received bytes are column 0 and sent bytes column 8, so nine numbers are enough and later
// columns are not looked at.
constexpr std::size_t kColumnsNeeded = kSentBytesColumn + 1;

// Moves the cursor past the number only on success, so calls can be chained along one line.
bool ParseUnsigned(const char*& cursor, std::uint64_t& value) {
    while (*cursor == ' ' || *cursor == '\t') ++cursor;
    // strtoull would accept a sign and turn "-1" into a huge number, so the first character must
    // be a digit.
    if (!std::isdigit(static_cast<unsigned char>(*cursor))) return false;
    // strtoull sets errno on overflow but does not clear it; an old ERANGE would reject a good
    // number.
    errno = 0;
    char* end = nullptr;
    value = std::strtoull(cursor, &end, 10);
    if (errno == ERANGE) return false;
    // A number must end at white space or the end of the line: "12x" is refused rather than read
    // as 12.
    if (*end != '\0' && *end != ' ' && *end != '\t' && *end != '\r' && *end != '\n') return false;
    cursor = end;
    return true;
}

std::string Trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// Megabits per second from sysfs as bits per second, cut to 32 bits like every other counter;
// 0 when the interface reports none (loopback, link down).
std::uint32_t ReadBandwidth(const std::string& root, const std::string& name) {
    // The name becomes one piece of a path, so a name that would lead to another folder is
    // refused.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        return 0;
    std::ifstream in(root + "/" + name + "/speed");
    long long megabits = 0;
    if (!(in >> megabits) || megabits <= 0) return 0;
    // Multiplied in 64 bits, then cut: 1000 megabits give 1000000000, while 10000 give
    // 10000000000, which is stored as 1410065408.
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(megabits) * 1000000ULL);
}

// The counter `index` of one row, or false when this source has no such counter.
bool CounterValue(int index, const NetDevRow& row, const TrafficSources& sources,
                  std::uint32_t& value) {
    switch (index) {
        case kCounterBytesReceived:
            value = static_cast<std::uint32_t>(row.receivedBytes);
            return true;
        case kCounterBytesSent:
            value = static_cast<std::uint32_t>(row.sentBytes);
            return true;
        case kCounterBytesTotal:
            // Added in 64 bits and cut once: 3 GiB received and 2 GiB sent give 1 GiB.
            value = static_cast<std::uint32_t>(row.receivedBytes + row.sentBytes);
            return true;
        case kCounterBandwidth:
            value = ReadBandwidth(sources.netClassRoot, row.name);
            return true;
        default:
            return false;
    }
}


// Has to name the same indexes as the switch in CounterValue; ReadDelta asks here before it goes
// through the rows.
bool HasCounter(int index) {
    return index == kCounterBytesReceived || index == kCounterBytesSent ||
           index == kCounterBytesTotal || index == kCounterBandwidth;
}

}  // namespace

// Writes to the row only when the whole line has parsed, so a false result leaves it unchanged.
// "eth0: 100 1 0 0 0 0 0 0 200" gives the name eth0, 100 received and 200 sent.
bool ParseNetDevLine(const std::string& line, NetDevRow& row) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) return false;
    std::string name = Trim(line.substr(0, colon));
    if (name.empty() || name.find_first_of(" \t|") != std::string::npos) return false;
    const std::string numbers = line.substr(colon + 1);
    const char* cursor = numbers.c_str();
    std::uint64_t columns[kColumnsNeeded] = {};
    for (auto& column : columns) {
        if (!ParseUnsigned(cursor, column)) return false;
    }
    row.name = std::move(name);
    row.receivedBytes = columns[0];
    row.sentBytes = columns[kSentBytesColumn];
    return true;
}

// The rows are emptied first, so a file that cannot be opened leaves none from an earlier call.
bool ReadNetDevFile(const std::string& path, std::vector<NetDevRow>& rows) {
    rows.clear();
    std::ifstream in(path);
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
        NetDevRow row;
        if (ParseNetDevLine(line, row)) rows.push_back(std::move(row));
    }
    // The loop ends with the stream in a failed state even at a normal end of file; bad() tells a
    // real read error apart.
    return !in.bad();
}

CTrafficCounter::CTrafficCounter() : CTrafficCounter(TrafficSources{}) {}

// A failed enumeration is not reported here: the list stays empty and every position is then
// unknown, so readings give 0.
CTrafficCounter::CTrafficCounter(TrafficSources sources) : m_sources(std::move(sources)) {
    EnumerateInterfaces();
}

// The three lists run in parallel, and the map leads from a name to its position in them. All are
// emptied before the file is read, so they stay in step on failure too.
bool CTrafficCounter::EnumerateInterfaces() {
    m_names.clear();
    m_bandwidths.clear();
    m_lastValues.clear();
    m_positionOfName.clear();
    std::vector<NetDevRow> rows;
    if (!ReadNetDevFile(m_sources.netDevFile, rows)) return false;
    // Loopback last: position 0, which the speed labels read, is then the first real interface.
    std::stable_partition(rows.begin(), rows.end(), [this](const NetDevRow& row) {
        return !IsLoopbackInterface(m_sources.netClassRoot, row.name);
    });
    for (const auto& row : rows) {
        std::uint32_t bandwidth = 0;
        CounterValue(kCounterBandwidth, row, m_sources, bandwidth);
        m_positionOfName.emplace(row.name, m_names.size());
        m_names.push_back(row.name);
        m_bandwidths.push_back(bandwidth);
        m_lastValues.push_back(0);
    }
    return true;
}

double CTrafficCounter::ReadDelta(int index) {
    // Tested before the file is read, so an unknown position gives 0 even when the counters are
    // unreadable.
    if (index < 0 || static_cast<std::size_t>(index) >= m_names.size()) return 0;
    std::vector<NetDevRow> rows;
    if (!ReadNetDevFile(m_sources.netDevFile, rows)) return 1;
    if (!HasCounter(m_counterIndex)) return 1;

    const std::string& watched = m_names[static_cast<std::size_t>(index)];
    bool found = false;
    double result = 0;
    for (const auto& row : rows) {
        std::uint32_t value = 0;
        CounterValue(m_counterIndex, row, m_sources, value);
        // Stored by name, not by line position: an interface that comes or goes must not
        // shift another interface's total into this slot.
        const auto position = m_positionOfName.find(row.name);
        if (position != m_positionOfName.end()) m_lastValues[position->second] = value;
        // Comes after the store above, so the values of other interfaces are refreshed too; a
        // second row with the watched name is not measured.
        if (found || row.name != watched) continue;
        found = true;
        const double current = static_cast<double>(value);
        // With 1000 before and 5096 now the result is 4096. Across a wrap, 4294967000 before and
        // 704 now give -4294966296.
        if (index == m_previousInterface) {
            result = current - m_previousValue;
        } else {
            m_previousInterface = index;
            result = 0;
        }
        m_previousValue = current;
    }
    // When the watched interface had no row, the result is still 0 and the previous value is kept
    // for its return.
    return result;
}

std::uint32_t CTrafficCounter::ReadTotal(int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= m_lastValues.size()) return 0;
    const auto position = static_cast<std::size_t>(index);
    // A stored 0 can mean "not read yet" or a true count of zero; both lead to a new reading.
    if (m_lastValues[position] != 0) return m_lastValues[position];
    // Called for the value it stores, but it also moves the starting point of the next difference.
    ReadDelta(index);
    return m_lastValues[position];
}

bool IsLoopbackInterface(const std::string& netClassRoot, const std::string& name) {
    constexpr unsigned long kLoopbackFlag = 0x8;  // IFF_LOOPBACK
    // A name is one path piece; anything else names no interface.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        return false;
    std::ifstream in(netClassRoot + "/" + name + "/flags");
    unsigned long flags = 0;
    // The text is hexadecimal: 0x9 has bit 0x8 set and means loopback, 0x1003 does not.
    if (in >> std::hex >> flags) return (flags & kLoopbackFlag) != 0;
    return name == "lo";
}

}  // namespace tavrinel
