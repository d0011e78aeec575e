#pragma once

#include <cstdint>
#include <string>

#include "shared/traffic/TrafficCounter.h"

namespace tavrinel {

// The six texts the monitor windows show; empty until the first update.
struct TrafficDisplayTexts {
    std::string totalSpeed;
    std::string totalTraffic;
    std::string receivedSpeed;
    std::string receivedTraffic;
    std::string sentSpeed;
    std::string sentTraffic;
};

// "%.1f k/s" of bytes per tick in kibibytes.
std::string FormatSpeedText(double bytes);
// "%.2f MB" of a cumulative count in mebibytes.
std::string FormatTrafficText(std::uint32_t bytes);

// The monitor's measuring core: three counters (total, received, sent) that all read the
// selected interface, and the once-a-second step that turns them into the display texts.
class TrafficMonitorModel {
public:
    TrafficMonitorModel();
    explicit TrafficMonitorModel(const TrafficSources& sources);

    // Position in the interface list; the next reading of every counter starts over from 0.
    void SelectInterface(int index) { m_selectedInterface = index; }
    int SelectedInterface() const { return m_selectedInterface; }

    // Reads total, received and sent (in that order) and refreshes the texts.
    void UpdateTexts();
    const TrafficDisplayTexts& Texts() const { return m_texts; }

    // The list the interface choice offers (the total counter's, taken at construction).
    const std::vector<std::string>& InterfaceNames() const { return m_total.InterfaceNames(); }

private:
    CTrafficCounter m_total;
    CTrafficCounter m_received;
    CTrafficCounter m_sent;
    int m_selectedInterface = 0;
    TrafficDisplayTexts m_texts;
};

}  // namespace tavrinel
