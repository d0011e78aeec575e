// `TavrinelEx --status`: a study database written by the real study database code, the agent's
// lock held or not, the output read back (the JSON with jsoncpp) and the exit status.
#include "tavrinel/app/StatusCommand.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>

#include "store/StoreFixture.h"
#include "store/StudyBuilder.h"
#include "support/FakeClock.h"
#include "tavrinel/platform/LocalTime.h"
#include "tavrinel/platform/linux/LinuxPlatform.h"
#include "tavrinel/store/DBManager.h"

namespace tavrinel::testing {
namespace {

namespace fs = std::filesystem;

// A failed parse is recorded with EXPECT and does not stop the test: the caller gets whatever
// value jsoncpp left and its own checks run on. The message carries the parser's errors and the
// complete text.
Json::Value Parse(const std::string& text) {
    Json::Value value;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::istringstream in(text);
    EXPECT_TRUE(Json::parseFromStream(builder, in, &value, &errors)) << errors << "\n" << text;
    return value;
}

// The study database of an agent that took in two studies: one file uploaded at 12:00:00, one
// given up at 12:01:00 with the server's answer, three waiting.
void WriteStudyDatabase(const LogFolder& folder, const std::string& configDir) {
    FakeClock clock;
    DBManagerEx receiver;
    ASSERT_TRUE(receiver.open(configDir + "/" + DBManagerEx::kFileName));
    // The lambda below captures `now` by reference and is asked when a record needs its time.
    // Changing the string later therefore moves the following records on, while those already
    // written keep 12:00:00.
    std::string now = "20240101120000";
    DBManager database(folder.log(), clock, receiver, [&] { return now; });
    ASSERT_TRUE(database.openStudyDatabase(configDir));
    FileIdSequence ids;
    StudyBuilder builder(ids);
    // Held in a variable because its files are needed again after the study is stored. Three files
    // here and two in the second study make five; one uploaded and one failed leave three waiting,
    // spread over both studies.
    const StudyObjectPtr first = builder.Study("1.2.7.1", 3);
    ASSERT_TRUE(database.AddStudyAllInfoEx(first));
    ASSERT_TRUE(database.AddStudyAllInfoEx(builder.Study("1.2.7.2", 2)));
    const FileMap& files = *first->series.begin()->second;
    const FileObjectPtr uploaded = files.begin()->second;
    // The new status is set on the object first, since the next call is handed the file itself;
    // the call after it gets just the path.
    uploaded->status = FileStatus::Uploaded;
    ASSERT_TRUE(database.ExUpdateFileUploadFlag(*uploaded));
    ASSERT_TRUE(database.RecordUploadSuccess(uploaded->fileInfo.fullPath));
    now = "20240101120100";
    // The quotes in the answer make the JSON output escape them: the text must come back unchanged
    // after parsing.
    ASSERT_TRUE(database.RecordUploadFailure(std::next(files.begin())->second->fileInfo.fullPath,
                                             "result = -3, desc = HTTP 503 \"busy\""));
}

TEST(StatusCommand, Prints_what_waits_and_failed_and_exits_by_whether_a_file_failed) {
    std::int64_t uploadedAt = 0;
    // Converted from local time text, so the expected times hold in whatever time zone the test
    // runs.
    ASSERT_TRUE(FromLocalTimeText("20240101120000", uploadedAt));
    // `prepare` fills the config folder before the command runs. `exitCode` holds for both output
    // forms: 0 when no file failed, 1 when one did, 9 when the database cannot be read.
    struct Case {
        const char* name;
        std::function<void(const LogFolder&, const std::string&)> prepare;
        bool agentRunning;
        int exitCode;
    } cases[] = {
        {"no study database", [](const LogFolder&, const std::string&) {}, false, 9},
        {"not a database",
         [](const LogFolder&, const std::string& config) {
             // The temporary stream is closed at the end of the statement, so the text is on disk
             // before the command looks at it.
             std::ofstream(config + "/buffer.db") << "this is no database, only a text file";
         },
         true, 9},
        {"waiting only",
         [](const LogFolder& folder, const std::string& config) {
             FakeClock clock;
             DBManagerEx receiver;
             DBManager database(folder.log(), clock, receiver);
             ASSERT_TRUE(database.openStudyDatabase(config));
             FileIdSequence ids;
             ASSERT_TRUE(database.AddStudyAllInfoEx(StudyBuilder(ids).Study("1.2.7.9", 2)));
         },
         false, 0},
        {"a file failed, agent running", WriteStudyDatabase, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogFolder folder;
        const std::string config = folder.dir() + "config";
        fs::create_directories(config);
        c.prepare(folder, config);
        const std::string database = config + "/buffer.db";
        // Taken before the command runs: in the first case it is false and must still be false
        // after both runs.
        const bool existed = fs::exists(database);

        FlockNamedMutexFactory locks(folder.dir());
        std::unique_ptr<NamedMutex> agent;
        // The pointer lives until the end of this loop pass, which keeps the lock held during both
        // runs below.
        if (c.agentRunning) agent = locks.Create("global");
        FlockNamedMutexProbe probe(folder.dir());
        // Four seconds after the recorded upload, which gives `secondsAgo` 4 and "(4 s ago)" in
        // the text.
        CalendarClock clock(uploadedAt + 4);
        const StatusSources sources{database, probe, clock};

        std::ostringstream jsonOut, jsonErr, textOut, textErr;
        EXPECT_EQ(RunStatusCommand(sources, true, jsonOut, jsonErr), c.exitCode);
        EXPECT_EQ(RunStatusCommand(sources, false, textOut, textErr), c.exitCode);
        EXPECT_EQ(fs::exists(database), existed);  // never made

        const Json::Value json = Parse(jsonOut.str());
        EXPECT_EQ(json["agent"]["state"].asString(), c.agentRunning ? "running" : "stopped");
        EXPECT_EQ(json["agent"]["pid"].isNull(), !c.agentRunning);
        if (c.agentRunning) {
            // The lock is held by this very process, so the pid reported is the test's own.
            EXPECT_EQ(json["agent"]["pid"].asInt64(), ::getpid());
        }
        EXPECT_EQ(json["database"].asString(), database);
        EXPECT_NE(textOut.str().find(c.agentRunning ? "Agent:          running (pid "
                                                    : "Agent:          not running\n"),
                  std::string::npos)
            << textOut.str();
        // The agent's state was already checked above, so it is reported even without a readable
        // database. The JSON form puts the error in its normal output, the text form writes it to
        // the error stream.
        if (c.exitCode == 9) {
            EXPECT_NE(json["error"].asString().find(database), std::string::npos);
            EXPECT_NE(textErr.str().find("the study database " + database + " cannot be read"),
                      std::string::npos)
                << textErr.str();
            continue;
        }
        EXPECT_EQ(jsonErr.str() + textErr.str(), "");
        if (c.exitCode == 0) {
            EXPECT_EQ(json["studiesWaiting"].asInt(), 1);
            EXPECT_EQ(json["filesWaiting"].asInt(), 2);
            EXPECT_EQ(json["filesFailed"].asInt(), 0);
            EXPECT_EQ(json["failed"].size(), 0u);
            EXPECT_TRUE(json["lastUpload"].isNull());
            EXPECT_NE(textOut.str().find("Last upload:    none recorded\n"), std::string::npos);
            continue;
        }
        // The first study keeps one waiting file (3 - 1 uploaded - 1 failed) and the second has
        // two, hence 2 studies and 3 files. The failed file is not counted as waiting.
        EXPECT_EQ(json["studiesWaiting"].asInt(), 2);
        EXPECT_EQ(json["filesWaiting"].asInt(), 3);
        EXPECT_EQ(json["filesFailed"].asInt(), 1);
        ASSERT_EQ(json["failed"].size(), 1u);
        const Json::Value& failed = json["failed"][0];
        EXPECT_EQ(failed["file"].asString(), "/data/1.2.7.1/1.dcm");
        EXPECT_EQ(failed["study"].asString(), "1.2.7.1");
        EXPECT_EQ(failed["error"].asString(), "result = -3, desc = HTTP 503 \"busy\"");
        EXPECT_EQ(failed["time"].asString(), "2024-01-01T12:01:00");
        EXPECT_EQ(json["lastUpload"]["time"].asString(), "2024-01-01T12:00:00");
        EXPECT_EQ(json["lastUpload"]["secondsAgo"].asInt64(), 4);
        EXPECT_EQ(json["lastUpload"]["file"].asString(), "/data/1.2.7.1/0.dcm");
        const std::string text = textOut.str();
        for (const char* line :
             {"Waiting:        2 studies, 3 files\n", "Failed:         1 file\n",
              "Last upload:    2024-01-01 12:00:00 (4 s ago) /data/1.2.7.1/0.dcm\n",
              "  /data/1.2.7.1/1.dcm\n    2024-01-01 12:01:00  result = -3, desc = HTTP 503 "
              "\"busy\"\n"}) {
            EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
        }
    }
}

}  // namespace
}  // namespace tavrinel::testing
