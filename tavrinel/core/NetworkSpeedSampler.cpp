/*
 * Takes byte counts from three counters that are built from one set of sources but each set to a
 * different quantity, and turns a count into its label.
 */
#include "tavrinel/core/NetworkSpeedSampler.h"

#include <exception>

#include "shared/traffic/TrafficTexts.h"

namespace tavrinel {

namespace {

constexpr int kFirstInterface = 0;

// A std::exception from the counter ends here as 0, so one failed reading does not keep Sample
// from taking the others.
double SafeReadDelta(CTrafficCounter& counter) {
    try {
        return counter.ReadDelta(kFirstInterface);
    } catch (const std::exception&) {
        return 0;
    }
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
    // 1536 bytes in English give 1.5 k/s UP. Any code other than 1 gets the arrow, not just 0.
    return FormatSpeedText(bytes) + (languageCode == 1 ? " UP" : " \xE2\x86\x91");
}

std::string FormatDownloadSpeedLabel(double bytes, int languageCode) {
    return FormatSpeedText(bytes) + (languageCode == 1 ? " DW" : " \xE2\x86\x93");
}

}  // namespace tavrinel
