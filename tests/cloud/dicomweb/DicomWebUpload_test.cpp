/*
 * Runs the upload scheduler from the incoming queue to a real Orthanc archive and checks both
 * ends: what the archive stored and what the database, the model and the log say. The fixture
 * starts the archive and points `web` at it. A test first adjusts `web` or the secret, then calls
 * Rig(), takes files in, records their studies and drives the scheduler with Run until a condition
 * holds. That order matters, because the rig is built from the settings as they stand at the first
 * Rig() call.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "cloud/dicomweb/DicomWebScheduling.h"
#include "support/LogReader.h"
#include "support/Md5Hex.h"
#include "support/OrthancServer.h"
#include "support/TempDir.h"

namespace tavrinel::testing {
namespace {

// The scheduler with the DICOMweb target against a real Orthanc archive.
class DicomWebUploadTest : public ::testing::Test {
protected:
    DicomWebUploadTest() {
        std::filesystem::create_directories(dir.path() / "Logs");
        std::string error;
        started = orthanc.Start(dir.path() / "orthanc", error);
        // ASSERT_TRUE cannot be used in a constructor, since it returns from the function, so the
        // result is kept in `started` and each test asserts it first.
        EXPECT_TRUE(started) << error;
        web.enabled = true;
        web.baseUrl = orthanc.DicomWebUrl();
        web.auth = DicomWebAuth::Basic;
        web.user = orthanc.User();
        web.secretFile = dir.dir() + "secret";
        WriteSecret(orthanc.Password());
    }

    void WriteSecret(const std::string& secret) {
        // The path comes from `web`, so secretFile has to be set before this is called. Truncating
        // replaces the earlier secret, and the line break at the end must not count as part of the
        // password.
        std::ofstream(web.secretFile, std::ios::trunc) << secret << "\n";
        std::filesystem::permissions(web.secretFile, std::filesystem::perms::owner_read |
                                                         std::filesystem::perms::owner_write);
    }
    DicomWebScheduling& Rig() {
        // Built at the first call; later changes to `web` no longer reach the rig, though the
        // contents of the secret file can still be replaced.
        if (!rig) rig = std::make_unique<DicomWebScheduling>(dir.dir(), log, web);
        return *rig;
    }

    TempDir dir;
    AppLog log{dir.dir()};
    OrthancServer orthanc;
    bool started = false;
    DicomWebSettings web;
    // Declared last and so destroyed first: its destructor cancels the workers while the log, the
    // archive and the folder still exist.
    std::unique_ptr<DicomWebScheduling> rig;
};

TEST_F(DicomWebUploadTest, StudiesArriveByteIdenticalInBatchesAndAreVerified) {
    ASSERT_TRUE(started);
    web.maxInstancesPerRequest = 3;
    // The limit is 204800 bytes. Three files of about 20000 or 30000 bytes stay below it, so the
    // count of 3 closes those batches, while the file of 614400 pixel bytes exceeds it by itself.
    web.maxBytesPerRequest = 200 * 1024;
    DicomWebScheduling& rig = Rig();
    const std::string first = "1.2.826.0.1.3680043.10.543.71";
    const std::string second = "1.2.826.0.1.3680043.10.543.72";
    std::vector<FileObjectPtr> files;
    for (int i = 1; i <= 7; ++i) files.push_back(rig.TakeIn(first, i, 20000));
    for (int i = 1; i <= 4; ++i) files.push_back(rig.TakeIn(second, i, 30000));
    // A multi-frame file larger than a request may carry goes alone.
    files.push_back(rig.TakeIn(second, 5, 600 * 1024));
    rig.RecordStudies();

    // Empty queues alone are not enough to wait for: the receipts must also have counted each
    // study's instances in the archive.
    ASSERT_TRUE(rig.Run([&] {
        return rig.Queued() == 0 && rig.Study(first)->receipt == "7/7" &&
               rig.Study(second)->receipt == "5/5";
    })) << ReadLogMessages(log.logFilePath());
    // The rig sets maxTaskCount to 4, and Run records the highest worker count it sees.
    EXPECT_LE(rig.peak, 4u);
    for (const FileObjectPtr& file : files) {
        SCOPED_TRACE(file->fileInfo.fullPath);
        EXPECT_EQ(file->status, FileStatus::Uploaded);
        const auto id = orthanc.InstanceIdOf(file->attributes.sopInstanceUid);
        ASSERT_TRUE(id.has_value());
        EXPECT_EQ(orthanc.StoredMd5(*id), FileMd5(file->fileInfo.fullPath));
    }
    EXPECT_EQ(orthanc.InstanceCount(), 12);
    EXPECT_EQ(rig.Query("select count(*) from FilesInfo where UploadFlag=1;"), "12");
    EXPECT_EQ(rig.Query("select count(*) from StudiesInfo where UploadTime<>'';"), "2");
    EXPECT_EQ(rig.Query("select Verified from StudiesInfo where UID='" + first + "';"), "7/7");
    EXPECT_EQ(rig.Query("select Verified from StudiesInfo where UID='" + second + "';"), "5/5");
}

TEST_F(DicomWebUploadTest, APartTheArchiveCannotReadFailsAloneAndTheOthersAreDelivered) {
    ASSERT_TRUE(started);
    DicomWebScheduling& rig = Rig();
    const std::string study = "1.2.826.0.1.3680043.10.543.73";
    const FileObjectPtr good1 = rig.TakeIn(study, 1, 4000);
    // The 5000 bytes replace the DICOM contents on disk, but the file object keeps its UIDs, so
    // the archive can still be asked for this instance.
    const FileObjectPtr broken = rig.TakeIn(study, 2, 4000, std::string(5000, '\x7f'));
    const FileObjectPtr good2 = rig.TakeIn(study, 3, 4000);
    rig.RecordStudies();

    ASSERT_TRUE(rig.Run([&] {
        return good1->status == FileStatus::Uploaded && good2->status == FileStatus::Uploaded &&
               broken->retryCount == 3 && broken->status == FileStatus::RetryLater;
    }));
    // The archive answered 400 and listed only the good parts: the other is not counted.
    EXPECT_FALSE(orthanc.InstanceIdOf(broken->attributes.sopInstanceUid).has_value());
    EXPECT_EQ(orthanc.InstanceCount(), 2);
    EXPECT_EQ(rig.Query("select count(*) from FilesInfo where UploadFlag=1;"), "2");
    // With one of three instances undelivered the study gets no receipt at all, not a partial one.
    EXPECT_EQ(rig.Study(study)->receipt, "");
}

TEST_F(DicomWebUploadTest, RefusedCredentialsHoldEveryUploadWithOneLogLine) {
    ASSERT_TRUE(started);
    WriteSecret("not-the-password");
    DicomWebScheduling& rig = Rig();
    const std::string study = "1.2.826.0.1.3680043.10.543.74";
    std::vector<FileObjectPtr> files;
    for (int i = 1; i <= 5; ++i) files.push_back(rig.TakeIn(study, i, 2000));
    rig.RecordStudies();

    ASSERT_TRUE(
        rig.Run([&] { return rig.scheduler.UploadsHeld() && rig.scheduler.WorkerCount() == 0; }));
    // Held: a long time later still nothing is sent again.
    for (int i = 0; i < 50; ++i) {
        rig.clock.Advance(60000);
        rig.scheduler.RecordFinishedUploads();
    }
    EXPECT_EQ(rig.scheduler.WorkerCount(), 0u);
    for (const FileObjectPtr& file : files) EXPECT_NE(file->status, FileStatus::Uploaded);
    EXPECT_EQ(orthanc.InstanceCount(), 0);
    const std::string text = ReadLogMessages(log.logFilePath());
    const std::string line = "[Error]: The upload target refused the agent's credentials";
    EXPECT_NE(text.find(line), std::string::npos) << text;
    // The first and the last match are at the same place, so the line was logged exactly once for
    // five files.
    EXPECT_EQ(text.find(line), text.rfind(line));
    EXPECT_EQ(text.find("not-the-password"), std::string::npos);
    EXPECT_EQ(rig.Query("select count(*) from FilesInfo where UploadFlag=1;"), "0");

    // Mended settings let the held files go.
    WriteSecret(orthanc.Password());
    // The new secret must be in the file before the release, or the uploads would be refused
    // again.
    rig.scheduler.ReleaseHeldUploads();
    ASSERT_TRUE(rig.Run([&] { return orthanc.InstanceCount() == 5 && rig.Queued() == 0; }));
}

}  // namespace
}  // namespace tavrinel::testing
