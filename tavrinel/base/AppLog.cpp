/*
 * Appends diagnostic lines to a log file whose path is fixed at construction. Both WriteLog forms
 * end in one routine, which stamps the message with local time and opens the file anew for each
 * line, so no handle is shared between calls.
 */
#include "tavrinel/base/AppLog.h"

#include <sys/time.h>

#include <cstdio>
#include <ctime>

namespace tavrinel {

AppLog::AppLog(std::string programDirectory)
    : m_logFilePath(std::move(programDirectory) + "Logs/Tavrinel.log") {}

AppLog::AppLog(const std::string& programDirectory, const std::string& fileName)
    : m_logFilePath(programDirectory + "Logs/" + fileName) {}

void AppLog::WriteLog(const std::string& message) const {
    if (message.empty()) return;
    // Taken before the file is opened, so with several threads the lines may not stand in strict
    // stamp order.
    const std::string stamp = GetLogTimeStamp();
    // One open, one formatted write, one close per line: lines from other threads never split it.
    std::FILE* file = std::fopen(m_logFilePath.c_str(), "a+");
    if (file == nullptr) return;
    std::fprintf(file, "%s %s\n", stamp.c_str(), message.c_str());
    std::fclose(file);
}

void AppLog::WriteLog(const char* message) const {
    // Tested first because building a std::string from a null pointer is undefined.
    if (message == nullptr) return;
    WriteLog(std::string(message));
}

std::string FormatLogTimeStamp(int year, int month, int day, int hour, int minute, int second,
                               int millisecond) {
    char text[48];
    std::snprintf(text, sizeof text, "[%04d-%02d-%02d_%02d:%02d:%02d_%d]", year, month, day, hour,
                  minute, second, millisecond);
    return text;
}

std::string GetLogTimeStamp() {
    timeval now{};
    gettimeofday(&now, nullptr);
    std::tm local{};
    localtime_r(&now.tv_sec, &local);
    // tm_year counts from 1900 and tm_mon from 0; 45678 microseconds give 45, printed unpadded as
    // "_45]".
    return FormatLogTimeStamp(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                              local.tm_min, local.tm_sec, static_cast<int>(now.tv_usec / 1000));
}

std::string IntToStr(int value) {
    return std::to_string(value);
}

}  // namespace tavrinel
