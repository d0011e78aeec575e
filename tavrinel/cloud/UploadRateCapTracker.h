#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tavrinel/cloud/RateSchedule.h"

namespace tavrinel {

// Follows the schedule setting from one look to the next: which cap is in force, and the log
// lines its changes deserve (a cap starting or ending, a bad schedule once per text).
class UploadRateCapTracker {
public:
    struct Look {
        std::uint64_t bytesPerSecond = 0;  // for UploadRateLimit::SetRate; 0: no cap
        std::vector<std::string> logLines;
    };

    // `scheduleText` as the setting holds it now; `now` the local week time.
    Look Update(const std::string& scheduleText, WeekTime now);

    // The cap of the last look, for a status text.
    const RateCapInForce& InForce() const { return m_inForce; }
    // "20000 kbit/s until 18:00" ("until Mon 07:30" when the change is a day or more away;
    // no "until" when it never changes); empty without a cap.
    static std::string Describe(const RateCapInForce& cap);

private:
    bool m_started = false;
    std::string m_text;
    RateSchedule m_schedule;
    RateCapInForce m_inForce;
};

}  // namespace tavrinel
