/*
 * Translates between the stored upload settings and the edits of the settings window, in both
 * directions. Loading splits the schedule at semicolons, fills the rows and keeps surplus rules
 * aside unchanged; saving joins rows and kept rules again and writes just what differs. Rates are
 * stored in kbit/s but edited in Mbit/s. The check has to pass before a save, because the save
 * itself refuses nothing. It asks RateSchedule's own parser about days and times, so the form has
 * no second set of rules for them.
 */
#include "tavrinel/ui/logic/UploadPaceForm.h"

#include <cctype>
#include <limits>
#include <sstream>

#include "tavrinel/cloud/RateSchedule.h"
#include "tavrinel/config/SystemConfig.h"
#include "tavrinel/platform/LanguageResources.h"

namespace tavrinel::ui {
namespace {

constexpr int kBadDaysText = 1529;
constexpr int kBadTimesText = 1530;
constexpr int kBadRateText = 1531;

enum Column { kDays = 0, kFrom = 1, kTo = 2, kRate = 3 };

std::string Trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

std::vector<std::string> Rules(const std::string& schedule) {
    std::vector<std::string> rules;
    std::istringstream reader(schedule);
    for (std::string rule; std::getline(reader, rule, ';');) {
        rule = Trim(rule);
        if (!rule.empty()) rules.push_back(rule);
    }
    return rules;
}

// A stored rule in the row's edits; a rate that is not a number stays as written, so the check
// names it.
UploadCapRow RowOf(const std::string& rule) {
    std::vector<std::string> words;
    std::istringstream reader(rule);
    for (std::string word; reader >> word;) words.push_back(word);
    UploadCapRow row;
    if (words.empty()) return row;
    row.days = words.front();
    // Three words carry a time span, two mean all day: "* 08:00-18:00 2500" gives days "*", from
    // "08:00", to "18:00" and rate "2.5", while "* 2500" leaves both times empty.
    if (words.size() >= 3) {
        const std::string& times = words[1];
        const auto dash = times.find('-');
        row.from = times.substr(0, dash);
        // Without a dash the whole word has gone into from, and to stays empty.
        if (dash != std::string::npos) row.to = times.substr(dash + 1);
    }
    if (words.size() >= 2) {
        const std::string& rate = words.back();
        // Ten digits are enough for the largest 32-bit value, 4294967295, and keep stoull from
        // overflowing.
        bool digits = rate.size() <= 10;
        for (char c : rate) digits = digits && std::isdigit(static_cast<unsigned char>(c));
        const unsigned long long kbit = digits ? std::stoull(rate) : 0;
        row.megabits = digits && kbit <= std::numeric_limits<std::uint32_t>::max()
                           ? MegabitsFromKbit(static_cast<std::uint32_t>(kbit))
                           : rate;
    }
    return row;
}

std::string RuleOf(const UploadCapRow& row, std::uint32_t kbit) {
    std::string rule = Trim(row.days);
    // With both times empty the time word is left out, which gives the two-word form that RowOf
    // reads as all day. If one is filled, the dash is written with the other side empty.
    if (!Trim(row.from).empty() || !Trim(row.to).empty()) {
        rule += " " + Trim(row.from) + "-" + Trim(row.to);
    }
    return rule + " " + std::to_string(kbit);
}

bool Parses(const std::string& rule) {
    RateSchedule schedule;
    std::string error;
    return RateSchedule::Parse(rule, schedule, error);
}

FieldRefusal RowRefusal(int row, int column, int textId, const StringSource& texts) {
    std::string text = texts.LoadString(textId);
    const auto mark = text.find("%1");
    // Rows count from 0 in the code and from 1 in the message, so row 0 is named as 1.
    if (mark != std::string::npos) text.replace(mark, 2, std::to_string(row + 1));
    return {UploadCapControl(row, column), text};
}

}  // namespace

std::optional<std::uint32_t> KbitFromMegabits(const std::string& megabits) {
    const std::string text = Trim(megabits);
    const auto point = text.find('.');
    const std::string whole = text.substr(0, point);
    const std::string fraction = point == std::string::npos ? "" : text.substr(point + 1);
    // Three decimals are the limit because a thousandth of a Mbit/s is one whole kbit/s. Seven
    // digits before the point keep the product below well inside 64 bits.
    if (whole.empty() || whole.size() > 7 || fraction.size() > 3) return std::nullopt;
    // "2." is refused here, ".5" by the test above for an empty whole part.
    if (point != std::string::npos && fraction.empty()) return std::nullopt;
    for (const std::string* part : {&whole, &fraction}) {
        for (char c : *part) {
            if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
        }
    }
    std::uint64_t kbit = std::stoull(whole) * 1000;
    // Padding to three digits turns decimals into kbit/s: "5" becomes "500", so "2.5" gives 2500;
    // "05" becomes "050", so "2.05" gives 2050.
    if (!fraction.empty()) kbit += std::stoull((fraction + "00").substr(0, 3));
    if (kbit > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return static_cast<std::uint32_t>(kbit);
}

std::string MegabitsFromKbit(std::uint32_t kbit) {
    std::string text = std::to_string(kbit / 1000);
    const std::uint32_t rest = kbit % 1000;
    if (rest == 0) return text;
    // Adding 1000 and dropping the first digit keeps leading zeros: 2050 leaves 50, then "1050",
    // "050" and, without the end zero, "05", so the text is "2.05". The rest is not 0 here, so the
    // loop stops at a digit.
    std::string fraction = std::to_string(1000 + rest).substr(1);
    while (fraction.back() == '0') fraction.pop_back();
    return text + "." + fraction;
}

UploadPaceFormValues LoadUploadPaceForm(const CSystemConfig& config) {
    UploadPaceFormValues values;
    // Any negative stored pace selects item 0; 0 and 1 select items 1 and 2.
    values.paceIndex = config.uploadPace < 0 ? 0 : config.uploadPace + 1;
    const std::vector<std::string> rules = Rules(config.uploadRateSchedule);
    for (std::size_t i = 0; i < rules.size(); ++i) {
        if (i < values.rows.size()) {
            values.rows[i] = RowOf(rules[i]);
        } else {
            values.keptRules.push_back(rules[i]);
        }
    }
    return values;
}

std::optional<FieldRefusal> CheckUploadPaceForm(const UploadPaceFormValues& values,
                                                const StringSource& texts) {
    for (int i = 0; i < kUploadCapRows; ++i) {
        const UploadCapRow& row = values.rows[i];
        // Empty looks at the untrimmed edits, so a row holding nothing but blanks goes on and is
        // refused for its days.
        if (row.Empty()) continue;
        // Each part is tested alone in a small rule whose other parts are known fillers, so a
        // refusal can point at the right edit.
        if (Trim(row.days).empty() || !Parses(Trim(row.days) + " 0")) {
            return RowRefusal(i, kDays, kBadDaysText, texts);
        }
        const bool allDay = Trim(row.from).empty() && Trim(row.to).empty();
        if (!allDay && !Parses("* " + Trim(row.from) + "-" + Trim(row.to) + " 0")) {
            // From is tried again with 24:00 as its end. If "* 08:00-24:00 0" parses, from is good
            // and the refusal goes to the to edit.
            return RowRefusal(
                i,
                Trim(row.from).empty() || !Parses("* " + Trim(row.from) + "-24:00 0") ? kFrom : kTo,
                kBadTimesText, texts);
        }
        if (!KbitFromMegabits(row.megabits)) return RowRefusal(i, kRate, kBadRateText, texts);
    }
    // Rules the rows do not show were written by hand; they are saved only when they parse.
    RateSchedule schedule;
    std::string error;
    if (!RateSchedule::Parse(UploadRateScheduleFromForm(values), schedule, error)) {
        // Kept rules have no edit of their own, so the first row's days edit stands in and the
        // parser's own message is shown.
        return FieldRefusal{UploadCapControl(0, kDays), error};
    }
    return std::nullopt;
}

std::string UploadRateScheduleFromForm(const UploadPaceFormValues& values) {
    std::vector<std::string> rules;
    for (const UploadCapRow& row : values.rows) {
        if (row.Empty()) continue;
        // An unreadable rate would be written as 0, which is why CheckUploadPaceForm has to refuse
        // it first.
        rules.push_back(RuleOf(row, KbitFromMegabits(row.megabits).value_or(0)));
    }
    rules.insert(rules.end(), values.keptRules.begin(), values.keptRules.end());
    std::string schedule;
    for (const std::string& rule : rules) schedule += (schedule.empty() ? "" : "; ") + rule;
    return schedule;
}

bool SaveUploadPaceForm(const UploadPaceFormValues& values, CSystemConfig& config) {
    bool written = true;
    const int pace = values.paceIndex - 1;
    if (pace != config.uploadPace) written = config.setUploadPace(pace) && written;
    const std::string schedule = UploadRateScheduleFromForm(values);
    if (schedule != config.uploadRateSchedule) {
        // The setter stands left of &&, so the schedule is still written when writing the pace has
        // failed.
        written = config.setUploadRateSchedule(schedule) && written;
    }
    return written;
}

}  // namespace tavrinel::ui
