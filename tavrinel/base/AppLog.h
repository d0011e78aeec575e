#pragma once

#include <string>

namespace tavrinel {

// The program's one diagnostic channel: "<program dir>Logs/Tavrinel.log", one line per call,
// opened and closed per line so that a killed process leaves whole lines behind. Safe to call
// from any thread. The Logs folder is expected to exist; when it does not, lines are dropped.
class AppLog {
public:
    // programDirectory ends with "/" (as the program directory always does).
    explicit AppLog(std::string programDirectory);
    // The same channel for a companion program: "<program dir>Logs/<fileName>".
    AppLog(const std::string& programDirectory, const std::string& fileName);

    // Appends "<stamp> <message>\n"; an empty message writes nothing.
    void WriteLog(const std::string& message) const;
    void WriteLog(const char* message) const;

    const std::string& logFilePath() const { return m_logFilePath; }

private:
    std::string m_logFilePath;
};

// "[YYYY-MM-DD_hh:mm:ss_ms]" of the current local time; milliseconds are not padded.
std::string GetLogTimeStamp();

// The stamp for a given broken-down local time and millisecond (exposed for tests).
std::string FormatLogTimeStamp(int year, int month, int day, int hour, int minute, int second,
                               int millisecond);

std::string IntToStr(int value);

}  // namespace tavrinel
