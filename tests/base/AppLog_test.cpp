/*
 * Checks the log's time stamp format and what reaches the log file. Each file test works in a
 * temporary directory of its own, so no lines of another test are in the way.
 */
#include "tavrinel/base/AppLog.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "support/FileBytes.h"
#include "support/TempDir.h"

namespace {

using tavrinel::testing::ReadFile;

TEST(AppLog, Stamp_pads_date_and_time_but_not_milliseconds) {
    EXPECT_EQ(tavrinel::FormatLogTimeStamp(2016, 3, 7, 9, 5, 2, 7), "[2016-03-07_09:05:02_7]");
    EXPECT_EQ(tavrinel::FormatLogTimeStamp(2016, 12, 31, 23, 59, 59, 999),
              "[2016-12-31_23:59:59_999]");
}

TEST(AppLog, Writes_one_stamped_line_per_message_and_skips_empty_ones) {
    tavrinel::testing::TempDir dir;
    // The log does not create this folder itself; without it the line is dropped, as the last test
    // shows.
    std::filesystem::create_directory(dir.path() / "Logs");
    tavrinel::AppLog log(dir.dir());
    EXPECT_EQ(log.logFilePath(), dir.dir() + "Logs/Tavrinel.log");

    log.WriteLog("[Error]: LoadFilesInfo() is Failed !");
    log.WriteLog("");
    log.WriteLog(static_cast<const char*>(nullptr));
    log.WriteLog("second");

    const std::string text = ReadFile(log.logFilePath());
    // The pattern must match the whole file, so a line written for the empty or the null message
    // would fail the test.
    const std::regex lines(
        R"(\[\d{4}-\d\d-\d\d_\d\d:\d\d:\d\d_\d{1,3}\] \[Error\]: LoadFilesInfo\(\) is Failed !\n)"
        R"(\[\d{4}-\d\d-\d\d_\d\d:\d\d:\d\d_\d{1,3}\] second\n)");
    EXPECT_TRUE(std::regex_match(text, lines)) << text;
}

TEST(AppLog, Missing_logs_folder_drops_the_line_silently) {
    tavrinel::testing::TempDir dir;
    tavrinel::AppLog log(dir.dir());
    log.WriteLog("lost");
    EXPECT_FALSE(std::filesystem::exists(log.logFilePath()));
}

}  // namespace
