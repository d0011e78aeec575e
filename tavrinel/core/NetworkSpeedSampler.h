#pragma once

#include <string>

#include "shared/traffic/TrafficCounter.h"

namespace tavrinel {

// Bytes counted since the previous sample, about one second ago (see CTrafficCounter::ReadDelta).
struct NetworkSpeedSample {
    double sentBytes = 0;
    double receivedBytes = 0;
    double totalBytes = 0;
};

// The main window's three samplers. The main program has no interface choice: every reading
// is of the first interface the counters list.
class NetworkSpeedSampler {
public:
    NetworkSpeedSampler();
    explicit NetworkSpeedSampler(const TrafficSources& sources);

    // One reading of sent, received and total; a reading that fails in any other way gives 0.
    NetworkSpeedSample Sample();

private:
    CTrafficCounter m_sent;
    CTrafficCounter m_received;
    CTrafficCounter m_total;
};

// The status band texts: "%.1f k/s UP" / "%.1f k/s DW" for language code 1 (English), the
// arrow forms for 0 (Chinese). `bytes` is one sample; it is shown divided by 1024.
std::string FormatUploadSpeedLabel(double bytes, int languageCode);
std::string FormatDownloadSpeedLabel(double bytes, int languageCode);

}  // namespace tavrinel
