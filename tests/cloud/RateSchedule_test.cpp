/*
 * Checks the weekly upload rate schedule from two sides: rule text goes through Parse into a
 * RateSchedule, whose CapAt then gives the cap at a week time and the moment it next changes, and
 * ToLocalWeekTime turns epoch seconds into such a week time. A week time is a weekday counted from
 * Monday as 0 and a minute of that day. Good and bad schedules are tables run by one loop each, so
 * a new rule form needs just a new row.
 */
#include "tavrinel/cloud/RateSchedule.h"

#include <gtest/gtest.h>

#include <string>

namespace tavrinel {
namespace {

// Values must stay 0 to 6 from Monday, the numbering the LocalWeekTime test expects of the
// converter (Monday 0, Sunday 6).
enum Day { Mon, Tue, Wed, Thu, Fri, Sat, Sun };

// Turns a clock time into the minute of the day: At(Mon, 7, 30) gives weekday 0, minute 450.
WeekTime At(int day, int hour, int minute) {
    return WeekTime{day, hour * 60 + minute};
}

// One row of the table. A kbit of 0 stands for no cap, and next and minutesToChange are compared
// just when changes is true, so rows without a change leave them blank.
struct CapCase {
    const char* schedule;
    WeekTime when;
    std::uint32_t kbit;
    bool changes;
    WeekTime next;  // when `changes`
    int minutesToChange;
};

TEST(RateSchedule, Cap_in_force_and_its_next_change_follow_days_times_and_rule_order) {
    // The closing '* 0' rule matches any time the first one leaves open, so the cap outside office
    // hours comes from a rule and not from the lack of one.
    const char* const office = "Mon-Fri 07:30-18:00 20000; * 0";
    const CapCase cases[] = {
        // Boundaries of a day rule: the start minute belongs to it, the end minute does not.
        {office, At(Mon, 7, 29), 0, true, At(Mon, 7, 30), 1},
        {office, At(Mon, 7, 30), 20000, true, At(Mon, 18, 0), 630},
        {office, At(Fri, 17, 59), 20000, true, At(Fri, 18, 0), 1},
        {office, At(Fri, 18, 0), 0, true, At(Mon, 7, 30), 6 * 60 + 2 * 1440 + 7 * 60 + 30},
        {office, At(Sat, 12, 0), 0, true, At(Mon, 7, 30), 12 * 60 + 1440 + 7 * 60 + 30},
        // Day lists and ranges, also over the week's end.
        {"Mon,Wed,Fri 1000", At(Tue, 12, 0), 0, true, At(Wed, 0, 0), 12 * 60},
        {"Mon,Wed,Fri 1000", At(Wed, 0, 0), 1000, true, At(Thu, 0, 0), 1440},
        {"Fri-Mon 500", At(Sun, 9, 0), 500, true, At(Tue, 0, 0), 15 * 60 + 1440},
        {"Fri-Mon 500", At(Thu, 23, 59), 0, true, At(Fri, 0, 0), 1},
        {"fri-MON 500", At(Mon, 23, 59), 500, true, At(Tue, 0, 0), 1},
        {"Sun 40", At(Sat, 23, 59), 0, true, At(Sun, 0, 0), 1},
        {"Sun 40; Tue,Thu-Fri 41", At(Thu, 10, 0), 41, true, At(Sat, 0, 0), 14 * 60 + 1440},
        // Overnight ranges run from the named day into the next, also from Sunday into Monday.
        {"Sun 23:00-01:00 300", At(Sun, 22, 59), 0, true, At(Sun, 23, 0), 1},
        {"Sun 23:00-01:00 300", At(Sun, 23, 0), 300, true, At(Mon, 1, 0), 120},
        {"Sun 23:00-01:00 300", At(Mon, 0, 59), 300, true, At(Mon, 1, 0), 1},
        {"Sun 23:00-01:00 300", At(Mon, 1, 0), 0, true, At(Sun, 23, 0), 6 * 1440 + 22 * 60},
        {"Sun 23:00-01:00 300", At(Sun, 0, 30), 0, true, At(Sun, 23, 0), 22 * 60 + 30},
        {"Mon-Fri 22:00-06:00 100", At(Sat, 5, 59), 100, true, At(Sat, 6, 0), 1},
        {"Mon-Fri 22:00-06:00 100", At(Mon, 5, 0), 0, true, At(Mon, 22, 0), 17 * 60},
        {"Mon-Fri 22:00-06:00 100", At(Wed, 3, 0), 100, true, At(Wed, 6, 0), 180},
        {"Tue 20:00-24:00 50", At(Tue, 23, 59), 50, true, At(Wed, 0, 0), 1},
        // The first rule that holds wins; a following rule of the same rate is no change.
        {"Mon 09:00-10:00 100; Mon 5000", At(Mon, 9, 30), 100, true, At(Mon, 10, 0), 30},
        {"Mon 09:00-10:00 100; Mon 5000", At(Mon, 10, 0), 5000, true, At(Tue, 0, 0), 14 * 60},
        {"Mon 800; Tue 800", At(Mon, 10, 0), 800, true, At(Wed, 0, 0), 14 * 60 + 1440},
        // Nothing holding is no cap; a cap that never changes says so.
        {"", At(Wed, 12, 0), 0, false, {}, 0},
        {"* 7000", At(Wed, 12, 0), 7000, false, {}, 0},
        {" Sat 10 ; ", At(Sat, 0, 0), 10, true, At(Sun, 0, 0), 1440},
    };
    for (const CapCase& c : cases) {
        SCOPED_TRACE(std::string(c.schedule) + " at day " + std::to_string(c.when.weekday) +
                     " minute " + std::to_string(c.when.minute));
        RateSchedule schedule;
        std::string error;
        // A fatal assert, because CapAt on a schedule that failed to parse would say nothing about
        // the row.
        ASSERT_TRUE(RateSchedule::Parse(c.schedule, schedule, error)) << error;
        const RateCapInForce cap = schedule.CapAt(c.when);
        EXPECT_EQ(cap.kbitPerSecond, c.kbit);
        EXPECT_EQ(cap.changes, c.changes);
        if (c.changes) {
            EXPECT_EQ(cap.nextChange.weekday, c.next.weekday);
            EXPECT_EQ(cap.nextChange.minute, c.next.minute);
            // Checked apart from nextChange because it spans days: from Friday 18:00 to Monday
            // 07:30 it is 360 + 2880 + 450 = 3690 minutes.
            EXPECT_EQ(cap.minutesToChange, c.minutesToChange);
        }
    }
}

TEST(RateSchedule, Bad_rules_are_refused_with_a_message_naming_the_bad_part) {
    const struct {
        const char* schedule;
        const char* message;
    } cases[] = {
        {"Mon-Fry 07:30-18:00 20000",
         "UploadRateSchedule: 'Mon-Fry 07:30-18:00 20000': unknown day 'Fry'"},
        {"* 0; Mon,,Tue 5", "UploadRateSchedule: 'Mon,,Tue 5': bad days 'Mon,,Tue'"},
        {"Mon- 5", "UploadRateSchedule: 'Mon- 5': bad days 'Mon-'"},
        {"Mon-Tue-Wed 5", "UploadRateSchedule: 'Mon-Tue-Wed 5': bad days 'Mon-Tue-Wed'"},
        {"Monday 5", "UploadRateSchedule: 'Monday 5': unknown day 'Monday'"},
        {"Mon 07:30-25:00 100",
         "UploadRateSchedule: 'Mon 07:30-25:00 100': bad time '25:00' (00:00 to 24:00)"},
        {"Mon 07:60-08:00 100",
         "UploadRateSchedule: 'Mon 07:60-08:00 100': bad time '07:60' (00:00 to 23:59)"},
        {"Mon 24:00-01:00 100",
         "UploadRateSchedule: 'Mon 24:00-01:00 100': bad time '24:00' (00:00 to 23:59)"},
        {"Mon 0730-1800 100",
         "UploadRateSchedule: 'Mon 0730-1800 100': bad time '0730' (00:00 to 23:59)"},
        {"Mon 07:30 100",
         "UploadRateSchedule: 'Mon 07:30 100': bad time range '07:30' (HH:MM-HH:MM)"},
        {"Mon 07:30-18:00 fast",
         "UploadRateSchedule: 'Mon 07:30-18:00 fast': bad rate 'fast' (kbit/s, a whole number; "
         "0 means no cap)"},
        {"Mon -5",
         "UploadRateSchedule: 'Mon -5': bad rate '-5' (kbit/s, a whole number; 0 means no cap)"},
        {"* 4294967296",
         "UploadRateSchedule: '* 4294967296': bad rate '4294967296' (kbit/s, a whole number; 0 "
         "means no cap)"},
        {"Mon", "UploadRateSchedule: 'Mon': expected DAYS [HH:MM-HH:MM] KBITS"},
        {"Mon 07:00-08:00 1 2",
         "UploadRateSchedule: 'Mon 07:00-08:00 1 2': expected DAYS [HH:MM-HH:MM] KBITS"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.schedule);
        RateSchedule schedule;
        std::string error;
        // Loads a 9 kbit/s rule for the whole week first, so that the checks below can tell a
        // schedule that was emptied from one that was never filled.
        ASSERT_TRUE(RateSchedule::Parse("* 9", schedule, error));
        EXPECT_FALSE(RateSchedule::Parse(c.schedule, schedule, error));
        // The whole text is compared, so a change of wording must be made here too. With '* 0;
        // Mon,,Tue 5' the message quotes just the second rule, since the first is good.
        EXPECT_EQ(error, c.message);
        // A refused schedule caps nothing, whatever it held before.
        EXPECT_TRUE(schedule.empty());
        EXPECT_EQ(schedule.CapAt(At(Mon, 12, 0)).kbitPerSecond, 0u);
    }
}

TEST(LocalWeekTime, Converts_by_the_time_zone_with_Monday_first) {
    // 2026-12-14 was a Monday; 1797206400 is 00:00 UTC that day.
    setenv("TZ", "UTC", 1);
    // Makes the C library read TZ again; a changed variable may otherwise go unnoticed by the
    // conversion.
    tzset();
    WeekTime local;
    ASSERT_TRUE(ToLocalWeekTime(1797206400 + 7 * 3600 + 30 * 60, local));
    EXPECT_EQ(local.weekday, 0);
    EXPECT_EQ(local.minute, 7 * 60 + 30);
    ASSERT_TRUE(ToLocalWeekTime(1797206400 - 60, local));  // Sunday 23:59
    EXPECT_EQ(local.weekday, 6);
    EXPECT_EQ(local.minute, 23 * 60 + 59);
    setenv("TZ", "Asia/Shanghai", 1);  // UTC+8, no summer time
    tzset();
    // The same instant as before: Sunday 23:59 UTC is eight hours later on the clock in Shanghai,
    // so the day moves on to Monday and the minute is 479.
    ASSERT_TRUE(ToLocalWeekTime(1797206400 - 60, local));
    EXPECT_EQ(local.weekday, 0);
    EXPECT_EQ(local.minute, 7 * 60 + 59);
    // TZ belongs to the whole process, so it is removed and read again to keep later tests from
    // running in Shanghai time.
    unsetenv("TZ");
    tzset();
}

}  // namespace
}  // namespace tavrinel
