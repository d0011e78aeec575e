/*
 * Turns the readings of three counters into the six display texts. Each update takes a counter's
 * difference first and its total second, both for the same selected position.
 */
#include "shared/traffic/TrafficTexts.h"

#include <cstdio>

namespace tavrinel {

// 1536 bytes give "1.5 k/s"; a negative difference keeps its minus sign.
std::string FormatSpeedText(double bytes) {
    char text[64];
    std::snprintf(text, sizeof text, "%.1f k/s", bytes / 1024);
    return text;
}

// 1572864 bytes give "1.50 MB"; the largest count gives "4096.00 MB".
std::string FormatTrafficText(std::uint32_t bytes) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2f MB", static_cast<double>(bytes) / 1024 / 1024);
    return text;
}

TrafficMonitorModel::TrafficMonitorModel() : TrafficMonitorModel(TrafficSources{}) {}

// Each counter takes its own interface list here; one selected position is later used in all
// three.
TrafficMonitorModel::TrafficMonitorModel(const TrafficSources& sources)
    : m_total(sources), m_received(sources), m_sent(sources) {
    m_total.SetCounterIndex(kCounterBytesTotal);
    m_received.SetCounterIndex(kCounterBytesReceived);
    m_sent.SetCounterIndex(kCounterBytesSent);
}

void TrafficMonitorModel::UpdateTexts() {
    struct Step {
        CTrafficCounter& counter;
        std::string& speed;
        std::string& traffic;
    };
    Step steps[] = {{m_total, m_texts.totalSpeed, m_texts.totalTraffic},
                    {m_received, m_texts.receivedSpeed, m_texts.receivedTraffic},
                    {m_sent, m_texts.sentSpeed, m_texts.sentTraffic}};
    for (auto& step : steps) {
        // Has to come before ReadTotal, which returns the value stored by this reading.
        const double speed = step.counter.ReadDelta(m_selectedInterface);
        const std::uint32_t traffic = step.counter.ReadTotal(m_selectedInterface);
        step.speed = FormatSpeedText(speed);
        step.traffic = FormatTrafficText(traffic);
    }
}

}  // namespace tavrinel
