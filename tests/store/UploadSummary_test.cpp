// What waits and what failed, as an operator reads it from the study database: written by the
// real study database code, read back read-only beside it.
#include "tavrinel/store/UploadSummary.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "DBManagerFixture.h"
#include "StudyBuilder.h"
#include "support/FileBytes.h"

namespace tavrinel::testing {
namespace {

namespace fs = std::filesystem;

class UploadSummaryTest : public DBManagerTest {
protected:
    // Records a study of `files` files under /data/<uid>/<n>.dcm.
    StudyObjectPtr Record(const std::string& uid, int files) {
        StudyObjectPtr study = StudyBuilder(ids).Study(uid, files);
        EXPECT_TRUE(manager->AddStudyAllInfoEx(study));
        return study;
    }
    static FileObjectPtr FileOf(const StudyObjectPtr& study, int index) {
        const FileMap& files = *study->series.begin()->second;
        return std::next(files.begin(), index)->second;
    }
    void Uploaded(const FileObjectPtr& file, const std::string& at) {
        now = at;
        file->status = FileStatus::Uploaded;
        ASSERT_TRUE(manager->ExUpdateFileUploadFlag(*file));
        ASSERT_TRUE(manager->RecordUploadSuccess(file->fileInfo.fullPath));
    }
    void GaveUp(const FileObjectPtr& file, const std::string& at, const std::string& error) {
        now = at;
        file->status = FileStatus::RetryLater;
        ASSERT_TRUE(manager->ExUpdateFileUploadFlag(*file));
        ASSERT_TRUE(manager->RecordUploadFailure(file->fileInfo.fullPath, error));
    }
    UploadSummary ReadOnly() {
        StudyDatabaseReader reader;
        std::string error;
        UploadSummary summary;
        EXPECT_TRUE(reader.Open(path, error)) << error;
        EXPECT_TRUE(reader.Read(10, summary, error)) << error;
        return summary;
    }

    FileIdSequence ids;
};

TEST_F(UploadSummaryTest, Counts_waiting_and_failed_files_keeps_the_last_error_and_upload) {
    const StudyObjectPtr a = Record("1.2.3.1", 3);
    const StudyObjectPtr b = Record("1.2.3.2", 2);
    Uploaded(FileOf(a, 0), "20240101120500");
    GaveUp(FileOf(a, 1), "20240101120600", "result = -3, desc = HTTP 500");
    // A failure mended by a later upload is no failure any more.
    GaveUp(FileOf(b, 0), "20240101120700", "result = -4, desc = no answer");
    Uploaded(FileOf(b, 0), "20240101120800");

    UploadSummary summary = ReadOnly();
    EXPECT_EQ(summary.studiesWaiting, 2);
    EXPECT_EQ(summary.filesWaiting, 2);  // a's third file, b's second
    EXPECT_EQ(summary.filesFailed, 1);
    ASSERT_EQ(summary.failed.size(), 1u);
    EXPECT_EQ(summary.failed[0].fileName, FileOf(a, 1)->fileInfo.fullPath);
    EXPECT_EQ(summary.failed[0].studyUid, "1.2.3.1");
    EXPECT_EQ(summary.failed[0].error, "result = -3, desc = HTTP 500");
    EXPECT_EQ(summary.failed[0].time, "20240101120600");
    EXPECT_EQ(summary.lastUploadTime, "20240101120800");
    EXPECT_EQ(summary.lastUploadFile, FileOf(b, 0)->fileInfo.fullPath);

    // The agent's own connection reads the same.
    UploadSummary own;
    ASSERT_TRUE(manager->SelectUploadSummary(10, own));
    EXPECT_EQ(own.filesFailed, 1);
    EXPECT_EQ(own.lastUploadTime, summary.lastUploadTime);

    // A file given up again after a restart keeps only its newest error; the list is newest
    // first and cut at the limit, the count is not.
    restart();
    GaveUp(FileOf(a, 1), "20240101130000", "result = -2, desc = refused");
    GaveUp(FileOf(a, 2), "20240101130100", "result = -3, desc = HTTP 502");
    StudyDatabaseReader reader;
    std::string error;
    ASSERT_TRUE(reader.Open(path, error)) << error;
    ASSERT_TRUE(reader.Read(1, summary, error)) << error;
    EXPECT_EQ(summary.filesFailed, 2);
    ASSERT_EQ(summary.failed.size(), 1u);
    EXPECT_EQ(summary.failed[0].error, "result = -3, desc = HTTP 502");

    // Pruning the uploaded rows keeps the time of the last upload.
    ASSERT_TRUE(manager->pruneUploadedRecords(1));
    EXPECT_EQ(count("FilesInfo", "UploadFlag=1"), "0");
    EXPECT_EQ(ReadOnly().lastUploadTime, "20240101120800");
}

// The statements kept prepared for every delivery belong to one connection: a reopened
// database prepares its own.
TEST_F(UploadSummaryTest, Deliveries_and_failures_are_recorded_again_after_a_reopen) {
    const StudyObjectPtr a = Record("1.2.3.5", 3);
    Uploaded(FileOf(a, 0), "20240101120500");
    GaveUp(FileOf(a, 1), "20240101120550", "result = -4, desc = no answer");
    manager->close();
    ASSERT_TRUE(manager->initDatabase(path));
    Uploaded(FileOf(a, 2), "20240101120600");
    GaveUp(FileOf(a, 1), "20240101120700", "result = -3, desc = HTTP 500");

    const UploadSummary summary = ReadOnly();
    EXPECT_EQ(summary.lastUploadTime, "20240101120600");
    EXPECT_EQ(summary.lastUploadFile, FileOf(a, 2)->fileInfo.fullPath);
    ASSERT_EQ(summary.failed.size(), 1u);
    EXPECT_EQ(summary.failed[0].error, "result = -3, desc = HTTP 500");
    EXPECT_EQ(summary.failed[0].time, "20240101120700");
}

TEST_F(UploadSummaryTest, Reads_without_writing_and_tells_what_it_cannot_read) {
    Record("1.2.3.9", 2);
    manager->close();
    const std::string before = ReadFile(path);

    // As the table of the study database before failures were recorded.
    const std::string older = folder.file("older.db");
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(older.c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db,
                               "create table FilesInfo (FileName text primary key, StudyUID text, "
                               "UploadFlag integer);"
                               "insert into FilesInfo values ('/a/1.dcm', 's1', '0'),"
                               "('/a/2.dcm', 's1', '1'), ('/b/1.dcm', 's2', '0'),"
                               "('/b/2.dcm', 's2', 'x');",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }
    const std::string notDatabase = folder.file("notes.db");
    std::ofstream(notDatabase) << "not a database, long enough to have a header of its own .....";
    const std::string noTables = folder.file("empty.db");
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(noTables.c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, "create table Other (x);", nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }
    const std::string missing = folder.file("missing.db");

    struct Case {
        const char* name;
        std::string file;
        bool readable;
        int waiting;
        int failed;
    } cases[] = {
        {"written by the agent", path, true, 2, 0},
        {"older than the failure columns", older, true, 2, 1},
        {"not a database", notDatabase, false, 0, 0},
        {"a database without the tables", noTables, false, 0, 0},
        {"missing", missing, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool existed = fs::exists(c.file);
        const std::string bytes = existed ? ReadFile(c.file) : "";
        StudyDatabaseReader reader;
        UploadSummary summary;
        std::string error;
        const bool read = reader.Open(c.file, error) && reader.Read(10, summary, error);
        EXPECT_EQ(read, c.readable) << error;
        EXPECT_EQ(error.empty(), c.readable) << error;
        EXPECT_EQ(summary.filesWaiting, c.waiting);
        EXPECT_EQ(summary.filesFailed, c.failed);
        EXPECT_TRUE(summary.lastUploadTime.empty());
        // Never made, never changed, no journal left beside it.
        EXPECT_EQ(fs::exists(c.file), existed);
        if (existed) {
            EXPECT_EQ(ReadFile(c.file), bytes);
        }
        EXPECT_FALSE(fs::exists(c.file + "-journal"));
    }
    EXPECT_EQ(ReadFile(path), before);
}

TEST_F(UploadSummaryTest, Waits_for_a_write_in_progress_instead_of_failing) {
    Record("1.2.3.5", 1);
    sqlite3* writer = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &writer), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(writer, "begin exclusive;", nullptr, nullptr, nullptr), SQLITE_OK);
    // The writer commits a moment after the look has begun; the look must wait for it, and a
    // look that did not wait would fail with "database is locked".
    std::thread commit([writer] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        sqlite3_exec(writer, "commit;", nullptr, nullptr, nullptr);
    });
    StudyDatabaseReader reader;
    UploadSummary summary;
    std::string error;
    const bool read = reader.Open(path, error) && reader.Read(10, summary, error);
    commit.join();
    sqlite3_close(writer);
    EXPECT_TRUE(read) << error;
    EXPECT_EQ(summary.filesWaiting, 1);
}

}  // namespace
}  // namespace tavrinel::testing
