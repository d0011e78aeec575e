// The real TavrinelEx --headless uploading to a real DICOMweb archive (Orthanc): no cloud
// login, files from a watched folder and from the receiver's buffer database, batches by
// study, kills in the middle of a batch.
#include <gtest/gtest.h>

#include <random>

#include "HeadlessHelpers.h"
#include "ordwell/DBManagerEx.h"
#include "support/DicomFixture.h"
#include "support/OrthancServer.h"

namespace tavrinel::testing {
namespace {

// Ties a file on disk to the SOP UID the archive knows it by: the UID finds the stored copy, the
// path gives the MD5 to hold against it.
struct Instance {
    fs::path path;
    std::string sop;
};

// GoogleTest builds a new fixture for each test, so sandbox, archive, receiver database and study
// counter all start afresh. The settings have to be complete before StartAgent.
class DicomWebAgent : public ::testing::Test {
protected:
    // The archive starts first because its address, user and password go into the settings below.
    // A failed ASSERT here keeps the test body from running.
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(orthanc.Start(sandbox.Root() / "orthanc", error)) << error;
        sandbox.SetConfig("Login", "isAutoOpenApp", "0");
        sandbox.SetConfig("SysConfig", "isWatchDirectory", "1");
        sandbox.SetConfig("SysConfig", "WatchDirPathOne", sandbox.WatchDir().string());
        sandbox.SetConfig("SysConfig", "isDicomFileTransfer", "1");
        sandbox.SetConfig("SysConfig", "dicomImagePath", (sandbox.Root() / "images/").string());
        // The settings name only this file; the password itself stays out of them, and the file is
        // left readable and writable by its owner alone.
        const fs::path secret = sandbox.Root() / "orthanc.secret";
        WriteFile(secret, orthanc.Password() + "\n");
        fs::permissions(secret, fs::perms::owner_read | fs::perms::owner_write);
        sandbox.SetConfig("DicomWeb", "Enabled", "1");
        sandbox.SetConfig("DicomWeb", "BaseUrl", orthanc.DicomWebUrl());
        sandbox.SetConfig("DicomWeb", "Auth", "basic");
        sandbox.SetConfig("DicomWeb", "User", orthanc.User());
        sandbox.SetConfig("DicomWeb", "SecretFile", secret.string());
        // Both limits are low so that the studies need several requests. Five files of 40 KiB pass
        // the count of 4, while three of 120 KiB already pass the 256 KiB, so there the bytes
        // decide first.
        sandbox.SetConfig("DicomWeb", "MaxInstancesPerRequest", "4");
        sandbox.SetConfig("DicomWeb", "MaxBytesPerRequest", std::to_string(256 * 1024));
        ASSERT_TRUE(receiver.open((sandbox.ConfigDir() / DBManagerEx::kFileName).string()));
    }

    // No login is stored: none is needed.
    std::unique_ptr<ChildProcess> StartAgent() { return StartHeadless(sandbox); }

    // `count` instances of a new study written into `folder`.
    std::vector<Instance> WriteStudy(const fs::path& folder, int count, std::uint32_t pixelBytes) {
        // The counter rises before use, so a test's first study ends in .91, the next in .92, and
        // no two calls in one test share a UID.
        const std::string study = "1.2.826.0.1.3680043.10.543.9" + std::to_string(++m_studies);
        std::vector<Instance> written;
        for (int i = 1; i <= count; ++i) {
            const fs::path path = folder / (study + "_" + std::to_string(i) + ".dcm");
            WriteStudyInstance(path.string(), study, i, pixelBytes);
            // The UID is built here and not read back, so it must match what WriteStudyInstance
            // puts in the file: instance 3 of study .91 ends in .91.1.3.
            written.push_back({path, study + ".1." + std::to_string(i)});
        }
        return written;
    }

    // What the companion receiver does with a file it stored.
    void Receive(const std::vector<Instance>& instances) {
        // A failed insert leaves only this helper; the calling test carries on and fails later at
        // its wait.
        for (const Instance& instance : instances) {
            ASSERT_TRUE(receiver.InsertSCPFileInfo(instance.path.string(), "2026-01-01 10:00:00"));
        }
    }

    // Made for polling: it stops at the first instance the archive lacks, and an empty list counts
    // as stored.
    bool AllStored(const std::vector<Instance>& instances) {
        for (const Instance& instance : instances) {
            if (!orthanc.InstanceIdOf(instance.sop)) return false;
        }
        return true;
    }

    // The files at these paths must still exist, as their MD5 is taken now. The first missing
    // instance ends the check for those after it.
    void ExpectByteIdentical(const std::vector<Instance>& instances) {
        for (const Instance& instance : instances) {
            SCOPED_TRACE(instance.path);
            const auto id = orthanc.InstanceIdOf(instance.sop);
            ASSERT_TRUE(id.has_value());
            EXPECT_EQ(orthanc.StoredMd5(*id), FileMd5(instance.path));
        }
    }

    fs::path DatabaseFile() const { return sandbox.ConfigDir() / "buffer.db"; }

    // Declared first so that it is destroyed last: the archive keeps its folder inside the
    // sandbox.
    AgentSandbox sandbox;
    OrthancServer orthanc;
    DBManagerEx receiver;
    int m_studies = 0;
};

// Three watched studies of 5, one multi-frame file and 6 received files make 22 instances in five
// studies.
TEST_F(DicomWebAgent, A_corpus_from_both_roads_arrives_byte_identical_without_a_cloud_login) {
    const fs::path received = sandbox.Root() / "received";
    fs::create_directories(received);
    auto agent = StartAgent();
    ASSERT_TRUE(agent);
    std::vector<Instance> all;
    for (int study = 0; study < 3; ++study) {
        auto watched = WriteStudy(sandbox.WatchDir(), 5, 40 * 1024);
        all.insert(all.end(), watched.begin(), watched.end());
    }
    // A multi-frame file larger than a request may carry.
    DicomFixture multiFrame;
    // Clear of the .91 to .94 that WriteStudy gives out in this test.
    multiFrame.studyUid = "1.2.826.0.1.3680043.10.543.98";
    multiFrame.seriesUid = multiFrame.studyUid + ".1";
    multiFrame.sopUid = multiFrame.studyUid + ".1.1";
    multiFrame.numberOfFrames = 8;
    // 900 KiB against a limit of 256 KiB: one file over the limit must still be sent.
    multiFrame.pixelDataBytes = 900 * 1024;
    const fs::path large = sandbox.WatchDir() / "multiframe.dcm";
    ASSERT_TRUE(multiFrame.Write(large.string()));
    all.push_back({large, multiFrame.sopUid});
    const auto viaReceiver = WriteStudy(received, 6, 20 * 1024);
    Receive(viaReceiver);
    all.insert(all.end(), viaReceiver.begin(), viaReceiver.end());

    EXPECT_TRUE(WaitFor([&] { return AllStored(all); }, 90s)) << ReadFile(sandbox.LogFile());
    // Every study confirmed by the archive's own listing.
    EXPECT_TRUE(WaitFor(
        [&] {
            // The pattern asks only for a slash, so this counts the studies that have a listing
            // result, whatever its two numbers are.
            return CountRows(DatabaseFile(),
                             "select count(*) from StudiesInfo where Verified like '%/%';") == 5;
        },
        30s))
        << ReadFile(sandbox.LogFile());
    agent->Signal(SIGTERM);
    EXPECT_EQ(agent->Wait(30s), 0) << agent->Stderr();
    ExpectByteIdentical(all);
    // AllStored showed that none is missing; the equal count shows that the archive holds nothing
    // else.
    EXPECT_EQ(orthanc.InstanceCount(), static_cast<int>(all.size()));
    EXPECT_TRUE(sandbox.Cloud().Requests("webLogin").empty());
    EXPECT_TRUE(sandbox.Cloud().Requests("heartBeat").empty());
    EXPECT_EQ(CountRows(DatabaseFile(), "select count(*) from FilesInfo where UploadFlag=1;"),
              static_cast<int>(all.size()));
    // Only the files announced through Receive have rows here, so 6 and not 22.
    EXPECT_EQ(
        CountRows(DatabaseFile(), "select count(*) from TransferFilesInfo where IsUploaded=1;"),
        static_cast<int>(viaReceiver.size()));
    EXPECT_EQ(ReadFile(sandbox.LogFile()).find(orthanc.Password()), std::string::npos);
}

TEST_F(DicomWebAgent, Killed_in_the_middle_of_batches_then_restarted_nothing_is_lost) {
    // A fixed seed, though how many numbers are drawn depends on how often the wait below polls.
    std::mt19937 random(20261214);
    std::vector<Instance> all;
    for (int study = 0; study < 4; ++study) {
        auto written = WriteStudy(sandbox.Root() / "corpus", 12, 120 * 1024);
        all.insert(all.end(), written.begin(), written.end());
    }
    for (int run = 0; run < 3; ++run) {
        auto agent = StartAgent();
        ASSERT_TRUE(agent);
        // Copied in the first run only: later starts have to pick up what was left unfinished
        // without any new file event.
        if (run == 0) {
            for (const Instance& instance : all) {
                fs::copy_file(instance.path, sandbox.WatchDir() / instance.path.filename());
            }
        }
        // Taken anew in each run, so each waits for progress of its own. With 10 stored, a poll
        // asks for 11 to 16, drawn again each time. The result is ignored: after 30 s the kill
        // comes anyway.
        const int stored = orthanc.InstanceCount();
        // Killed once a few more instances arrived, in the middle of the next batches.
        WaitFor(
            [&] { return orthanc.InstanceCount() >= stored + 1 + static_cast<int>(random() % 6); },
            30s);
        agent->Signal(SIGKILL);
        // 137 proves that the signal ended the agent and that it had not already exited by itself.
        ASSERT_EQ(agent->Wait(10s), 128 + SIGKILL);
    }
    auto agent = StartAgent();
    ASSERT_TRUE(agent);
    // The agent uploads the copies in the watched folder, so the checks below use those paths with
    // the same UIDs.
    std::vector<Instance> copied;
    for (const Instance& instance : all) {
        copied.push_back({sandbox.WatchDir() / instance.path.filename(), instance.sop});
    }
    EXPECT_TRUE(WaitFor([&] { return AllStored(copied); }, 120s)) << ReadFile(sandbox.LogFile());
    EXPECT_TRUE(WaitFor(
        [&] {
            // Upload flags and study results are separate queries, so both are polled until they
            // hold together: 48 files flagged and four studies complete.
            return CountRows(DatabaseFile(),
                             "select count(*) from FilesInfo where UploadFlag=1;") ==
                       static_cast<int>(copied.size()) &&
                   CountRows(DatabaseFile(),
                             "select count(*) from StudiesInfo where Verified='12/12';") == 4;
        },
        30s))
        << ReadFile(sandbox.LogFile());
    agent->Signal(SIGTERM);
    EXPECT_EQ(agent->Wait(30s), 0) << agent->Stderr();
    ExpectByteIdentical(copied);
    EXPECT_EQ(orthanc.InstanceCount(), static_cast<int>(copied.size()));
    // Still one row per file: the restarts did not record a file a second time.
    EXPECT_EQ(CountRows(DatabaseFile(), "select count(*) from FilesInfo;"),
              static_cast<int>(copied.size()));
}

TEST_F(DicomWebAgent, Settings_that_cannot_work_end_the_headless_start_with_the_reason) {
    // Overwrites the working address from SetUp, so the scheme is the only thing wrong with the
    // settings.
    sandbox.SetConfig("DicomWeb", "BaseUrl", "ftp://pacs.example.org/dicom-web");
    const auto outcome = sandbox.Run({"--headless"});
    EXPECT_EQ(outcome.exitCode, 1);
    EXPECT_NE(outcome.err.find("the DICOMweb archive cannot be used: [DicomWeb] BaseUrl must be an "
                               "http:// or https:// address"),
              std::string::npos)
        << outcome.err;
    EXPECT_NE(ReadFile(sandbox.LogFile()).find("[Error]: The DICOMweb archive cannot be used"),
              std::string::npos);
    // An unusable archive does not make the agent fall back to the cloud login.
    EXPECT_TRUE(sandbox.Cloud().Requests("webLogin").empty());
}

}  // namespace
}  // namespace tavrinel::testing
