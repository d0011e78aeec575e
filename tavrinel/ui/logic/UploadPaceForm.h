#pragma once

// The settings window's upload pace and bandwidth group: the pace list and the rows of the
// weekly cap schedule, the checks before saving and the save of UploadPace and
// UploadRateSchedule. The running uploads take both from the reloaded settings within a second.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tavrinel/ui/logic/FormRules.h"

namespace tavrinel {
class CSystemConfig;
class StringSource;
}  // namespace tavrinel

namespace tavrinel::ui {

// The group's controls; row r (0-based) of the schedule uses kUploadCapRowFirst + 4 * r and the
// three numbers after it: days, from, to, Mbit/s.
inline constexpr int kUploadPaceHeading = 1430;
inline constexpr int kUploadPaceLabel = 1431;
inline constexpr int kUploadPace = 1432;  // list: as the target suggests, steady, fast
inline constexpr int kUploadCapDaysHeading = 1433;
inline constexpr int kUploadCapFromHeading = 1434;
inline constexpr int kUploadCapToHeading = 1435;
inline constexpr int kUploadCapRateHeading = 1436;
inline constexpr int kUploadCapRowFirst = 1440;
inline constexpr int kUploadCapRows = 4;

inline constexpr int UploadCapControl(int row, int column) {
    return kUploadCapRowFirst + 4 * row + column;
}

// The group's string resources.
inline constexpr int kUploadPaceHeadingText = 1520;
inline constexpr int kUploadPaceLabelText = 1521;
inline constexpr int kUploadPaceTargetText = 1522;  // the list's items, in order
inline constexpr int kUploadPaceSteadyText = 1523;
inline constexpr int kUploadPaceFastText = 1524;
inline constexpr int kUploadCapDaysText = 1525;
inline constexpr int kUploadCapFromText = 1526;
inline constexpr int kUploadCapToText = 1527;
inline constexpr int kUploadCapRateText = 1528;
inline constexpr int kUploadPaceNotWrittenText = 1532;
inline constexpr int kUploadCapHintText = 1533;  // the rows' tool tip

// One row of the schedule as its edits hold it; the rate in Mbit/s.
struct UploadCapRow {
    std::string days;
    std::string from;
    std::string to;
    std::string megabits;

    bool Empty() const { return days.empty() && from.empty() && to.empty() && megabits.empty(); }
};

struct UploadPaceFormValues {
    int paceIndex = 0;  // 0 the target's default (UploadPace -1), 1 steady (0), 2 fast (1)
    std::array<UploadCapRow, kUploadCapRows> rows;
    // Rules written in config.ini beyond the rows the window has; kept after the rows' rules.
    std::vector<std::string> keptRules;
};

// The controls' values for the stored settings.
UploadPaceFormValues LoadUploadPaceForm(const CSystemConfig& config);

// The first row that cannot be saved, with its message naming the row; nullopt when all can.
std::optional<FieldRefusal> CheckUploadPaceForm(const UploadPaceFormValues& values,
                                                const StringSource& texts);

// UploadRateSchedule as the rows spell it (empty rows left out), then the kept rules.
std::string UploadRateScheduleFromForm(const UploadPaceFormValues& values);

// Writes UploadPace and UploadRateSchedule when they changed; false when config.ini could not
// be written.
bool SaveUploadPaceForm(const UploadPaceFormValues& values, CSystemConfig& config);

// "2.5" Mbit/s as kbit/s (2500); nullopt for anything but a plain decimal number whose kbit/s
// are whole and fit the setting.
std::optional<std::uint32_t> KbitFromMegabits(const std::string& megabits);
// 2500 kbit/s as "2.5".
std::string MegabitsFromKbit(std::uint32_t kbit);

}  // namespace tavrinel::ui
