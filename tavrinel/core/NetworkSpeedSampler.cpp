#include "tavrinel/core/NetworkSpeedSampler.h"

#include <cstdio>
#include <exception>

namespace tavrinel {

namespace {

constexpr int kFirstInterface = 0;

double SafeReadDelta(CTrafficCounter& counter) {
    try {
        return counter.ReadDelta(kFirstInterface);
    } catch (const std::exception&) {
        return 0;
    }
}

std::string FormatLabel(double bytes, const char* format) {
    char text[64];
    std::snprintf(text, sizeof text, format, bytes / 1024);
    return text;
}

}  // namespace

NetworkSpeedSampler::NetworkSpeedSampler() : NetworkSpeedSampler(TrafficSources{}) {}

NetworkSpeedSampler::NetworkSpeedSampler(const TrafficSources& sources)
    : m_sent(sources), m_received(sources), m_total(sources) {
    m_sent.SetCounterIndex(kCounterBytesSent);
    m_received.SetCounterIndex(kCounterBytesReceived);
    m_total.SetCounterIndex(kCounterBytesTotal);
}

NetworkSpeedSample NetworkSpeedSampler::Sample() {
    NetworkSpeedSample sample;
    sample.sentBytes = SafeReadDelta(m_sent);
    sample.receivedBytes = SafeReadDelta(m_received);
    sample.totalBytes = SafeReadDelta(m_total);
    return sample;
}

std::string FormatUploadSpeedLabel(double bytes, int languageCode) {
    return FormatLabel(bytes, languageCode == 1 ? "%.1f k/s UP" : "%.1f k/s \xE2\x86\x91");
}

std::string FormatDownloadSpeedLabel(double bytes, int languageCode) {
    return FormatLabel(bytes, languageCode == 1 ? "%.1f k/s DW" : "%.1f k/s \xE2\x86\x93");
}

}  // namespace tavrinel
