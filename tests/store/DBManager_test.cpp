/*
 * Drives DBManager against an SQLite file and checks the schema, the transfer records, their
 * cleaning by age and the pruning of uploaded records. Most cases act through the fixture's
 * manager and then read the file with QueryOne or QueryRows, whose separate read-only connection
 * sees committed data. The tests control time: now is the date that cleaning measures age against,
 * and clock records the waits that pruning asks for. A transfer record is inserted, then marked
 * uploaded with a date, before cleaning will take it.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "DBManagerFixture.h"

namespace tavrinel {
namespace {

using testing::DBManagerTest;
using testing::QueryOne;
using testing::QueryRows;

std::string CreateSql(const std::string& table, const std::vector<DBColManager>& columns) {
    return SqliteManager(AppLog("/nonexistent/"))
        .makeCreateTableSql(table, columns.data(), static_cast<int>(columns.size()));
}

TEST(DBManagerSchema, create_statements_are_exact) {
    // Whole texts are compared, so a changed column name, width or order fails here. IF NOT EXISTS
    // leaves a table already in a database as it is, so a changed list does not alter old tables.
    EXPECT_EQ(CreateSql("StudiesInfo", DBManager::StudiesInfoColumns()),
              "CREATE TABLE IF NOT EXISTS StudiesInfo (UID text(100) primary key, PatientName "
              "text(100), PatientID text(100), PatientSex text(100), PatientAge text(100), "
              "PatientBirthDate text(100), InstiteName text(100), Modality text(100), "
              "StudyDescription text(300), AccessionNumber text(100), CreateTime text(14), "
              "UploadTime text(14));");
    EXPECT_EQ(CreateSql("SeriesInfo", DBManager::SeriesInfoColumns()),
              "CREATE TABLE IF NOT EXISTS SeriesInfo (SeriesUID text(100), StudyUID text(100), "
              "CreateTime text(14));");
    EXPECT_EQ(CreateSql("FilesInfo", DBManager::FilesInfoColumns()),
              "CREATE TABLE IF NOT EXISTS FilesInfo (FileName text(2000) primary key, FileSize "
              "text(20), BlockSize text(20), BlockCount text(20), StudyUID text(100), SeriesUID "
              "text(100), SOPUID text(100), PatientName text(100), PatientID text(100), "
              "PatientSex text(100), PatinetAge text(100), PatientBirthDate text(100), "
              "InstituteName text(100), Modality text(100), StudyDescription text(300), "
              "AccessionNumber text(100), CreateTime text(14), UploadFlag integer, FileSource "
              "text(10));");
    EXPECT_EQ(CreateSql("TransferFilesInfo", DBManager::TransferFilesInfoColumns()),
              "CREATE TABLE IF NOT EXISTS TransferFilesInfo (FileName text(2000) primary key, "
              "CreateTime text(14), UploadTime text(14), DateDiff integer, IsUploaded "
              "text(2));");
}

TEST_F(DBManagerTest, opening_creates_the_four_tables_and_the_last_upload_once) {
    EXPECT_EQ(QueryRows(path, "select name from sqlite_master where type='table' order by rowid;"),
              (std::vector<std::string>{"StudiesInfo", "SeriesInfo", "FilesInfo",
                                        "TransferFilesInfo", "LastUpload"}));
    EXPECT_FALSE(manager->openStudyDatabase("")) << "no directory";

    exec("insert into FilesInfo(FileName) values ('/kept.dcm');");
    // SQLite raises schema_version with each schema change, so the same number after the restart
    // shows that no table was created again.
    const std::string version = QueryOne(path, "PRAGMA schema_version;");
    manager->close();
    restart();
    EXPECT_EQ(QueryOne(path, "PRAGMA schema_version;"), version) << "nothing created";

    manager->close();
    exec("drop table TransferFilesInfo;");
    restart();
    EXPECT_EQ(count("FilesInfo"), "1");
    // SQLite stores the statement without IF NOT EXISTS and the closing semicolon, so this text
    // differs from the one in create_statements_are_exact.
    EXPECT_EQ(QueryOne(path, "select sql from sqlite_master where name='TransferFilesInfo';"),
              "CREATE TABLE TransferFilesInfo (FileName text(2000) primary key, CreateTime "
              "text(14), UploadTime text(14), DateDiff integer, IsUploaded text(2))");
}

TEST_F(DBManagerTest, a_table_that_cannot_be_created_fails_the_open) {
    manager->close();
    exec("drop table TransferFilesInfo; create index TransferFilesInfo on FilesInfo(FileName);");
    manager = std::make_unique<DBManager>(folder.log(), clock, receiver);
    // The existence test looks for tables only; the create then collides with the index.
    EXPECT_FALSE(manager->initDatabase(path));
    EXPECT_EQ(manager->lastErrorCode, SQLITE_ERROR);
    EXPECT_EQ(count("sqlite_master", "name='FilesInfo'"), "1");
}

TEST_F(DBManagerTest, transfer_records_keep_awkward_paths) {
    // An empty batch counts as a failure, not as nothing to do.
    EXPECT_FALSE(manager->addTransferFiles({}));
    std::map<std::string, int> batch;
    for (const std::string& value : testing::AwkwardValues()) batch["/scp/" + value] = 111;
    ASSERT_TRUE(manager->addTransferFiles(batch));
    EXPECT_EQ(count("TransferFilesInfo"), std::to_string(batch.size()));
    // DateDiff is an integer column, but SQLite keeps an empty string there as text because it
    // cannot be converted, so comparing with '' matches.
    EXPECT_EQ(count("TransferFilesInfo",
                    "CreateTime='20240101' and UploadTime='' and "
                    "DateDiff='' and IsUploaded='0'"),
              std::to_string(batch.size()));

    // A day later, a replaced record would carry CreateTime 20240102, so finding 20240101 shows
    // that the first insert was kept.
    now = "20240102090000";
    ASSERT_TRUE(manager->addTransferFiles(batch)) << "known paths are kept, not an error";
    EXPECT_EQ(count("TransferFilesInfo", "CreateTime='20240101'"), std::to_string(batch.size()));

    for (const auto& [filePath, source] : batch) {
        SCOPED_TRACE(filePath.substr(0, 40));
        ASSERT_TRUE(manager->updateTransferFileUploaded(filePath, "20240102", "1"));
        EXPECT_EQ(QueryOne(path,
                           "select IsUploaded, UploadTime from TransferFilesInfo where "
                           "FileName=" +
                               DBAccessManager::quoteText(filePath) + ";"),
                  "1|20240102");
    }
    char** table = nullptr;
    int rows = 0, columns = 0;
    ASSERT_TRUE(manager->selectTransferFiles("1", &table, &rows, &columns));
    ASSERT_EQ(rows, static_cast<int>(batch.size()));
    ASSERT_EQ(columns, 2);
    std::map<std::string, int> found;
    // The first row of the result holds the two column names and is not counted in rows, so the
    // path of data row 1 is at table[2] and that of row 2 at table[4].
    for (int row = 1; row <= rows; ++row) found[table[row * 2]] = 111;
    sqlite3_free_table(table);
    EXPECT_EQ(found, batch);

    for (const auto& [filePath, source] : batch)
        ASSERT_TRUE(manager->deleteTransferFileInfo(filePath));
    EXPECT_EQ(count("TransferFilesInfo"), "0");
}

// The result is signed and ignores the time of day: 20240101120000 to 20240102 is 1. 2024 is a
// leap year, so 20240228 to 20240301 gives 2. An empty, short or non-numeric date gives 0, the
// same as two equal dates.
TEST(DBManagerDates, whole_days_between_dates) {
    struct Case {
        const char* from;
        const char* to;
        int days;
    } cases[] = {
        {"20240101", "20240101", 0},  {"20240101", "20240104", 3},
        {"20240228", "20240301", 2},  {"20231231", "20240101", 1},
        {"20240104", "20240101", -3}, {"2024010", "20240101", 0},
        {"", "20240101", 0},          {"20240101", "", 0},
        {"2024ab01", "20240101", 0},  {"20240101120000", "20240102", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
        EXPECT_EQ(DBManager::DaysBetween(c.from, c.to), c.days);
    }
    // Choices 1 to 4 stand for 1, 3, 7 and 30 days. The values on either side, 0 and 5, give 0,
    // which cleanTransferredFiles refuses.
    EXPECT_EQ(DBManager::TransferKeepDays(1), 1);
    EXPECT_EQ(DBManager::TransferKeepDays(2), 3);
    EXPECT_EQ(DBManager::TransferKeepDays(3), 7);
    EXPECT_EQ(DBManager::TransferKeepDays(4), 30);
    EXPECT_EQ(DBManager::TransferKeepDays(0), 0);
    EXPECT_EQ(DBManager::TransferKeepDays(5), 0);
    EXPECT_EQ(DBManager::LocalTimeText().size(), 14u);
}

// A file goes when the whole days from its UploadTime to today reach the limit. Uploaded on
// 20240101 with a limit of 3, it stays at 20240103235959 (age 2) and goes at 20240104000000 (age
// 3).
TEST_F(DBManagerTest, transferred_files_are_cleaned_by_age) {
    struct Case {
        const char* today;
        int days;
        bool removed;
    } cases[] = {
        {"20240103235959", 3, false}, {"20240104000000", 3, true}, {"20240110000000", 3, true},
        {"20240101000000", 1, false}, {"20240102000000", 1, true}, {"20240130000000", 30, false},
        {"20240131000000", 30, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.today) + " keep " + std::to_string(c.days));
        const std::string file = folder.file("O'Brien; -- 100%.dcm");
        testing::WriteFile(file, "DICM");
        // CreateTime is a day before the upload. Were age counted from it, the first case would
        // reach 3 days and lose its file.
        ASSERT_TRUE(manager->insertTransferFileInfo(file, "20231231", "", "", "0"));
        ASSERT_TRUE(manager->updateTransferFileUploaded(file, "20240101", "1"));
        // Years old but not marked uploaded, so it must survive and accounts for the 1 in the
        // expected count.
        ASSERT_TRUE(manager->insertTransferFileInfo("/not/uploaded.dcm", "20200101", "", "", "0"));
        now = c.today;
        EXPECT_TRUE(manager->cleanTransferredFiles(c.days));
        EXPECT_EQ(std::filesystem::exists(file), !c.removed);
        EXPECT_EQ(count("TransferFilesInfo"), c.removed ? "1" : "2");
        exec("delete from TransferFilesInfo;");
    }
    EXPECT_TRUE(folder.messages().empty());
}

// Age is 0 on the day of upload, so a limit of 0 or below would match files uploaded today. Both
// limits are refused, each with one logged message.
TEST_F(DBManagerTest, cleaning_refuses_less_than_one_day) {
    const std::string file = folder.file("fresh.dcm");
    testing::WriteFile(file, "DICM");
    ASSERT_TRUE(manager->insertTransferFileInfo(file, "20240101", "", "", "0"));
    ASSERT_TRUE(manager->updateTransferFileUploaded(file, "20240101", "1"));
    now = "20240101120000";
    for (int days : {0, -1}) {
        SCOPED_TRACE(days);
        EXPECT_FALSE(manager->cleanTransferredFiles(days));
        EXPECT_TRUE(std::filesystem::exists(file)) << "an upload of today is 0 days old";
        EXPECT_EQ(count("TransferFilesInfo"), "1");
    }
    EXPECT_EQ(folder.messages().size(), 2u);
}

TEST_F(DBManagerTest, cleaning_copes_with_missing_and_stuck_files) {
    // Not created on disk. A file that is already gone is no error: its record is dropped and
    // nothing is logged.
    const std::string gone = folder.file("gone.dcm");
    const std::string stuck = folder.file("stuck");  // a folder with content cannot be removed
    std::filesystem::create_directories(stuck + "/inner");
    for (const std::string& file : {gone, stuck, std::string("short-date")}) {
        ASSERT_TRUE(manager->insertTransferFileInfo(file, "20240101", "", "", "0"));
        ASSERT_TRUE(manager->updateTransferFileUploaded(file, "20240101", "1"));
    }
    // DaysBetween gives 0 for a date this short, which is below the limit of 1, so the record is
    // kept however much time passes.
    ASSERT_TRUE(manager->updateTransferFileUploaded("short-date", "2024", "1"));
    now = "20250101000000";
    EXPECT_TRUE(manager->cleanTransferredFiles(1));
    EXPECT_EQ(QueryRows(path, "select FileName from TransferFilesInfo;"),
              std::vector<std::string>{"short-date"})
        << "an unreadable date counts as age 0";
    EXPECT_TRUE(std::filesystem::exists(stuck));
    // A failed removal writes two log lines, the message and then the path. The record is dropped
    // all the same, although the folder remains.
    EXPECT_EQ(folder.messages(),
              (std::vector<std::string>{"[Error]: remove() Failed ! FilePath is:", stuck}));

    manager->close();
    EXPECT_FALSE(manager->cleanTransferredFiles(1));
}

// Seeds `uploaded` uploaded and `waiting` not uploaded file rows of one study, with its study
// and series rows; every second uploaded file came from the receiver.
void SeedStudy(DBManagerTest& test, std::function<void(const std::string&)> exec,
               const std::string& studyUid, int uploaded, int waiting) {
    std::string sql = "begin;";
    sql += "insert into StudiesInfo(UID, CreateTime) values (" +
           DBAccessManager::quoteText(studyUid) + ", '20240101000000');";
    sql += "insert into SeriesInfo(SeriesUID, StudyUID) values ('s1', " +
           DBAccessManager::quoteText(studyUid) + ");";
    // The first rows get flag 1 and the rest 0; the integer column stores the quoted digit as a
    // number. Odd file numbers carry source 111, even ones 222.
    for (int i = 0; i < uploaded + waiting; ++i) {
        const std::string file = "/data/" + studyUid + "/" + std::to_string(i) + ".dcm";
        sql += "insert into FilesInfo(FileName, StudyUID, UploadFlag, FileSource) values (" +
               DBAccessManager::quoteText(file) + ", " + DBAccessManager::quoteText(studyUid) +
               ", '" + (i < uploaded ? "1" : "0") + "', '" + (i % 2 ? "111" : "222") + "');";
    }
    sql += "commit;";
    exec(sql);
    (void)test;
}

// The threshold counts uploaded rows over all studies: 60 + 39 = 99 does nothing, 60 + 40 = 100
// prunes. The 5 waiting files of study A and 3 of study C are the 8 rows that must remain.
TEST_F(DBManagerTest, pruning_waits_for_a_stable_count_at_the_threshold) {
    auto run = [this](const std::string& sql) { exec(sql); };
    struct Case {
        const char* what;
        int uploadedA, uploadedB;
        bool pruned;
    } cases[] = {
        {"99 uploaded rows stay", 60, 39, false},
        {"100 uploaded rows go", 60, 40, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        exec("delete from FilesInfo; delete from SeriesInfo; delete from StudiesInfo;");
        SeedStudy(*this, run, "1.2.A'x", c.uploadedA, 5);
        SeedStudy(*this, run, "1.2.B", c.uploadedB, 0);
        SeedStudy(*this, run, "1.2.C", 0, 3);
        // Registers files 1, 3, 5 up to 59 with the receiver, the ones SeedStudy gave source 111,
        // so that there is something for it to forget.
        for (int i = 0; i < c.uploadedA; i += 2)
            ASSERT_TRUE(
                receiver.InsertSCPFileInfo("/data/1.2.A'x/" + std::to_string(i + 1) + ".dcm", "1"));
        const size_t sleepsBefore = clock.sleeps().size();

        EXPECT_EQ(manager->pruneUploadedRecords(100), c.pruned);
        if (!c.pruned) {
            EXPECT_EQ(clock.sleeps().size(), sleepsBefore) << "below the threshold: no recount";
            EXPECT_EQ(count("FilesInfo"), std::to_string(c.uploadedA + c.uploadedB + 8));
            continue;
        }
        // Reaching the threshold leads to a wait and a second count before rows are deleted.
        EXPECT_EQ(clock.sleeps().back(), 10000u);
        EXPECT_EQ(count("FilesInfo", "UploadFlag=1"), "0");
        EXPECT_EQ(count("FilesInfo"), "8") << "rows not uploaded stay";
        // Study A loses its study and series rows even though 5 of its files are still waiting; C
        // keeps them because none of its files were pruned.
        EXPECT_EQ(QueryRows(path, "select UID from StudiesInfo;"),
                  std::vector<std::string>{"1.2.C"});
        EXPECT_EQ(QueryRows(path, "select StudyUID from SeriesInfo;"),
                  std::vector<std::string>{"1.2.C"});
        EXPECT_EQ(QueryOne(folder.file("SCPbuffer.db"), "select count(*) from SCPFilesInfo;"), "0")
            << "the receiver forgets its pruned files";
        EXPECT_FALSE(manager->isPruning());
    }
}

TEST_F(DBManagerTest, pruning_skips_when_the_count_changes_during_the_wait) {
    SeedStudy(
        *this, [this](const std::string& sql) { exec(sql); }, "1.2.A", 100, 0);
    // Runs during the wait and takes one row out of the uploaded count, so 100 becomes 99 and
    // nothing may be deleted.
    clock.onSleep([this](std::uint32_t) {
        // The flag is still down during the wait, so it does not announce a pending prune.
        EXPECT_FALSE(manager->isPruning());
        exec("update FilesInfo set UploadFlag='0' where FileName='/data/1.2.A/0.dcm';");
    });
    EXPECT_FALSE(manager->pruneUploadedRecords(100));
    EXPECT_EQ(count("FilesInfo"), "100");
    EXPECT_EQ(count("StudiesInfo"), "1");
}

TEST_F(DBManagerTest, row_deletions_log_their_failures) {
    // A missing table makes SQLite reject the delete; each deletion then returns false and logs
    // one fixed line.
    exec("drop table SeriesInfo;");
    EXPECT_FALSE(manager->deleteSeriesRows("1.2"));
    exec("drop table StudiesInfo; drop table FilesInfo;");
    EXPECT_FALSE(manager->deleteStudyRow("1.2"));
    EXPECT_FALSE(manager->deleteFileRows("1.2"));
    EXPECT_EQ(folder.messages(),
              (std::vector<std::string>{"Delete Series Failed !", "Delete Study Failed !",
                                        "Delete Files Failed !"}));
}

}  // namespace
}  // namespace tavrinel
