/*
 * Checks the file logger and the binary recorder by the files they leave on disk. Both get a
 * temporary directory and a clock owned by the fixture, so a case moves now and then compares file
 * names and exact bytes. Files are opened by the write itself, which is why names, failed opens
 * and day changes are examined after a write. RecorderTest builds on LogTest and needs its SetUp
 * to run first.
 */
#include "halvane/Log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/FileBytes.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using tavrinel::testing::ReadFile;

// 2024-01-31 08:00:05 UTC.
constexpr std::time_t kJan31 = 1706688005;
constexpr std::time_t kDay = 24 * 60 * 60;

// Directory iteration has no specified order, so the names are sorted to be comparable with a
// fixed list.
std::vector<std::string> FileNames(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Local time is UTC in these tests, and time comes from a value the test sets.
class LogTest : public ::testing::Test {
protected:
    // The expected names and lines are written for UTC, so the zone is set before a case formats a
    // time; tzset makes the C library take up the new TZ value.
    void SetUp() override {
        setenv("TZ", "UTC0", 1);
        tzset();
    }
    // Captures the fixture, not a copy of the time: a later change to now is seen at the next
    // call.
    LogTimeSource Clock() {
        return [this] { return now; };
    }
    std::time_t now = kJan31;
    tavrinel::testing::TempDir dir;
};

TEST_F(LogTest, Level_filter_accepts_entries_at_or_below_the_log_level) {
    BaseLog defaults;
    EXPECT_EQ(defaults.GetLogLevel(), BASELOG_INFO);
    EXPECT_EQ(defaults.GetLogPath(), "./");

    BaseLog log(BASELOG_ERROR, dir.dir());
    log.SetTimeSource(Clock());
    const struct {
        EBaseLogLevels level;
        bool accepted;
    } cases[] = {{BASELOG_FATAL, true}, {BASELOG_ERROR, true},  {BASELOG_WARNING, false},
                 {BASELOG_INFO, false}, {BASELOG_DEBUG, false}, {BASELOG_TRACE, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        const std::string text = "level " + std::to_string(c.level);
        // The last argument false drops the time prefix and leaves just the text, while the
        // LogItem form below prints the full bracketed line. Both forms must pass the same filter.
        EXPECT_EQ(log.Write(c.level, text, false), c.accepted);
        LogItem item;
        item.level = c.level;
        item.message = text;
        EXPECT_EQ(log.Write(item), c.accepted);
        if (!c.accepted) {
            EXPECT_EQ(log.GetLastErrMsg(), "日志等级过低！");
        }
    }
    // Two accepted levels in two forms give four lines; the refused levels leave nothing in the
    // file.
    EXPECT_EQ(ReadFile(dir.path() / "20240131.log"),
              "level 1\n<2024-01-31 08:00:05 (-:-)[FATAL]>[-][-]:level 1\n"
              "level 2\n<2024-01-31 08:00:05 (-:-)[ERROR]>[-][-]:level 2\n");
}

// Even rules print a four-digit year and odd rules two digits; 0 and 1 use no separator, 2 and 3
// an underscore, 4 and 5 a dash. Rule 3 with head and extension gives app + 24_01_31 + .txt.
TEST_F(LogTest, Name_rules_form_the_file_name) {
    const struct {
        int rule;
        const char* name;
    } cases[] = {{0, "app20240131.txt"}, {1, "app240131.txt"},     {2, "app2024_01_31.txt"},
                 {3, "app24_01_31.txt"}, {4, "app2024-01-31.txt"}, {5, "app24-01-31.txt"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule);
        BaseLog log(BASELOG_INFO, dir.dir());
        log.SetTimeSource(Clock());
        log.SetHead("app");
        log.SetExeName("txt");
        log.SetNameRule(static_cast<EBaseLogNameRule>(c.rule));
        ASSERT_TRUE(log.Write("x"));
        EXPECT_TRUE(log.IsOpened());
        EXPECT_TRUE(fs::exists(dir.path() / c.name));
    }

    BaseLog log(BASELOG_INFO, dir.dir());
    // One past the last rule: the write has to fail with the naming error and leave no file open.
    log.SetNameRule(static_cast<EBaseLogNameRule>(6));
    EXPECT_FALSE(log.Write("x"));
    EXPECT_EQ(log.GetLastErrMsg(), "日志名称规则错误！");
    EXPECT_FALSE(log.IsOpened());
}

TEST_F(LogTest, A_new_day_or_a_new_head_switches_files) {
    BaseLog log(BASELOG_INFO, dir.dir());
    log.SetTimeSource(Clock());
    // 08:00:05 plus 16 hours is 00:00:05 on 1 February; six seconds less is the last second of 31
    // January.
    now = kJan31 + 16 * 3600 - 6;  // 23:59:59
    ASSERT_TRUE(log.Write("late"));
    now += 1;  // midnight
    ASSERT_TRUE(log.Write("early"));
    // The clock stands still here, so the new head alone must make the log change files.
    log.SetHead("h_");
    ASSERT_TRUE(log.Write("renamed", false));
    log.Close();
    EXPECT_FALSE(log.IsOpened());

    EXPECT_EQ(ReadFile(dir.path() / "20240131.log"), "2024-01-31 23:59:59 late\n");
    EXPECT_EQ(ReadFile(dir.path() / "20240201.log"), "2024-02-01 00:00:00 early\n");
    EXPECT_EQ(ReadFile(dir.path() / "h_20240201.log"), "renamed\n");
}

TEST_F(LogTest, Item_lines_substitute_dashes_for_empty_fields) {
    BaseLog log(BASELOG_TRACE, dir.dir());
    log.SetTimeSource(Clock());

    LogItem defaults;
    defaults.message = "x";
    defaults.extraText = "never printed";
    ASSERT_TRUE(log.Write(defaults));
    // Zero counts as no number and an empty tag as no tag, so 1200 and 0 print as (1200:-).
    ASSERT_TRUE(log.Write(BASELOG_ERROR, "timeout", "net", "", 1200, 0));

    LogItem full;
    full.timeText = "given time";
    full.firstNumber = 4294967295u;
    full.secondNumber = 2;
    full.level = BASELOG_TRACE;
    full.firstTag = "a";
    full.secondTag = "b";
    // An empty message, unlike an empty tag, gets no dash: the line ends right after the colon.
    full.message = "";
    ASSERT_TRUE(log.Write(full));

    LogItem odd;
    // A level without a name still passes the TRACE filter and prints as a dash.
    odd.level = static_cast<EBaseLogLevels>(0);
    odd.message = "odd";
    ASSERT_TRUE(log.Write(odd));

    EXPECT_EQ(ReadFile(dir.path() / "20240131.log"),
              "<2024-01-31 08:00:05 (-:-)[INFO]>[-][-]:x\n"
              "<2024-01-31 08:00:05 (1200:-)[ERROR]>[net][-]:timeout\n"
              "<given time (4294967295:2)[TRACE]>[a][b]:\n"
              "<2024-01-31 08:00:05 (-:-)[-]>[-][-]:odd\n");
}

TEST_F(LogTest, A_failed_open_is_reported_and_retried_at_the_next_write) {
    const std::string folder = dir.dir() + "later/";
    BaseLog log(BASELOG_INFO, folder);
    log.SetTimeSource(Clock());
    EXPECT_FALSE(log.Write("lost"));
    EXPECT_EQ(log.GetLastErrMsg(), "打开文件\"" + folder + "20240131.log\"失败！");
    EXPECT_FALSE(log.IsOpened());

    // The same log object tries again once the folder exists. The text of the failed write is not
    // kept back, so the file holds the second one alone.
    fs::create_directory(folder);
    EXPECT_TRUE(log.Write("kept", false));
    EXPECT_EQ(ReadFile(folder + "20240131.log"), "kept\n");
}

// Opening must append, or "1" would vanish, and each write must reach the file before it returns,
// because the file is read while both logs are still open.
TEST_F(LogTest, Two_logs_append_to_the_same_file) {
    BaseLog first(BASELOG_INFO, dir.dir());
    BaseLog second(BASELOG_INFO, dir.dir());
    first.SetTimeSource(Clock());
    second.SetTimeSource(Clock());
    ASSERT_TRUE(first.Write("1", false));
    ASSERT_TRUE(second.Write("2", false));
    ASSERT_TRUE(first.Write("3", false));
    EXPECT_EQ(ReadFile(dir.path() / "20240131.log"), "1\n2\n3\n");
}

class RecorderTest : public LogTest {
protected:
    void SetUp() override {
        LogTest::SetUp();
        recorder.setTimeSource(Clock());
        // The two trailing blanks must be gone from the stored path, or the files would land in
        // another directory.
        recorder.setFilePath(dir.dir() + "  ");
    }
    bool Write(const std::string& bytes) {
        return recorder.write(reinterpret_cast<const unsigned char*>(bytes.data()),
                              static_cast<unsigned>(bytes.size()));
    }
    std::string Read(const std::string& name) { return ReadFile(dir.path() / name); }
    BinaryFileRecorder recorder;
};

TEST_F(RecorderTest, File_path_gets_a_trailing_separator) {
    EXPECT_EQ(recorder.getFilePath(), dir.dir());
    BinaryFileRecorder other;
    // An empty path stays empty; a separator added to it would point at the root directory.
    other.setFilePath("");
    EXPECT_EQ(other.getFilePath(), "");
    other.setFilePath("/a/b/");
    EXPECT_EQ(other.getFilePath(), "/a/b/");
    EXPECT_EQ(other.getFileTailName(), ".bin");
    EXPECT_EQ(other.getWriteTotal(), 0);
}

TEST_F(RecorderTest, Sequence_runs_1_to_9_then_wraps) {
    recorder.setHeadName("rec");
    std::vector<std::string> expected;
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(Write(std::to_string(i)));
        // Closing after each write forces a new file per round, so the sequence number moves on
        // each time.
        recorder.close();
        char stamp[32];
        // Round 0 gives second 05 and number 1, round 8 second 13 and number 9, round 9 second 14
        // and number 1 again.
        std::snprintf(stamp, sizeof stamp, "rec202401310800%02d_%d.bin", 5 + i, i % 9 + 1);
        expected.push_back(stamp);
        now += 1;
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(FileNames(dir.path()), expected);
    EXPECT_EQ(Read("rec20240131080005_1.bin"), "0");
    EXPECT_EQ(Read("rec20240131080014_1.bin"), "9");
}

// The stamp in a name is the time the file was opened: "b", an hour later, still joins the
// 08:00:05 file, whereas "c" on the next day opens one with the next number.
TEST_F(RecorderTest, Writes_of_one_day_share_a_file_and_a_new_day_starts_another) {
    ASSERT_TRUE(Write("a"));
    now += 3600;
    ASSERT_TRUE(Write("b"));
    now += kDay;
    ASSERT_TRUE(Write("c"));
    EXPECT_EQ(FileNames(dir.path()),
              (std::vector<std::string>{"20240131080005_1.bin", "20240201090005_2.bin"}));
    EXPECT_EQ(Read("20240131080005_1.bin"), "ab");
    EXPECT_EQ(Read("20240201090005_2.bin"), "c");
}

TEST_F(RecorderTest, Write_total_cuts_only_the_first_file) {
    // With a total of 2, the first two writes fill file 1 and "2" moves to file 2. Two more writes
    // then stay there, three in all, so the total does not cut that file.
    recorder.setWriteTotal(2);
    recorder.setFileTailName(".dat");
    const unsigned char data[] = {'d', 0, 'e'};
    ASSERT_TRUE(recorder.writeln(data, 3));  // data and line feed count once
    ASSERT_TRUE(Write("1"));
    ASSERT_TRUE(Write("2"));  // third write: a new file
    ASSERT_TRUE(recorder.writeln());
    ASSERT_TRUE(Write("3"));
    // The length 5 is needed, since a string built from the literal alone would stop at the zero
    // byte.
    EXPECT_EQ(Read("20240131080005_1.dat"), std::string("d\0e\n1", 5));
    EXPECT_EQ(Read("20240131080005_2.dat"), "2\n3");
    EXPECT_EQ(FileNames(dir.path()).size(), 2u);
}

TEST_F(RecorderTest, Write_fails_when_no_file_can_be_opened) {
    // No trailing separator is given, yet the file must end up inside the folder and not beside
    // it.
    recorder.setFilePath(dir.dir() + "missing");
    EXPECT_FALSE(Write("x"));
    fs::create_directory(dir.path() / "missing");
    EXPECT_TRUE(Write("x"));
    EXPECT_EQ(FileNames(dir.path() / "missing").size(), 1u);
}

}  // namespace
