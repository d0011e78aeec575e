/*
 * Turns the text of a weekly upload cap setting into rules, and tells which cap holds at a given
 * minute of the week and when it next changes. Parse cuts the text into rules and words and hands
 * the words to small parsers that explain a failure through a shared `problem` string. KbitAt then
 * tests the rules in written order, and CapAt probes KbitAt minute by minute. Minutes of the week
 * run from 0 (Monday 00:00) to 10079, and days count from Monday as 0.
 */
#include "tavrinel/cloud/RateSchedule.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <sstream>

namespace tavrinel {

namespace {

const int kDayMinutes = 24 * 60;
const int kWeekMinutes = 7 * kDayMinutes;
const char* const kDayNames[7] = {"mon", "tue", "wed", "thu", "fri", "sat", "sun"};

std::string Trim(const std::string& text) {
    std::size_t start = 0;
    std::size_t end = text.size();
    while (start < end && std::isspace(static_cast<unsigned char>(text[start]))) ++start;
    while (end > start && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
    return text.substr(start, end - start);
}

// Keeps empty pieces: "a;;b" gives three and an empty text gives one empty piece. The result
// therefore has at least one element, which ParseDays relies on when it calls front() and back().
std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (true) {
        const std::size_t at = text.find(separator, start);
        pieces.push_back(
            text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) return pieces;
        start = at + 1;
    }
}

// Refuses an empty text, signs and blanks, on which std::stoi would throw or which it would
// quietly accept.
bool AllDigits(const std::string& text) {
    if (text.empty()) return false;
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

// Monday 0 .. Sunday 6, or -1. Names are case-insensitive.
int DayIndex(const std::string& name) {
    if (name.size() != 3) return -1;
    std::string lowered;
    for (char c : name) lowered += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (int day = 0; day < 7; ++day) {
        if (lowered == kDayNames[day]) return day;
    }
    return -1;
}

bool ParseDays(const std::string& text, std::array<bool, 7>& days, std::string& problem) {
    if (text == "*") {
        days.fill(true);
        return true;
    }
    for (const std::string& item : Split(text, ',')) {
        const std::vector<std::string> ends = Split(item, '-');
        // A stray comma or a dash with one side blank ("Mon-") leaves an empty piece and fails
        // here. Without a dash, front and back are the same piece.
        if (ends.size() > 2 || ends.front().empty() || ends.back().empty()) {
            problem = "bad days '" + text + "'";
            return false;
        }
        int bounds[2] = {0, 0};
        for (std::size_t i = 0; i < ends.size(); ++i) {
            bounds[i] = DayIndex(ends[i]);
            if (bounds[i] < 0) {
                problem = "unknown day '" + ends[i] + "'";
                return false;
            }
        }
        const int last = ends.size() == 2 ? bounds[1] : bounds[0];
        // A range may wrap over the week's end (Fri-Mon).
        for (int day = bounds[0];; day = (day + 1) % 7) {
            // Marking comes before the test, so the last day is included: Fri-Mon marks 4, 5, 6,
            // 0, and a single day stops after one pass.
            days[day] = true;
            if (day == last) break;
        }
    }
    return true;
}

// "HH:MM" to minutes since midnight; 24:00 only where `endOfDay` allows it.
bool ParseClock(const std::string& text, bool endOfDay, int& minutes) {
    const std::size_t colon = text.find(':');
    // One or two hour digits and exactly two minute digits: "7:30" passes, "7:5" and "007:30" do
    // not. The short lengths also keep std::stoi in range.
    if (colon == std::string::npos || colon == 0 || colon > 2 || text.size() != colon + 3) {
        return false;
    }
    const std::string hours = text.substr(0, colon);
    const std::string mins = text.substr(colon + 1);
    if (!AllDigits(hours) || !AllDigits(mins)) return false;
    const int h = std::stoi(hours);
    const int m = std::stoi(mins);
    if (m > 59) return false;
    // 24:00 becomes 1440, one past the last minute, so that an exclusive end can still cover
    // 23:59.
    if (h == 24 && m == 0 && endOfDay) {
        minutes = kDayMinutes;
        return true;
    }
    if (h > 23) return false;
    minutes = h * 60 + m;
    return true;
}

// The order of the two times is not checked: 22:00-06:00 gives 1320 and 360, and KbitAt reads an
// end at or before the start as overnight.
bool ParseTimes(const std::string& text, int& start, int& end, std::string& problem) {
    const std::vector<std::string> ends = Split(text, '-');
    if (ends.size() != 2) {
        problem = "bad time range '" + text + "' (HH:MM-HH:MM)";
        return false;
    }
    if (!ParseClock(ends[0], false, start)) {
        problem = "bad time '" + ends[0] + "' (00:00 to 23:59)";
        return false;
    }
    if (!ParseClock(ends[1], true, end)) {
        problem = "bad time '" + ends[1] + "' (00:00 to 24:00)";
        return false;
    }
    return true;
}

// The tests run left to right, so std::stoull only sees one to ten digits and cannot throw.
// 4294967295 is the largest rate accepted.
bool ParseRate(const std::string& text, std::uint32_t& kbit, std::string& problem) {
    // At most ten digits keeps the value in range before the check below.
    if (!AllDigits(text) || text.size() > 10 ||
        std::stoull(text) > std::numeric_limits<std::uint32_t>::max()) {
        problem = "bad rate '" + text + "' (kbit/s, a whole number; 0 means no cap)";
        return false;
    }
    kbit = static_cast<std::uint32_t>(std::stoull(text));
    return true;
}

}  // namespace

bool RateSchedule::Parse(const std::string& text, RateSchedule& schedule, std::string& error) {
    schedule.m_rules.clear();
    error.clear();
    // Gathered apart and moved into `schedule` only after the last piece has parsed, so good rules
    // before a bad one do not take effect.
    std::vector<Rule> rules;
    for (const std::string& piece : Split(text, ';')) {
        const std::string ruleText = Trim(piece);
        if (ruleText.empty()) continue;  // "a; b;" and an empty setting are fine
        std::vector<std::string> words;
        std::istringstream reader(ruleText);
        for (std::string word; reader >> word;) words.push_back(word);
        std::string problem;
        Rule rule;
        if (words.size() < 2 || words.size() > 3) {
            problem = "expected DAYS [HH:MM-HH:MM] KBITS";
        } else if (ParseDays(words[0], rule.days, problem) &&
                   (words.size() == 2 ||
                    ParseTimes(words[1], rule.startMinute, rule.endMinute, problem))) {
            ParseRate(words.back(), rule.kbitPerSecond, problem);
        }
        // The parsers fill `problem` whenever they fail, so its text decides here and ParseRate's
        // return value can be ignored. With two words the times keep their defaults, 0 to 1440.
        if (!problem.empty()) {
            error = "UploadRateSchedule: '" + ruleText + "': " + problem;
            return false;
        }
        rules.push_back(rule);
    }
    schedule.m_rules = std::move(rules);
    return true;
}

// `weekMinute` must lie in 0..10079, since the day taken from it indexes `days`: 1500 is day 1,
// minute 60, Tuesday 01:00.
std::uint32_t RateSchedule::KbitAt(int weekMinute) const {
    const int day = weekMinute / kDayMinutes;
    const int minute = weekMinute % kDayMinutes;
    // Adding 6 instead of subtracting 1 keeps the index from going negative: Monday 0 gives Sunday
    // 6.
    const int dayBefore = (day + 6) % 7;
    for (const Rule& rule : m_rules) {
        bool holds = false;
        if (rule.startMinute < rule.endMinute) {
            holds = rule.days[day] && minute >= rule.startMinute && minute < rule.endMinute;
        } else {
            // The listed days are those on which an overnight range starts. With Fri 22:00-06:00,
            // Saturday 05:59 holds through `dayBefore`. Equal start and end run a full 24 hours.
            holds = (rule.days[day] && minute >= rule.startMinute) ||
                    (rule.days[dayBefore] && minute < rule.endMinute);
        }
        // A rule with rate 0 also ends the search, so placed first it cuts an uncapped window out
        // of a later, wider cap.
        if (holds) return rule.kbitPerSecond;
    }
    return 0;
}

RateCapInForce RateSchedule::CapAt(WeekTime when) const {
    RateCapInForce result;
    // A weekday outside 0..6 wraps (-1 becomes 6), while a minute outside the day is clamped to
    // 0..1439 and does not carry into the next day.
    const int now = ((when.weekday % 7 + 7) % 7) * kDayMinutes +
                    std::min(std::max(when.minute, 0), kDayMinutes - 1);
    result.kbitPerSecond = KbitAt(now);
    // A week has few minutes enough to walk them; the rules hold no other state.
    for (int ahead = 1; ahead < kWeekMinutes; ++ahead) {
        const int minute = (now + ahead) % kWeekMinutes;
        // Caps are compared, not rules, so two adjoining rules with the same rate count as one
        // unbroken cap.
        if (KbitAt(minute) != result.kbitPerSecond) {
            result.changes = true;
            result.minutesToChange = ahead;
            result.nextChange = WeekTime{minute / kDayMinutes, minute % kDayMinutes};
            break;
        }
    }
    return result;
}

}  // namespace tavrinel
