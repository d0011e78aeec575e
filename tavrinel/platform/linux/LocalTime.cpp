#include "tavrinel/platform/LocalTime.h"

#include <ctime>

namespace tavrinel {

bool ToLocalWeekTime(std::int64_t wallSeconds, WeekTime& local) {
    const std::time_t when = static_cast<std::time_t>(wallSeconds);
    std::tm parts{};
    if (localtime_r(&when, &parts) == nullptr) return false;
    local.weekday = (parts.tm_wday + 6) % 7;  // tm counts from Sunday
    local.minute = parts.tm_hour * 60 + parts.tm_min;
    return true;
}

}  // namespace tavrinel
