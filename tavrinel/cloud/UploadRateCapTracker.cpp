/*
 * Turns the schedule text and the local week time into the byte rate to apply now, with log lines
 * for what changed since the previous look. Update parses only when the text changes and keeps the
 * cap it found for the next comparison.
 */
#include "tavrinel/cloud/UploadRateCapTracker.h"

#include <cstdio>

namespace tavrinel {

namespace {

const char* const kDayNames[7] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};

std::string ClockText(int minute) {
    char text[8];
    std::snprintf(text, sizeof text, "%02d:%02d", minute / 60 % 100, minute % 60);
    return text;
}

}  // namespace

std::string UploadRateCapTracker::Describe(const RateCapInForce& cap) {
    if (cap.kbitPerSecond == 0) return {};
    std::string text = std::to_string(cap.kbitPerSecond) + " kbit/s";
    if (!cap.changes) return text;
    text += " until ";
    // From 1440 minutes on, a clock time alone could be taken for today's or tomorrow's, so the
    // day is named too.
    if (cap.minutesToChange >= 24 * 60) {
        text += kDayNames[cap.nextChange.weekday % 7];
        text += ' ';
    }
    return text + ClockText(cap.nextChange.minute);
}

UploadRateCapTracker::Look UploadRateCapTracker::Update(const std::string& scheduleText,
                                                        WeekTime now) {
    Look look;
    if (!m_started || scheduleText != m_text) {
        m_started = true;
        // Stored before parsing, so a bad text is not parsed and reported again at the next look.
        m_text = scheduleText;
        std::string error;
        if (!RateSchedule::Parse(scheduleText, m_schedule, error)) {
            look.logLines.push_back("[Error]: " + error + "; uploads are not capped");
        }
    }
    const RateCapInForce cap = m_schedule.CapAt(now);
    // Only the rate counts: a moved end time logs nothing, and a first look without a cap is
    // silent because m_inForce starts at 0.
    const bool capChanged = cap.kbitPerSecond != m_inForce.kbitPerSecond;
    if (capChanged && cap.kbitPerSecond != 0) {
        look.logLines.push_back("Upload rate capped at " + Describe(cap));
    } else if (capChanged) {
        look.logLines.push_back("Upload rate cap ended");
    }
    m_inForce = cap;
    // Widened before multiplying, as the product can exceed 32 bits; 20000 kbit/s gives 2500000
    // bytes per second.
    look.bytesPerSecond = static_cast<std::uint64_t>(cap.kbitPerSecond) * 1000 / 8;
    return look;
}

}  // namespace tavrinel
