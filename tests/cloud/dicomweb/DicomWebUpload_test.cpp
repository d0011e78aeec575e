#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/DicomFixture.h"
#include "support/FakeClock.h"
#include "support/FileBytes.h"
#include "support/LogReader.h"
#include "support/Md5Hex.h"
#include "support/OrthancServer.h"
#include "support/SqliteQuery.h"
#include "support/TempDir.h"
#include "tavrinel/base/AppLog.h"
#include "tavrinel/cloud/dicomweb/DicomWebUploader.h"
#include "tavrinel/cloud/upload/UploadScheduler.h"
#include "tavrinel/model/DicomFileReader.h"
#include "tavrinel/store/DBManager.h"

namespace tavrinel::testing {
namespace {

// The scheduler with the DICOMweb target, its study database and a real Orthanc archive.
class DicomWebUploadTest : public ::testing::Test {
protected:
    DicomWebUploadTest() {
        std::filesystem::create_directories(dir.path() / "Logs");
        std::string error;
        started = orthanc.Start(dir.path() / "orthanc", error);
        EXPECT_TRUE(started) << error;
        receiver.open(dir.dir() + DBManagerEx::kFileName);
        std::filesystem::create_directories(dir.path() / "db");
        EXPECT_TRUE(database.openStudyDatabase(dir.dir() + "db"));
        settings.maxTaskCount = 4;
        web.enabled = true;
        web.baseUrl = orthanc.DicomWebUrl();
        web.auth = DicomWebAuth::Basic;
        web.user = orthanc.User();
        web.secretFile = dir.dir() + "secret";
        std::ofstream(web.secretFile) << orthanc.Password() << "\n";
        std::filesystem::permissions(web.secretFile, std::filesystem::perms::owner_read |
                                                         std::filesystem::perms::owner_write);
    }

    // Starts the scheduler on the archive of `web` at the fast pace.
    void UseTarget() {
        target = std::make_unique<DicomWebTarget>(results, log, web, HttpOptions(), openLock);
        scheduler.SetUploadTarget(target.get());
        scheduler.SetFastPace(true);
    }

    // A real DICOM file taken in as the intake takes it: read, recorded, in its study.
    FileObjectPtr TakeIn(const std::string& study, int instance, std::uint32_t pixelBytes,
                         const std::string& bytes = {}) {
        const std::string path =
            dir.dir() + "in/" + study + "_" + std::to_string(instance) + ".dcm";
        WriteStudyInstance(path, study, instance, pixelBytes);
        if (!bytes.empty()) std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        auto file = boost::make_shared<CFileObject>(ids);
        SplitFilePath(path, file->fileInfo);
        const auto size = static_cast<std::int64_t>(std::filesystem::file_size(path));
        const BlockLayout layout = ComputeBlockLayout(size);
        file->fileInfo.fileSize = static_cast<std::int32_t>(size);
        file->fileInfo.blockSize = layout.blockSize;
        file->fileInfo.blockCount = layout.blockCount;
        file->attributes.studyInstanceUid = study;
        file->attributes.seriesInstanceUid = study + ".1";
        file->attributes.sopInstanceUid = study + ".1." + std::to_string(instance);
        file->status = FileStatus::Waiting;
        auto& owner = studyObjects[study];
        if (!owner) owner = boost::make_shared<CStudyObject>();
        EXPECT_TRUE(owner->AddFileToSeries(file));
        std::lock_guard<std::recursive_mutex> lock(studies.ModelMutex());
        queues.incoming[path] = file;
        return file;
    }

    void RecordStudies() {
        std::lock_guard<std::recursive_mutex> lock(studies.ModelMutex());
        for (auto& [uid, study] : studyObjects) {
            ASSERT_TRUE(database.AddStudyAllInfoEx(study));
            studies.InsertLoadedStudy(uid, study);
        }
    }

    // The pipeline's result timer until the condition holds.
    bool Run(const std::function<bool()>& done, int steps = 1500) {
        for (int i = 0; i < steps; ++i) {
            clock.Advance(200);
            scheduler.RecordFinishedUploads();
            peak = std::max(peak, scheduler.WorkerCount());
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return done();
    }

    std::size_t Active() {
        std::lock_guard<std::recursive_mutex> lock(studies.ModelMutex());
        return queues.active.size() + queues.incoming.size();
    }

    std::string Query(const std::string& sql) {
        return QueryValue(dir.dir() + "db/buffer.db", sql);
    }

    TempDir dir;
    AppLog log{dir.dir()};
    OrthancServer orthanc;
    bool started = false;
    DicomWebSettings web;
    FakeClock clock;
    FileIdSequence ids;
    DBManagerEx receiver;
    DBManager database{log, clock, receiver};
    CStudyObjectContainer studies;
    std::map<std::string, boost::shared_ptr<CStudyObject>> studyObjects;
    UploadQueues queues;
    Csafemsgqueue results;
    PipelineSettings settings;
    RequestSequence sequence;
    CloudContext cloud{log, sequence};
    SessionValues session;
    FileOpenLock openLock;
    std::unique_ptr<DicomWebTarget> target;
    std::size_t peak = 0;
    UploadScheduler scheduler{UploadScheduler::Services{
        log, clock, studies, queues, results, database, settings, cloud, session, openLock}};
};

TEST_F(DicomWebUploadTest, StudiesArriveByteIdenticalInBatchesAndAreRecorded) {
    ASSERT_TRUE(started);
    web.maxInstancesPerRequest = 3;
    web.maxBytesPerRequest = 200 * 1024;
    UseTarget();
    std::vector<FileObjectPtr> files;
    for (int i = 1; i <= 7; ++i) files.push_back(TakeIn("1.2.826.0.1.3680043.10.543.71", i, 20000));
    for (int i = 1; i <= 4; ++i) files.push_back(TakeIn("1.2.826.0.1.3680043.10.543.72", i, 30000));
    // A multi-frame file larger than a request may carry goes alone.
    files.push_back(TakeIn("1.2.826.0.1.3680043.10.543.72", 5, 600 * 1024));
    RecordStudies();

    ASSERT_TRUE(Run([&] { return Active() == 0; }));
    EXPECT_LE(peak, 4u);
    for (const FileObjectPtr& file : files) {
        SCOPED_TRACE(file->fileInfo.fullPath);
        EXPECT_EQ(file->status, FileStatus::Uploaded);
        const auto id = orthanc.InstanceIdOf(file->attributes.sopInstanceUid);
        ASSERT_TRUE(id.has_value());
        EXPECT_EQ(orthanc.StoredMd5(*id), FileMd5(file->fileInfo.fullPath));
    }
    EXPECT_EQ(orthanc.InstanceCount(), 12);
    EXPECT_EQ(Query("select count(*) from FilesInfo where UploadFlag=1;"), "12");
    EXPECT_EQ(Query("select count(*) from StudiesInfo where UploadTime<>'';"), "2");
}

TEST_F(DicomWebUploadTest, APartTheArchiveCannotReadFailsAloneAndTheOthersAreDelivered) {
    ASSERT_TRUE(started);
    UseTarget();
    const std::string study = "1.2.826.0.1.3680043.10.543.73";
    const FileObjectPtr good1 = TakeIn(study, 1, 4000);
    const FileObjectPtr broken = TakeIn(study, 2, 4000, std::string(5000, '\x7f'));
    const FileObjectPtr good2 = TakeIn(study, 3, 4000);
    RecordStudies();

    ASSERT_TRUE(Run([&] {
        return good1->status == FileStatus::Uploaded && good2->status == FileStatus::Uploaded &&
               broken->retryCount == 3 && broken->status == FileStatus::RetryLater;
    }));
    // The archive answered 400 and listed only the good parts: the other is not counted.
    EXPECT_FALSE(orthanc.InstanceIdOf(broken->attributes.sopInstanceUid).has_value());
    EXPECT_EQ(orthanc.InstanceCount(), 2);
    EXPECT_EQ(Query("select count(*) from FilesInfo where UploadFlag=1;"), "2");
}

TEST_F(DicomWebUploadTest, RefusedCredentialsHoldEveryUploadWithOneLogLine) {
    ASSERT_TRUE(started);
    std::ofstream(web.secretFile, std::ios::trunc) << "not-the-password\n";
    UseTarget();
    const std::string study = "1.2.826.0.1.3680043.10.543.74";
    std::vector<FileObjectPtr> files;
    for (int i = 1; i <= 5; ++i) files.push_back(TakeIn(study, i, 2000));
    RecordStudies();

    ASSERT_TRUE(Run([&] { return scheduler.UploadsHeld() && scheduler.WorkerCount() == 0; }));
    // Held: a long time later still nothing is sent again.
    for (int i = 0; i < 50; ++i) {
        clock.Advance(60000);
        scheduler.RecordFinishedUploads();
    }
    EXPECT_EQ(scheduler.WorkerCount(), 0u);
    for (const FileObjectPtr& file : files) EXPECT_NE(file->status, FileStatus::Uploaded);
    EXPECT_EQ(orthanc.InstanceCount(), 0);
    const std::string text = ReadLogMessages(log.logFilePath());
    const std::string line = "[Error]: The upload target refused the agent's credentials";
    EXPECT_NE(text.find(line), std::string::npos) << text;
    EXPECT_EQ(text.find(line), text.rfind(line));
    EXPECT_EQ(text.find("not-the-password"), std::string::npos);
    EXPECT_EQ(Query("select count(*) from FilesInfo where UploadFlag=1;"), "0");
}

}  // namespace
}  // namespace tavrinel::testing
