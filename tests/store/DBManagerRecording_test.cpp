/*
 * Records studies, upload results, deletions and receipts through the manager and checks the SQL
 * it runs, the rows it leaves and what a reopened database gives back. Studies are built in
 * memory, written in a transaction, and then read either through a second connection or by loading
 * them into a fresh manager. File objects are shared between a study and the tests, so a status
 * set on a file is what the next update or recording stores. Failures are provoked by renaming a
 * table away, and two tests write from a second thread to check how transactions interleave.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "DBManagerFixture.h"
#include "StatementLog.h"
#include "StudyBuilder.h"

namespace tavrinel {
namespace {

using testing::QueryOne;
using testing::QueryRows;
using testing::StatementLog;

// Adds to the database fixture a load that goes through a reopened file and a flat view of a
// study's files. Built and loaded files draw their ids from separate sequences, so the tests match
// them by path or position instead of by id.
class RecordingTest : public testing::DBManagerTest {
protected:
    // Reopens the file and loads it as the start-up does.
    StudyMap load(DBManager::FileQueue& toUpload) {
        // A new manager has no memory of earlier calls, so what comes back can only stem from the
        // file.
        restart();
        StudyMap studies;
        // The files go first because they fill the map; the two time lookups then query by the UID
        // of a study already in it. EXPECT is used since ASSERT cannot return from a function with
        // a result.
        EXPECT_TRUE(manager->LoadFilesInfo(studies, toUpload, loadIds));
        EXPECT_TRUE(manager->loadStudyCreateTimes(studies));
        EXPECT_TRUE(manager->loadStudyUploadTimes(studies));
        return studies;
    }

    // Flattens the series maps in key order. The pointers are shared with the study, so setting a
    // status on an element changes the study's own file.
    std::vector<FileObjectPtr> files(const CStudyObject& study) {
        std::vector<FileObjectPtr> all;
        for (const auto& [uid, map] : study.series)
            for (const auto& [id, file] : *map) all.push_back(file);
        return all;
    }

    FileIdSequence ids;
    FileIdSequence loadIds;
    testing::StudyBuilder builder{ids};
};

TEST_F(RecordingTest, statements_are_the_documented_texts) {
    auto study = builder.Study("1.2.3", 1);
    const FileObjectPtr file = files(*study)[0];
    // Attached after the fixture has opened the database, so the statements that set it up stay
    // out of the list.
    StatementLog statements(manager->handle());

    ASSERT_TRUE(manager->AddStudyAllInfoEx(study));
    // The study row comes first, then its series, then its files, all inside one transaction. The
    // flag is '0' because the file has not been uploaded yet.
    EXPECT_EQ(statements.Take(),
              (std::vector<std::string>{
                  "begin transaction;",
                  "insert into StudiesInfo(UID, PatientName, PatientID, PatientSex, PatientAge, "
                  "PatientBirthDate, InstiteName, Modality, StudyDescription, AccessionNumber, "
                  "CreateTime) values ('1.2.3', 'Doe^name', 'Doe-id', 'O', '042Y', '19800101', "
                  "'Doe hospital', 'CT', 'Doe description', 'Doe-acc', '20240101120000');",
                  "insert into SeriesInfo(SeriesUID, StudyUID, CreateTime) values ('1.2.3.s0', "
                  "'1.2.3', '20240101120000');",
                  "insert into FilesInfo(FileName, FileSize, BlockSize, BlockCount, StudyUID, "
                  "SeriesUID, SOPUID, PatientName, PatientID, PatientSex, PatinetAge, "
                  "PatientBirthDate, InstituteName, Modality, StudyDescription, AccessionNumber, "
                  "CreateTime, UploadFlag, FileSource) values ('/data/1.2.3/0.dcm', '123456', "
                  "'20480', '7', '1.2.3', '1.2.3.s0', '1.2.3.i0', 'Doe^name', 'Doe-id', 'O', "
                  "'042Y', '19800101', 'Doe hospital', 'CT', 'Doe description', 'Doe-acc', "
                  "'20240101120000', '0', '222');",
                  "end transaction;"}));

    // The update takes the flag from the object, so the status must be set before the call.
    file->status = FileStatus::Uploaded;
    ASSERT_TRUE(manager->ExUpdateFileUploadFlag(*file));
    ASSERT_TRUE(manager->ExUpdateStudyUploadTime(*file));
    // The 111 passed with the path does not appear in the expected insert. The CreateTime there
    // equals the first eight digits of now: 20240101120000 gives 20240101.
    ASSERT_TRUE(manager->addTransferFiles({{"/scp/a.dcm", 111}}));
    ASSERT_TRUE(manager->updateTransferFileUploaded("/scp/a.dcm", "20240101", "1"));
    // The select hands out a table allocated by SQLite that the caller must free. The same pointer
    // is reused below, so each table is freed before the next call overwrites it.
    char** table = nullptr;
    int rows = 0, columns = 0;
    ASSERT_TRUE(manager->selectTransferFiles("1", &table, &rows, &columns));
    sqlite3_free_table(table);
    ASSERT_TRUE(manager->selectFilesByUploadFlag("1", &table, &rows, &columns));
    sqlite3_free_table(table);
    ASSERT_TRUE(manager->deleteTransferFileInfo("/scp/a.dcm"));
    StudyMap studies;
    DBManager::FileQueue queue;
    // Has to run while the rows exist and before the two time lookups, which need the study in the
    // map.
    ASSERT_TRUE(manager->LoadFilesInfo(studies, queue, loadIds));
    ASSERT_TRUE(manager->loadStudyCreateTimes(studies));
    ASSERT_TRUE(manager->loadStudyUploadTimes(studies));
    ASSERT_TRUE(manager->deleteStudyRecords(*study));
    // The study's deletion has already removed this row; deleting by a path that matches nothing
    // still counts as success.
    ASSERT_TRUE(manager->deleteFileRow("/data/1.2.3/0.dcm"));
    // This second Take() expects just what ran since the first. Changes to study data and the
    // transfer insert are wrapped in a transaction, while the other transfer statements and the
    // single file delete run on their own.
    EXPECT_EQ(statements.Take(),
              (std::vector<std::string>{
                  "begin transaction;",
                  "update FilesInfo set UploadFlag='1' where StudyUID='1.2.3' and "
                  "SeriesUID='1.2.3.s0' and SOPUID='1.2.3.i0';",
                  "end transaction;",
                  "begin transaction;",
                  "update StudiesInfo set UploadTime='20240101120000' where UID='1.2.3';",
                  "end transaction;",
                  "begin transaction;",
                  "insert into TransferFilesInfo(FileName, CreateTime, UploadTime, DateDiff, "
                  "IsUploaded) values ('/scp/a.dcm', '20240101' ,'', '', '0');",
                  "end transaction;",
                  "update TransferFilesInfo set IsUploaded='1', UploadTime='20240101' where "
                  "FileName='/scp/a.dcm';",
                  "select FileName,UploadTime from TransferFilesInfo where IsUploaded='1';",
                  "select FileName, StudyUID, FileSource from FilesInfo where UploadFlag='1';",
                  "delete from TransferFilesInfo where FileName='/scp/a.dcm';",
                  DBManager::LoadFilesInfoSql(),
                  "select CreateTime from StudiesInfo where UID='1.2.3';",
                  "select UploadTime from StudiesInfo where UID='1.2.3';",
                  "begin transaction;",
                  "delete from SeriesInfo where StudyUID='1.2.3';",
                  "delete from StudiesInfo where UID='1.2.3';",
                  "delete from FilesInfo where StudyUID='1.2.3';",
                  "end transaction;",
                  "delete from FilesInfo where FileName='/data/1.2.3/0.dcm';"}));
    EXPECT_STREQ(DBManager::LoadFilesInfoSql(),
                 "select FileName, FileSize, BlockSize, BlockCount, StudyUID, SeriesUID, SOPUID, "
                 "PatientName, PatientID, PatientSex, PatinetAge, PatientBirthDate, "
                 "InstituteName, Modality, StudyDescription, AccessionNumber, UploadFlag, "
                 "FileSource from FilesInfo order by CreateTime desc;");
}

// Each awkward value goes into the UIDs, the attributes and the path, so it is tested both as
// stored data and as the key in where clauses.
TEST_F(RecordingTest, awkward_values_survive_a_restart_byte_identical) {
    std::vector<StudyObjectPtr> recorded;
    for (const std::string& value : testing::AwkwardValues()) {
        // The apostrophe in front puts a quote into each study UID, even where the value itself
        // has none. Two files are spread over two series, so there is one file in each.
        auto study = builder.Study("1.2.'" + value, 2, 2, value, "/data/" + value + "/");
        ASSERT_TRUE(manager->AddStudyAllInfoEx(study)) << value.substr(0, 40);
        recorded.push_back(study);
    }
    // One upload result per study, found by its awkward UIDs.
    for (const auto& study : recorded) {
        // One of the two files is marked, which leaves the other to be queued on load.
        FileObjectPtr first = files(*study)[0];
        first->status = FileStatus::Uploaded;
        ASSERT_TRUE(manager->ExUpdateFileUploadFlag(*first));
        // The manager asks for the time through a lambda that reads this member, so the change
        // takes effect at the next call. A different day keeps upload time and creation time from
        // being mistaken for each other.
        now = "20240102080000";
        ASSERT_TRUE(manager->ExUpdateStudyUploadTime(*first));
        now = "20240101120000";
    }

    DBManager::FileQueue toUpload;
    StudyMap studies = load(toUpload);
    ASSERT_EQ(studies.size(), recorded.size());
    EXPECT_EQ(toUpload.size(), recorded.size()) << "one file of each study still to upload";
    for (const auto& original : recorded) {
        const std::string uid = original->attributes.studyInstanceUid;
        SCOPED_TRACE(uid.substr(0, 40));
        // Must hold before the lookup below: operator[] on a missing key would insert an empty
        // pointer, which is then dereferenced.
        ASSERT_EQ(studies.count(uid), 1u);
        const CStudyObject& loaded = *studies[uid];
        EXPECT_EQ(loaded.creationTime, "20240101120000");
        EXPECT_EQ(loaded.uploadTime, "20240102080000");
        // The loaded study is waiting even though one of its files is already uploaded.
        EXPECT_EQ(loaded.status, StudyStatus::Waiting);
        const auto before = files(*original);
        const auto after = files(loaded);
        ASSERT_EQ(after.size(), before.size());
        for (const auto& file : after) {
            // Matched by path, because the load assigns its own ids and the order may differ.
            const auto match = std::find_if(before.begin(), before.end(), [&](const auto& f) {
                return f->fileInfo.fullPath == file->fileInfo.fullPath;
            });
            ASSERT_NE(match, before.end());
            const CFileObject& o = **match;
            // The table holds the full path in a single column, so the load has to split it into
            // name and directory again.
            EXPECT_EQ(file->fileInfo.fileName, o.fileInfo.fileName);
            EXPECT_EQ(file->fileInfo.directory, o.fileInfo.directory);
            EXPECT_EQ(file->fileInfo.fileSize, 123456);
            EXPECT_EQ(file->fileInfo.blockSize, 20480);
            EXPECT_EQ(file->fileInfo.blockCount, 7);
            EXPECT_EQ(file->source, 222);
            EXPECT_EQ(file->status, o.status);
            // A loaded file counts as already recorded, which keeps a later recording from
            // inserting it a second time.
            EXPECT_EQ(file->recorded, 1);
            // The queue is keyed by full path, and an uploaded file must be absent from it.
            EXPECT_EQ(toUpload.count(file->fileInfo.fullPath),
                      o.status == FileStatus::Uploaded ? 0u : 1u);
            const DicomAttributes& a = file->attributes;
            const DicomAttributes& b = o.attributes;
            EXPECT_EQ(a.studyInstanceUid, b.studyInstanceUid);
            EXPECT_EQ(a.seriesInstanceUid, b.seriesInstanceUid);
            EXPECT_EQ(a.sopInstanceUid, b.sopInstanceUid);
            EXPECT_EQ(a.patientName, b.patientName);
            EXPECT_EQ(a.patientId, b.patientId);
            EXPECT_EQ(a.patientSex, b.patientSex);
            EXPECT_EQ(a.patientAge, b.patientAge);
            EXPECT_EQ(a.patientBirthDate, b.patientBirthDate);
            EXPECT_EQ(a.institutionName, b.institutionName);
            EXPECT_EQ(a.modality, b.modality);
            EXPECT_EQ(a.studyDescription, b.studyDescription);
            EXPECT_EQ(a.accessionNumber, b.accessionNumber);
        }
    }
    // Deletion finds them too.
    for (const auto& original : recorded) ASSERT_TRUE(manager->deleteStudyRecords(*original));
    EXPECT_EQ(count("FilesInfo"), "0");
    EXPECT_EQ(count("SeriesInfo"), "0");
    EXPECT_EQ(count("StudiesInfo"), "0");
}

// Covers recording the same study object again after a file was added, after a row vanished, and
// in a status that recording leaves alone.
TEST_F(RecordingTest, recording_a_study_again_adds_only_what_is_new) {
    auto study = builder.Study("1.2.3", 4, 2);
    ASSERT_TRUE(manager->AddStudyAllInfoEx(study));
    EXPECT_EQ(study->status, StudyStatus::Waiting);

    // A later time makes the rows of the second recording recognisable.
    now = "20240105000000";
    const DicomAttributes base = testing::StudyBuilder::Attributes("1.2.3", "Doe");
    // The new file joins the existing first series. It stays pending until MovePendingToSeries
    // puts it among the series' files.
    ASSERT_TRUE(study->AddPendingFile(builder.File(base, "1.2.3.s0", "new", "/data/new.dcm")));
    study->MovePendingToSeries();
    study->status = StudyStatus::FilesAdded;
    ASSERT_TRUE(manager->AddStudyFilesEx(study));
    EXPECT_EQ(study->status, StudyStatus::Waiting);
    EXPECT_EQ(count("StudiesInfo"), "1");
    // The study row of the first recording is kept, with its original time.
    EXPECT_EQ(QueryOne(path, "select CreateTime from StudiesInfo;"), "20240101120000");
    // Two rows from the first recording plus two from the second, although just one series
    // received a file.
    EXPECT_EQ(count("SeriesInfo"), "4") << "every recording adds a row per series";
    EXPECT_EQ(count("FilesInfo"), "5");
    // Four of the five rows keep the old time, so just the added file was inserted.
    EXPECT_EQ(count("FilesInfo", "CreateTime='20240105000000'"), "1");

    // A recorded file is not written again, even after its row was pruned.
    exec("delete from FilesInfo where FileName='/data/1.2.3/0.dcm';");
    // The mark on the file object decides, not the table: five rows less the deleted one stay
    // four.
    ASSERT_TRUE(manager->AddStudyFilesEx(study));
    EXPECT_EQ(count("FilesInfo"), "4");

    // Statuses other than 1, 5, 7, 9 stay.
    study->status = StudyStatus::PartlyUploaded;
    ASSERT_TRUE(manager->AddStudyFilesEx(study));
    EXPECT_EQ(study->status, StudyStatus::PartlyUploaded);
}

TEST_F(RecordingTest, an_upload_that_ended_before_the_recording_gives_the_study_its_upload_time) {
    // The upload result came first and found no rows to mark.
    auto early = builder.Study("1.2.3", 2);
    const FileObjectPtr uploaded = files(*early)[0];
    uploaded->status = FileStatus::Uploaded;
    // An update that matches no row still succeeds. The result survives in the file's status,
    // which the recording below reads.
    ASSERT_TRUE(manager->ExUpdateFileUploadFlag(*uploaded));
    ASSERT_TRUE(manager->ExUpdateStudyUploadTime(*uploaded));
    auto waiting = builder.Study("1.2.4", 2);

    // The upload time is expected to be the time of recording, not the moment of the earlier
    // update, so the two must differ.
    now = "20240105000000";
    ASSERT_TRUE(manager->AddStudyAllInfoEx(early));
    ASSERT_TRUE(manager->AddStudyAllInfoEx(waiting));
    EXPECT_EQ(QueryOne(path, "select UploadTime from StudiesInfo where UID='1.2.3';"),
              "20240105000000");
    // The insert writes the flag from the file's status: one file of the two goes in as '1'.
    EXPECT_EQ(count("FilesInfo", "StudyUID='1.2.3' and UploadFlag='1'"), "1");
    // A study without an uploaded file gets null, not an empty text.
    EXPECT_EQ(count("StudiesInfo", "UID='1.2.4' and UploadTime is null"), "1");
}

TEST_F(RecordingTest, a_failed_recording_leaves_nothing_and_can_be_repeated) {
    auto study = builder.Study("1.2.3", 6, 2);
    // File rows are written after the study and series rows, so without this table the recording
    // cannot finish and must leave none of the others behind.
    exec("alter table FilesInfo rename to FilesInfoAway;");
    EXPECT_FALSE(manager->AddStudyAllInfoEx(study));
    EXPECT_EQ(count("StudiesInfo"), "0");
    EXPECT_EQ(count("SeriesInfo"), "0");
    // The marks must stay at 0, or the repeated recording would skip these files as already
    // stored.
    for (const auto& file : files(*study)) EXPECT_EQ(file->recorded, 0);
    // The status moves on to Waiting only after a successful recording.
    EXPECT_EQ(study->status, StudyStatus::Recorded);

    exec("alter table FilesInfoAway rename to FilesInfo;");
    // The same object is passed again, without being rebuilt or reset.
    ASSERT_TRUE(manager->AddStudyAllInfoEx(study));
    EXPECT_EQ(count("FilesInfo"), "6");
    EXPECT_EQ(count("StudiesInfo"), "1");
}

// Rows are written by hand to feed the load flags that a recording does not produce. Whatever is
// neither 1 nor 0, null included, reads as failed and is queued for another try.
TEST_F(RecordingTest, stored_flags_map_to_statuses_on_load) {
    struct Case {
        const char* flag;  // SQL literal
        std::int32_t status;
        bool queued;
    } cases[] = {{"1", FileStatus::Uploaded, false},
                 {"0", FileStatus::Waiting, true},
                 {"'x'", FileStatus::Failed, true},
                 {"null", FileStatus::Failed, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flag);
        // Block size, block count, patient fields and creation time are left out and so are null;
        // the load has to cope with that.
        exec(
            "delete from FilesInfo; insert into FilesInfo(FileName, FileSize, StudyUID, SeriesUID, "
            "SOPUID, UploadFlag, FileSource) values ('/a/b.dcm', '77', '1.2', '1.2.1', "
            "'1.2.1.1', " +
            std::string(c.flag) + ", null);");
        DBManager::FileQueue toUpload;
        StudyMap studies = load(toUpload);
        ASSERT_EQ(studies.size(), 1u);
        const auto loaded = files(*studies["1.2"]);
        ASSERT_EQ(loaded.size(), 1u);
        EXPECT_EQ(loaded[0]->status, c.status);
        EXPECT_EQ(loaded[0]->source, 0) << "a null source reads as 0";
        EXPECT_EQ(loaded[0]->fileInfo.fileSize, 77);
        EXPECT_EQ(loaded[0]->fileInfo.fileName, "b.dcm");
        EXPECT_EQ(toUpload.size(), c.queued ? 1u : 0u);
        // The study is put together from its file row alone, so a missing study row leaves the
        // time empty instead of failing the load.
        EXPECT_EQ(studies["1.2"]->creationTime, "") << "no study row";
    }
}

TEST_F(RecordingTest, an_upload_without_uids_is_recorded_by_path_and_not_queued_again) {
    // With all attributes empty, the path is the one thing that identifies this file's row.
    auto file = builder.File(DicomAttributes{}, "", "", "/x.dcm");
    auto study = boost::make_shared<CStudyObject>();
    study->AddPendingFile(file);
    study->MovePendingToSeries();
    ASSERT_TRUE(manager->AddStudyAllInfoEx(study));
    file->status = FileStatus::Uploaded;
    {
        // The block ends the log before load() replaces the manager whose handle it was given.
        StatementLog statements(manager->handle());
        EXPECT_TRUE(manager->ExUpdateFileUploadFlag(*file));
        // Without a study UID there is no row to stamp: the call reports success and runs no
        // statement, as the list below shows.
        EXPECT_TRUE(manager->ExUpdateStudyUploadTime(*file));
        EXPECT_EQ(statements.Take(),
                  (std::vector<std::string>{
                      "begin transaction;",
                      "update FilesInfo set UploadFlag='1' where FileName='/x.dcm';",
                      "end transaction;"}));
    }
    DBManager::FileQueue toUpload;
    StudyMap loaded = load(toUpload);
    EXPECT_TRUE(toUpload.empty()) << "the uploaded file is not queued after a restart";
    // The study is kept under the empty UID as its key.
    ASSERT_EQ(files(*loaded[""]).size(), 1u);
    EXPECT_EQ(files(*loaded[""])[0]->status, FileStatus::Uploaded);

    manager->close();
    // Needed for the check on the study's upload time: with an empty UID that call succeeds
    // without a statement, so it could not show that the database is closed.
    file->attributes.studyInstanceUid = "1.2";
    EXPECT_FALSE(manager->ExUpdateFileUploadFlag(*file));
    EXPECT_FALSE(manager->ExUpdateStudyUploadTime(*file));
    EXPECT_FALSE(manager->AddStudyAllInfoEx(builder.Study("1.2", 1)));
    StudyMap studies;
    DBManager::FileQueue queue;
    EXPECT_FALSE(manager->LoadFilesInfo(studies, queue, loadIds));
    // SQLite's own result codes are not negative, so -1 sets a closed database apart from an
    // SQLite error.
    EXPECT_EQ(manager->lastErrorCode, -1);
}

// Breaks the deletion once at its last statement and once at its first, and expects the rows to be
// unharmed both times.
TEST_F(RecordingTest, a_delete_that_fails_part_way_leaves_every_row_of_the_study) {
    auto study = builder.Study("1.2.3", 3);
    ASSERT_TRUE(manager->AddStudyAllInfoEx(study));
    // An empty UID is refused, so it cannot match the rows of files stored without one.
    EXPECT_FALSE(manager->deleteStudyRecords(CStudyObject{})) << "no study uid";

    // The series and the study rows are gone inside the transaction when the files fail.
    exec("alter table FilesInfo rename to FilesAway;");
    EXPECT_FALSE(manager->deleteStudyRecords(*study));
    exec("alter table FilesAway rename to FilesInfo;");
    // The rollback brings back the study and series rows that were deleted before the failing
    // statement.
    EXPECT_EQ(count("StudiesInfo"), "1");
    EXPECT_EQ(count("SeriesInfo"), "1");
    EXPECT_EQ(count("FilesInfo"), "3");

    // Series rows are deleted first, so this time the failure comes before anything has been
    // removed.
    exec("alter table SeriesInfo rename to SeriesAway;");
    EXPECT_FALSE(manager->deleteStudyRecords(*study));
    exec("alter table SeriesAway rename to SeriesInfo;");
    EXPECT_EQ(count("StudiesInfo"), "1");
    // Each failed delete logs two lines. The refused empty UID logs none, since the list starts
    // with the files.
    EXPECT_EQ(folder.messages(), (std::vector<std::string>{
                                     "Delete Files Failed !", "[Error]: Delete Files Failed !",
                                     "Delete Series Failed !", "[Error]: Delete Series Failed !"}));

    ASSERT_TRUE(manager->deleteStudyRecords(*study)) << "the next delete is whole";
    // The counts are strings, so adding them joins the digits: three zeros give "000".
    EXPECT_EQ(count("StudiesInfo") + count("SeriesInfo") + count("FilesInfo"), "000");
}

// The intake thread records while the window thread writes upload results: every result lands
// and every study is recorded whole.
TEST_F(RecordingTest, upload_results_and_recording_on_two_threads_all_land) {
    // Recorded before the second thread starts, so that the updates below find their rows.
    auto uploaded = builder.Study("1.9", 60);
    ASSERT_TRUE(manager->AddStudyAllInfoEx(uploaded));
    std::vector<StudyObjectPtr> incoming;
    // Built up front on this thread, which leaves the intake thread nothing to do but record.
    for (int i = 0; i < 6; ++i) incoming.push_back(builder.Study("2." + std::to_string(i), 50));

    // The window thread starts once the intake thread's first recording transaction is open.
    static std::atomic<bool> intakeWriting;
    // The static keeps its value between runs in one process, so a repeated run has to clear it.
    intakeWriting = false;
    // The hook fires on a row written by the intake thread, while that thread's transaction is
    // still open. It must be in place before the thread starts.
    sqlite3_update_hook(
        manager->handle(),
        [](void*, int, const char*, const char*, sqlite3_int64) { intakeWriting = true; }, nullptr);
    std::atomic<bool> allRecorded{true};
    std::thread intake([&] {
        for (const auto& study : incoming)
            if (!manager->AddStudyAllInfoEx(study)) allRecorded = false;
    });
    while (!intakeWriting) std::this_thread::yield();
    // Updates from here on compete with the recordings for the same connection; a result that got
    // lost or refused would show in this count or in the rows.
    int failures = 0;
    for (const auto& file : files(*uploaded)) {
        file->status = FileStatus::Uploaded;
        if (!manager->ExUpdateFileUploadFlag(*file) || !manager->ExUpdateStudyUploadTime(*file))
            ++failures;
    }
    // The intake thread has to be done before the hook is removed and the rows are counted.
    intake.join();
    sqlite3_update_hook(manager->handle(), nullptr, nullptr);
    EXPECT_TRUE(allRecorded);
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(count("FilesInfo", "UploadFlag=1"), "60");
    // 60 files of the first study plus 6 times 50 from the intake thread.
    EXPECT_EQ(count("FilesInfo"), "360");
    EXPECT_EQ(count("StudiesInfo"), "7");
}

// An archive's receipts: an older file gains the column and keeps its rows; UIDs with an
// apostrophe are bound values like any other.
TEST_F(RecordingTest, receipts_are_kept_per_study_also_in_an_older_file) {
    auto study = builder.Study("1.2.3'4", 3);
    ASSERT_TRUE(manager->AddStudyAllInfoEx(study));
    manager->close();
    // Copies the study table without its Verified column, which gives the file the layout it had
    // before receipts. The manager is closed by now, so it does not hold the old table open.
    exec(
        "create table Old as select UID, PatientName, PatientID, PatientSex, PatientAge, "
        "PatientBirthDate, InstiteName, Modality, StudyDescription, AccessionNumber, "
        "CreateTime, UploadTime from StudiesInfo; drop table StudiesInfo; "
        "alter table Old rename to StudiesInfo;");
    // Opening the file is what adds the missing column.
    restart();
    // The query itself would fail without the column; the count shows that the old row was kept
    // and has no receipt.
    EXPECT_EQ(count("StudiesInfo", "Verified is null"), "1");

    std::vector<std::string> awaiting;
    ASSERT_TRUE(manager->SelectStudiesAwaitingReceipt(awaiting));
    EXPECT_TRUE(awaiting.empty()) << "nothing is uploaded yet";
    // Once all three files carry the uploaded flag, the study is due for a receipt.
    for (const FileObjectPtr& file : files(*study)) {
        file->status = FileStatus::Uploaded;
        ASSERT_TRUE(manager->ExUpdateFileUploadFlag(*file));
    }
    std::vector<DBManager::StudyInstanceRow> rows;
    ASSERT_TRUE(manager->SelectStudyInstances("1.2.3'4", rows));
    ASSERT_EQ(rows.size(), 3u);
    for (const auto& row : rows) EXPECT_TRUE(row.uploaded) << row.sopUid;
    ASSERT_TRUE(manager->SelectStudiesAwaitingReceipt(awaiting));
    EXPECT_EQ(awaiting, std::vector<std::string>{"1.2.3'4"});

    // The receipt is stored as given and comes back as the same text. Having one takes the study
    // off the awaiting list.
    ASSERT_TRUE(manager->UpdateStudyReceipt("1.2.3'4", "3/3"));
    std::map<std::string, std::string> receipts;
    ASSERT_TRUE(manager->SelectStudyReceipts(receipts));
    EXPECT_EQ(receipts, (std::map<std::string, std::string>{{"1.2.3'4", "3/3"}}));
    // The vector still holds the UID from the call before, so finding it empty also shows that the
    // select clears it first.
    ASSERT_TRUE(manager->SelectStudiesAwaitingReceipt(awaiting));
    EXPECT_TRUE(awaiting.empty());
}

// A group of results commits once: until its end another connection sees none of them.
TEST_F(RecordingTest, a_result_group_is_one_transaction) {
    auto study = builder.Study("1.2.5", 3);
    ASSERT_TRUE(manager->AddStudyAllInfoEx(study));
    // Each update below would otherwise open and commit its own transaction; inside the group they
    // must leave the commit to its end.
    ASSERT_TRUE(manager->BeginResultGroup());
    for (const FileObjectPtr& file : files(*study)) {
        file->status = FileStatus::Uploaded;
        ASSERT_TRUE(manager->ExUpdateFileUploadFlag(*file));
        ASSERT_TRUE(manager->ExUpdateStudyUploadTime(*file));
    }
    // The query opens the file by path on its own connection, which sees committed rows only.
    EXPECT_EQ(QueryOne(path, "select count(*) from FilesInfo where UploadFlag=1;"), "0");
    // Another thread's write waits for the group instead of joining it.
    std::atomic<bool> written{false};
    // Built before the thread starts, so the new thread does nothing but record.
    auto other = builder.Study("1.2.6", 1);
    std::thread intake([&] {
        EXPECT_TRUE(manager->AddStudyAllInfoEx(other));
        written = true;
    });
    // Leaves the other thread time to reach its write, which must still be held up afterwards.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(written.load());
    // Commits the three results and lets the waiting recording go ahead. It has to come before the
    // join, which would otherwise wait for a thread that cannot finish.
    manager->EndResultGroup();
    intake.join();
    EXPECT_EQ(QueryOne(path, "select count(*) from FilesInfo where UploadFlag=1;"), "3");
    EXPECT_EQ(count("StudiesInfo", "UID='1.2.6'"), "1");
}

}  // namespace
}  // namespace tavrinel
