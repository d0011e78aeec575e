/*
 * Feeds batches of file paths through the study manager and checks that its four views of the work
 * stay in step: the paths still waiting in intakeMap, the study objects in memory, the upload
 * entries in queues->incoming and the rows in the study database. Each test offers paths with a
 * source number, runs ProcessIntakeBatch and compares these views. A restart is played by Reopen,
 * after which LoadStoredStudies brings back studies and unfinished uploads from the database.
 * Recording failures are provoked by renaming or dropping a table behind the manager's back.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <utility>
#include <vector>

#include "IntakeTestSupport.h"

namespace tavrinel::testing {
namespace {

// IntakeFixture is a plain base beside ::testing::Test. Tests use its members by name, and a test
// that needs several independent setups can also create it as a local object.
class StudyManagerTest : public ::testing::Test, public IntakeFixture {};

// Files made with this UID belong to the same study; the instance number passed to WriteDicom is
// what tells them apart.
const char* kStudy = "1.2.826.0.1.3680043.10.543.7";

TEST_F(StudyManagerTest, BatchOfOneNewStudyBecomesOneRecordedStudyAndUploadWork) {
    for (int i = 1; i <= 100; ++i) {
        intakeMap.Add(WriteDicom("f" + std::to_string(i) + ".dcm", kStudy, i), 222);
    }
    EXPECT_TRUE(manager->ProcessIntakeBatch());

    EXPECT_TRUE(intakeMap.Empty());
    ASSERT_EQ(studies->NewStudies().size(), 1u);
    const StudyObjectPtr study = studies->NewStudies().begin()->second;
    EXPECT_EQ(study->FileCount(), 100);
    // Recorded files leave pendingFiles but still count in FileCount, so 100 and empty belong
    // together.
    EXPECT_TRUE(study->pendingFiles.empty());
    EXPECT_EQ(queues->incoming.size(), 100u);
    for (const auto& [path, file] : queues->incoming) {
        EXPECT_EQ(file->status, FileStatus::Waiting);
        EXPECT_EQ(file->source, 222);
        // Files are queued before the batch is recorded, so this shows that recording also marks
        // the objects already in the upload queue.
        EXPECT_EQ(file->recorded, 1);
    }
    EXPECT_EQ(FileRows(), 100);
    EXPECT_EQ(QueryValue(DatabasePath(), "select count(*) from StudiesInfo;"), "1");
    EXPECT_FALSE(manager->ProcessIntakeBatch());  // nothing left
}

TEST_F(StudyManagerTest, AStopBetweenFilesRecordsWhatWasTakenAndKeepsTheRest) {
    for (int i = 1; i <= 5; ++i) {
        intakeMap.Add(WriteDicom("s" + std::to_string(i) + ".dcm", kStudy, i), 111);
    }
    int asked = 0;
    // The callback asks for a stop from its third call on. With one question before each file,
    // files 1 and 2 pass, the third question ends the batch, and 5 - 2 = 3 paths stay behind.
    EXPECT_TRUE(manager->ProcessIntakeBatch([&] { return ++asked > 2; }));
    EXPECT_EQ(FileRows(), 2) << "the files taken before the stop are recorded";
    EXPECT_EQ(intakeMap.Size(), 3u) << "the rest waits for the next batch";
    EXPECT_FALSE(manager->HasUnrecordedBatch());

    EXPECT_TRUE(manager->ProcessIntakeBatch());
    EXPECT_EQ(FileRows(), 5);
    EXPECT_TRUE(intakeMap.Empty());
    // The two entries of the stopped batch are still queued, and the second batch adds three: 2 +
    // 3 = 5, with none queued twice.
    EXPECT_EQ(queues->incoming.size(), 5u);
}

TEST_F(StudyManagerTest, FilesOfAStoredStudyJoinTheLoadedStudyAndAreRecorded) {
    intakeMap.Add(WriteDicom("a.dcm", kStudy, 1), 333);
    intakeMap.Add(WriteDicom("b.dcm", kStudy, 2), 333);
    ASSERT_TRUE(manager->ProcessIntakeBatch());

    Reopen();
    ASSERT_TRUE(manager->LoadStoredStudies());
    ASSERT_EQ(studies->LoadedStudies().size(), 1u);
    const StudyObjectPtr study = studies->LoadedStudies().begin()->second;
    EXPECT_EQ(study->FileCount(), 2);
    EXPECT_EQ(queues->incoming.size(), 2u);  // not uploaded yet: queued again

    // A later batch for the same study: the study asks to be recorded again (status 7).
    auto file = boost::make_shared<CFileObject>(ids);
    // This file reaches the study through AddFileToStudy without a batch, so the path split and
    // both checks have to be done by hand first.
    SplitFilePath(WriteDicom("c.dcm", kStudy, 3), file->fileInfo);
    ASSERT_TRUE(CheckFileSize(*file, log));
    ASSERT_TRUE(ValidateDicomFile(*file, log));
    manager->AddFileToStudy(file);
    EXPECT_EQ(study->status, StudyStatus::FilesAdded);
    EXPECT_TRUE(study->statusChanged);
    // Storing records the file but leaves statusChanged set; the next part of the test depends on
    // that.
    ASSERT_TRUE(manager->StoreStudies());
    EXPECT_EQ(study->FileCount(), 3);
    EXPECT_EQ(FileRows(), 3);

    // The upload list has not redrawn the row yet (flag still set): more files are still
    // recorded.
    ASSERT_TRUE(study->statusChanged);
    intakeMap.Add(WriteDicom("d.dcm", kStudy, 4), 222);
    ASSERT_TRUE(manager->ProcessIntakeBatch());
    EXPECT_EQ(study->FileCount(), 4);
    EXPECT_EQ(FileRows(), 4);
}

TEST_F(StudyManagerTest, DuplicateOffersAreTakenOnce) {
    const std::string path = WriteDicom("a.dcm", kStudy, 1);
    intakeMap.Add(path, 222);
    ASSERT_TRUE(manager->ProcessIntakeBatch());
    // The same path again, and the same instance under another path.
    intakeMap.Add(path, 222);
    std::filesystem::copy_file(path, dir.dir() + "images/copy.dcm");
    intakeMap.Add(dir.dir() + "images/copy.dcm", 333);
    ASSERT_TRUE(manager->ProcessIntakeBatch());

    const StudyObjectPtr study = studies->FindStudy(kStudy).Study();
    EXPECT_EQ(study->FileCount(), 1);
    // The queue is keyed by path, so the repeated path could not raise this number. Only the copy
    // under its new name could.
    EXPECT_EQ(queues->incoming.size(), 1u);
    EXPECT_EQ(queues->incoming.count(path), 1u);
    EXPECT_EQ(FileRows(), 1);
}

// The study database answers for instances memory no longer holds: a study of an earlier run
// (loaded again or not, as an uploaded one is not) or one evicted as uploaded.
TEST_F(StudyManagerTest, AnInstanceTakenEarlierIsSkippedWhateverMemoryHolds) {
    // loadStored matters only together with restart: without a restart the study is still in
    // memory from the first batch.
    struct Case {
        const char* name;
        bool restart;
        bool loadStored;
    };
    const Case cases[] = {
        {"same run, study in memory", false, false},
        {"after a restart, study loaded again", true, true},
        {"after a restart, study not in memory", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fixture of its own gives each case an empty database, queue and log, so no case sees
        // instances taken by the one before.
        IntakeFixture f;
        const std::string first = f.WriteDicom("a.dcm", kStudy, 1);
        f.intakeMap.Add(first, 222);
        ASSERT_TRUE(f.manager->ProcessIntakeBatch());
        if (c.restart) f.Reopen();
        if (c.loadStored) {
            ASSERT_TRUE(f.manager->LoadStoredStudies());
        }
        // Without this the first file could still be queued, either from its own batch or from the
        // reload, and the count of one below would not single out the second batch.
        f.queues->incoming.clear();

        // The same instance in another encoding (larger pixel data), and a new instance.
        const std::string other = f.WriteDicom("other-encoding.dcm", kStudy, 1, 4096);
        const std::string fresh = f.WriteDicom("b.dcm", kStudy, 2);
        f.intakeMap.Add(other, 333);
        f.intakeMap.Add(fresh, 333);
        ASSERT_TRUE(f.manager->ProcessIntakeBatch());

        EXPECT_EQ(f.queues->incoming.size(), 1u);
        EXPECT_EQ(f.queues->incoming.count(fresh), 1u);
        // One row from the first batch and one for the fresh instance; the other encoding adds
        // none.
        EXPECT_EQ(f.FileRows(), 2);
        EXPECT_NE(f.Log().find("Skipped " + other + ": the same instance was taken already"),
                  std::string::npos)
            << f.Log();
    }
}

TEST_F(StudyManagerTest, FilesThatFailTheChecksAreSkippedAndTheRestTaken) {
    // The bad paths fail in different ways: a file of zero bytes, content that is not DICOM, and a
    // path with no file behind it. The good file is added after them to show that a refusal does
    // not end the batch.
    std::ofstream(dir.dir() + "images/empty.dcm").close();
    std::ofstream(dir.dir() + "images/text.dcm") << "not a DICOM file at all";
    intakeMap.Add(dir.dir() + "images/empty.dcm", 222);
    intakeMap.Add(dir.dir() + "images/text.dcm", 222);
    intakeMap.Add(dir.dir() + "images/missing.dcm", 222);
    intakeMap.Add(WriteDicom("good.dcm", kStudy, 1), 222);
    ASSERT_TRUE(manager->ProcessIntakeBatch());

    // Refused paths leave the map as well; otherwise every later batch would check them again.
    EXPECT_TRUE(intakeMap.Empty());
    EXPECT_EQ(queues->incoming.size(), 1u);
    EXPECT_EQ(FileRows(), 1);
    EXPECT_NE(Log().find("[Error]: LoadDicomFileInfo is Failed !"), std::string::npos);
}

// The uploads hear of a batch when its first file is queued, before the rest is checked and
// recorded, and again once it is recorded; a batch without a usable file tells them nothing.
TEST_F(StudyManagerTest, TheUploadsAreToldWhenTheFirstFileIsQueuedAndWhenTheBatchIsRecorded) {
    std::vector<std::pair<std::size_t, int>> notices;  // queued files and recorded rows then
    manager->SetFilesQueuedNotice(
        [&] { notices.emplace_back(queues->incoming.size(), FileRows()); });
    std::ofstream(dir.dir() + "images/text.dcm") << "not a DICOM file at all";
    intakeMap.Add(dir.dir() + "images/text.dcm", 222);
    ASSERT_TRUE(manager->ProcessIntakeBatch());
    EXPECT_TRUE(notices.empty());

    for (int i = 1; i <= 3; ++i) {
        intakeMap.Add(WriteDicom("n" + std::to_string(i) + ".dcm", kStudy, i), 222);
    }
    ASSERT_TRUE(manager->ProcessIntakeBatch());
    // The first notice comes with one file queued and no row written, the second with all three
    // queued and recorded. No notice is sent for the files in between.
    EXPECT_EQ(notices, (std::vector<std::pair<std::size_t, int>>{{1, 0}, {3, 3}}));
}

TEST_F(StudyManagerTest, RecordingFailureKeepsTheBatchAndALaterCycleRecordsItOnce) {
    const std::string first = WriteDicom("a.dcm", kStudy, 1);
    const std::string second = WriteDicom("b.dcm", kStudy, 2);
    intakeMap.Add(first, 222);
    intakeMap.Add(second, 222);
    // Renaming makes writes to the file table fail while keeping its contents, and StudiesInfo
    // stays usable, so the failure strikes at the file rows.
    ASSERT_TRUE(ExecSql(DatabasePath(), "alter table FilesInfo rename to FilesInfoAway;"));

    // The second round shows that repeating a failed recording neither queues the files again nor
    // counts them twice: both sizes stay at 2.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // The result is true although recording fails, so it must not be read as "recorded";
        // HasUnrecordedBatch tells that.
        EXPECT_TRUE(manager->ProcessIntakeBatch());
        EXPECT_EQ(intakeMap.Size(), 2u);
        EXPECT_TRUE(manager->HasUnrecordedBatch());
        EXPECT_EQ(queues->incoming.size(), 2u);
        EXPECT_EQ(studies->FindStudy(kStudy).Study()->FileCount(), 2);
    }
    // The second file of a new study asks for a second recording: that one is logged.
    EXPECT_NE(Log().find("[Error]: AddStudyFilesEx() is Failed !"), std::string::npos) << Log();

    ASSERT_TRUE(ExecSql(DatabasePath(), "alter table FilesInfoAway rename to FilesInfo;"));
    // No path was added since the failure. This call records the batch that was kept, and the
    // single study row shows that the earlier attempts left no second one.
    EXPECT_TRUE(manager->ProcessIntakeBatch());
    EXPECT_TRUE(intakeMap.Empty());
    EXPECT_FALSE(manager->HasUnrecordedBatch());
    EXPECT_EQ(FileRows(), 2);
    EXPECT_EQ(QueryValue(DatabasePath(), "select count(*) from StudiesInfo;"), "1");
    EXPECT_EQ(queues->incoming.size(), 2u);
}

TEST_F(StudyManagerTest, FailedFirstRecordingOfANewStudyIsLoggedAndRetried) {
    intakeMap.Add(WriteDicom("a.dcm", kStudy, 1), 222);
    // This time the study's own table is away, so the failure comes one step earlier than in the
    // test above, as the other log text shows.
    ASSERT_TRUE(ExecSql(DatabasePath(), "alter table StudiesInfo rename to Away;"));
    EXPECT_TRUE(manager->ProcessIntakeBatch());
    EXPECT_NE(Log().find("[Error]: AddStudyAllInfoEx() is Failed !"), std::string::npos);
    // The status has to stay New after the failure, because the study still has no row and the
    // next batch must create it.
    EXPECT_EQ(studies->FindStudy(kStudy).Study()->status, StudyStatus::New);
    ASSERT_TRUE(ExecSql(DatabasePath(), "alter table Away rename to StudiesInfo;"));
    EXPECT_TRUE(manager->ProcessIntakeBatch());
    EXPECT_TRUE(intakeMap.Empty());
    EXPECT_EQ(QueryValue(DatabasePath(), "select count(*) from StudiesInfo;"), "1");
    EXPECT_EQ(FileRows(), 1);
}

TEST_F(StudyManagerTest, StartUpLoadQueuesOnlyFilesNotUploadedAndReportsAnUnreadableDatabase) {
    intakeMap.Add(WriteDicom("a.dcm", kStudy, 1), 111);
    intakeMap.Add(WriteDicom("b.dcm", kStudy, 2), 111);
    ASSERT_TRUE(manager->ProcessIntakeBatch());
    FileObjectPtr uploaded = queues->incoming.begin()->second;
    // Setting the status changes only the object in memory; the update that follows carries it
    // into the database, where the restart finds it.
    uploaded->status = FileStatus::Uploaded;
    ASSERT_TRUE(database->ExUpdateFileUploadFlag(*uploaded));

    Reopen();
    ASSERT_TRUE(manager->LoadStoredStudies());
    ASSERT_EQ(queues->incoming.size(), 1u);
    EXPECT_EQ(queues->incoming.begin()->second->source, 111);
    // One of the two files is uploaded, so the loaded study is neither untouched nor finished.
    EXPECT_EQ(studies->LoadedStudies().begin()->second->status, StudyStatus::PartlyUploaded);

    Reopen();
    // Dropped after Reopen, so that the table is missing at the moment the load reads it.
    ASSERT_TRUE(ExecSql(DatabasePath(), "drop table FilesInfo;"));
    EXPECT_FALSE(manager->LoadStoredStudies());
    EXPECT_NE(Log().find("[Error]: LoadFilesInfo() is Failed !"), std::string::npos);
}

}  // namespace
}  // namespace tavrinel::testing
