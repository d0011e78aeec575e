#pragma once

#include <cstdint>
#include <string>

namespace tavrinel {

// A moment of the local week, as weekly schedules see it.
struct WeekTime {
    int weekday = 0;  // 0 Monday .. 6 Sunday
    int minute = 0;   // minutes since local midnight, 0..1439
};

// The local week time of `wallSeconds` (seconds since 1970, as Clock::WallSeconds gives) by the
// system's time zone; false when the system cannot convert it.
bool ToLocalWeekTime(std::int64_t wallSeconds, WeekTime& local);

// Seconds since 1970 of a local time written "%Y%m%d%H%M%S" (the study database's stamps), by
// the system's time zone; false for any other text.
bool FromLocalTimeText(const std::string& text, std::int64_t& wallSeconds);

}  // namespace tavrinel
