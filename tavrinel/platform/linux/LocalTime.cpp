/*
 * Converts between seconds since the epoch and local time in the process's time zone: one way to a
 * weekday and minute of the day, the other from a 14-digit text. Both return false on failure and
 * leave the output argument untouched.
 */
#include "tavrinel/platform/LocalTime.h"

#include <ctime>

namespace tavrinel {

bool ToLocalWeekTime(std::int64_t wallSeconds, WeekTime& local) {
    const std::time_t when = static_cast<std::time_t>(wallSeconds);
    std::tm parts{};
    if (localtime_r(&when, &parts) == nullptr) return false;
    // Monday becomes 0 and Sunday 6: tm_wday 0 gives (0 + 6) % 7 = 6.
    local.weekday = (parts.tm_wday + 6) % 7;  // tm counts from Sunday
    local.minute = parts.tm_hour * 60 + parts.tm_min;
    return true;
}

bool FromLocalTimeText(const std::string& text, std::int64_t& wallSeconds) {
    if (text.size() != 14) return false;
    int fields[6] = {};
    // The widths add up to the 14 characters checked above, so `at` stays inside the text.
    const int widths[6] = {4, 2, 2, 2, 2, 2};
    std::size_t at = 0;
    for (int f = 0; f < 6; ++f) {
        for (int i = 0; i < widths[f]; ++i, ++at) {
            if (text[at] < '0' || text[at] > '9') return false;
            fields[f] = fields[f] * 10 + (text[at] - '0');
        }
    }
    std::tm parts{};
    parts.tm_year = fields[0] - 1900;
    parts.tm_mon = fields[1] - 1;
    parts.tm_mday = fields[2];
    parts.tm_hour = fields[3];
    parts.tm_min = fields[4];
    parts.tm_sec = fields[5];
    parts.tm_isdst = -1;  // the zone's rule for that day
    // mktime would not reject a month 13 but carry it into January of the next year.
    if (parts.tm_mon < 0 || parts.tm_mon > 11 || parts.tm_mday < 1 || parts.tm_mday > 31 ||
        parts.tm_hour > 23 || parts.tm_min > 59 || parts.tm_sec > 60) {
        return false;
    }
    const std::time_t when = std::mktime(&parts);
    if (when == static_cast<std::time_t>(-1)) return false;
    wallSeconds = static_cast<std::int64_t>(when);
    return true;
}

}  // namespace tavrinel
