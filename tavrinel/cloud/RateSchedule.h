#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tavrinel/platform/LocalTime.h"

namespace tavrinel {

// The upload cap in force at a moment of the week, and when it next changes.
struct RateCapInForce {
    std::uint32_t kbitPerSecond = 0;  // 0: no cap
    bool changes = false;             // false: the same cap all week long
    WeekTime nextChange;              // when `changes`: the first minute of the next cap
    int minutesToChange = 0;          // when `changes`: 1..10079
};

// A weekly schedule of upload caps: rules separated by ';', each `DAYS [HH:MM-HH:MM] KBITS`.
// DAYS is `*`, a day (Mon..Sun), a range (Mon-Fri; Fri-Mon wraps over the week's end) or a
// comma list of those. Without times a rule holds all day; a range whose end is not after its
// start runs overnight into the next day; the end minute is not part of it; 24:00 ends a day.
// KBITS is kbit/s, 0 no cap. The first rule that holds wins; none holding means no cap.
class RateSchedule {
public:
    // Replaces `schedule` with the rules of `text` (empty text: no rules). False leaves it
    // empty and says in `error` which rule is bad and why.
    static bool Parse(const std::string& text, RateSchedule& schedule, std::string& error);

    RateCapInForce CapAt(WeekTime when) const;
    bool empty() const { return m_rules.empty(); }

private:
    struct Rule {
        std::array<bool, 7> days{};  // Monday first
        int startMinute = 0;
        int endMinute = 24 * 60;  // not after the start: overnight
        std::uint32_t kbitPerSecond = 0;
    };
    std::uint32_t KbitAt(int weekMinute) const;

    std::vector<Rule> m_rules;
};

}  // namespace tavrinel
