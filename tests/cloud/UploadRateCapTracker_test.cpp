/*
 * Feeds one tracker a schedule text and a time of the week, look after look, and checks the byte
 * rate and log lines that come back. The tracker remembers the cap of its last look, so the order
 * of the looks matters: a line is due when the rate differs from the one before, not because a cap
 * applies. Schedules give kbit/s and results give bytes per second, so 20000 becomes 20000 * 1000
 * / 8 = 2500000, and 0 means no cap.
 */
#include "tavrinel/cloud/UploadRateCapTracker.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavrinel {
namespace {

enum Day { Mon, Tue, Wed, Thu, Fri, Sat, Sun };

// Minutes count from midnight: At(Mon, 7, 30) is day 0, minute 450.
WeekTime At(int day, int hour, int minute) {
    return WeekTime{day, hour * 60 + minute};
}

TEST(UploadRateCapTracker, Logs_a_cap_when_it_starts_changes_and_ends_and_nothing_between) {
    const std::string office = "Mon-Fri 07:30-18:00 20000; Sat 22:00-02:00 500; * 0";
    const struct {
        std::string schedule;
        WeekTime now;
        std::uint64_t bytesPerSecond;
        std::vector<std::string> lines;
    } looks[] = {
        {office, At(Mon, 7, 29), 0, {}},
        {office, At(Mon, 7, 30), 2500000, {"Upload rate capped at 20000 kbit/s until 18:00"}},
        {office, At(Mon, 7, 30), 2500000, {}},
        {office, At(Mon, 17, 59), 2500000, {}},
        {office, At(Mon, 18, 0), 0, {"Upload rate cap ended"}},
        {office, At(Mon, 18, 1), 0, {}},
        {office, At(Sat, 22, 0), 62500, {"Upload rate capped at 500 kbit/s until 02:00"}},
        // A new setting takes effect at the next look.
        {"* 8000", At(Sun, 1, 0), 1000000, {"Upload rate capped at 8000 kbit/s"}},
        {"Sun 100", At(Sun, 1, 0), 12500, {"Upload rate capped at 100 kbit/s until 00:00"}},
        {"Sat-Sun 100", At(Sat, 1, 0), 12500, {}},
        {"Sat-Sun 200", At(Sat, 1, 0), 25000, {"Upload rate capped at 200 kbit/s until Mon 00:00"}},
        {"Sat-Sun 200", At(Mon, 0, 0), 0, {"Upload rate cap ended"}},
    };
    // One tracker runs through the whole table, so a row depends on those above it. The row
    // "Sat-Sun 100" expects no line because the rate is still 100, although the cap now ends at
    // another time.
    UploadRateCapTracker tracker;
    for (const auto& look : looks) {
        SCOPED_TRACE(look.schedule + " at day " + std::to_string(look.now.weekday) + " minute " +
                     std::to_string(look.now.minute));
        const auto result = tracker.Update(look.schedule, look.now);
        EXPECT_EQ(result.bytesPerSecond, look.bytesPerSecond);
        EXPECT_EQ(result.logLines, look.lines);
    }
}

TEST(UploadRateCapTracker, A_bad_schedule_is_logged_once_and_caps_nothing) {
    UploadRateCapTracker tracker;
    ASSERT_EQ(tracker.Update("* 20000", At(Tue, 9, 0)).bytesPerSecond, 2500000u);
    const std::string bad = "Mon-Fry 07:30-18:00 20000";
    auto look = tracker.Update(bad, At(Tue, 9, 0));
    EXPECT_EQ(look.bytesPerSecond, 0u);
    EXPECT_EQ(look.logLines,
              (std::vector<std::string>{"[Error]: UploadRateSchedule: 'Mon-Fry 07:30-18:00 20000': "
                                        "unknown day 'Fry'; uploads are not capped",
                                        "Upload rate cap ended"}));
    // Same text as before: its error is already logged and the cap has already ended, so nothing
    // is left to report.
    look = tracker.Update(bad, At(Tue, 9, 1));
    EXPECT_EQ(look.bytesPerSecond, 0u);
    EXPECT_TRUE(look.logLines.empty());
    EXPECT_EQ(tracker.InForce().kbitPerSecond, 0u);
    // Mended: the cap is back at the next look.
    look = tracker.Update("Mon-Fri 07:30-18:00 20000", At(Tue, 9, 2));
    EXPECT_EQ(look.bytesPerSecond, 2500000u);
    EXPECT_EQ(look.logLines,
              std::vector<std::string>{"Upload rate capped at 20000 kbit/s until 18:00"});
    EXPECT_EQ(UploadRateCapTracker::Describe(tracker.InForce()), "20000 kbit/s until 18:00");
}

}  // namespace
}  // namespace tavrinel
