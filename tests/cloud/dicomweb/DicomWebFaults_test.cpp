/*
 * Runs the upload scheduler against an emulated DICOMweb archive that is told to misbehave, and
 * checks what is sent again, what counts as delivered and what the log says. A typical test sets a
 * fault for "stow" (uploads) or "qido" (the query that confirms them), takes in files through
 * Rig(), and calls Run() with a condition to wait for. The outcome is then read from the file and
 * study objects, the emulator's record of requests, and the database. The last test leaves the
 * scheduler out and probes archives directly over HTTPS.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "cloud/CloudTestSupport.h"
#include "cloud/dicomweb/DicomWebScheduling.h"
#include "support/FreePort.h"
#include "support/LogReader.h"
#include "support/Md5Hex.h"
#include "tavrinel/cloud/dicomweb/QidoClient.h"

namespace tavrinel::testing {
namespace {

const char* const kUser = "pacs-user";
const char* const kPassword = "pacs-secret";
const std::string kStudy = "1.2.826.0.1.3680043.10.543.81";

// The DICOMweb target against the emulator's archive, which shows the faults real archives
// show.
class DicomWebFaultsTest : public ::testing::Test, public CloudFixtureBase {
protected:
    DicomWebFaultsTest()
        : CloudFixtureBase(false, [](cloudsim::Options& options) {
              options.dicomWebUser = kUser;
              options.dicomWebPassword = kPassword;
          }) {
        web.enabled = true;
        web.baseUrl = sim->BaseUrl(false) + "/dicom-web";
        web.auth = DicomWebAuth::Basic;
        web.user = kUser;
        web.secretFile = dir.dir() + "secret";
        std::ofstream(web.secretFile) << kPassword << "\n";
        std::filesystem::permissions(web.secretFile, std::filesystem::perms::owner_read |
                                                         std::filesystem::perms::owner_write);
        // Exactly the size of TakeInStudy's study, so its three instances travel in one request; a
        // fourth would need a second one.
        web.maxInstancesPerRequest = 3;
    }

    // Built on the first call, so a test can still change web before then; DicomWebScheduling is
    // given the settings at that moment. After rig.reset() the next call builds a new one over the
    // same directory, and references to the old one are dead.
    DicomWebScheduling& Rig() {
        if (!rig) rig = std::make_unique<DicomWebScheduling>(dir.dir(), log, web, http);
        return *rig;
    }

    // Three instances of one study, all in one request.
    std::vector<FileObjectPtr> TakeInStudy() {
        std::vector<FileObjectPtr> files;
        for (int i = 1; i <= 3; ++i) files.push_back(Rig().TakeIn(kStudy, i, 3000 + 100 * i));
        Rig().RecordStudies();
        return files;
    }

    // Zero when the archive has no such instance. The count carries on while the emulator lives,
    // so a test that repeats UIDs must subtract an earlier count.
    int TimesReceived(const FileObjectPtr& file) const {
        for (const auto& stored : sim->DicomWebInstances()) {
            if (stored.sop == file->attributes.sopInstanceUid) return stored.timesReceived;
        }
        return 0;
    }

    DicomWebSettings web;
    std::unique_ptr<DicomWebScheduling> rig;
};

TEST_F(DicomWebFaultsTest, OnlyInstancesTheReplyListsAsStoredCountAsDelivered) {
    struct Case {
        const char* name;
        cloudsim::Fault fault;
        std::set<int> sentAgain;  // instances (1 to 3) the first reply did not confirm
        const char* logged;       // a part of a log line the first attempt leaves, or ""
    };
    // With uses = 1 the fault hits the first request alone, and the retry meets an archive that
    // behaves.
    auto fault = [](auto change) {
        cloudsim::Fault made;
        made.uses = 1;
        change(made);
        return made;
    };
    // Dropped and failed parts are taken from the end of the request: failParts = 1 hits instance
    // 3, failParts = 2 hits 2 and 3. When the reply confirms nothing, as with a 503 or broken
    // JSON, the three are sent again. An extra unknown UID in a reply costs no retry, just a log
    // line.
    const Case cases[] = {
        {"a 200 that silently dropped a part", fault([](auto& f) { f.dropParts = 1; }), {3}, ""},
        {"202 with a failed part",
         fault([](auto& f) { f.failParts = 1; }),
         {3},
         "FailureReason 0xA700 (out of resources)"},
        {"400 with partial success",
         fault([](auto& f) {
             f.failParts = 2;
             f.partialStatus = 400;
         }),
         {2, 3},
         "refused instance"},
        {"409: none stored",
         fault([](auto& f) {
             f.failParts = 3;
             f.partialStatus = 409;
         }),
         {1, 2, 3},
         ""},
        {"503", fault([](auto& f) { f.httpStatus = 503; }), {1, 2, 3}, ""},
        {"a reset in the middle of the body",
         fault([](auto& f) { f.resetRequest = true; }),
         {1, 2, 3},
         ""},
        {"an HTML page",
         fault([](auto& f) {
             f.replaceBody = true;
             f.body = "<html><body>Welcome</body></html>";
         }),
         {1, 2, 3},
         ""},
        {"garbage JSON",
         fault([](auto& f) {
             f.replaceBody = true;
             f.body = "{\"00081199\": [";
         }),
         {1, 2, 3},
         ""},
        {"a reply naming an instance nobody sent",
         fault([](auto& f) { f.listUnsent = true; }),
         {},
         "lists instances that were not sent: 1.2.3.999"},
        {"a slow reader", fault([](auto& f) { f.readBytesPerSecond = 20000; }), {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The rig has to go before its database directory is deleted. The rounds reuse the same
        // three UIDs, so the count of uploaded rows below needs an empty database to speak for
        // this round.
        rig.reset();
        sim->ClearFaults();
        std::filesystem::remove_all(dir.path() / "db");
        // The emulator is not restarted between rounds, so its totals are noted here and the
        // checks below look at the difference.
        const auto stowsBefore = sim->Requests("stow").size();
        const auto instancesBefore = sim->DicomWebInstances();
        std::map<std::string, int> before;
        for (const auto& stored : instancesBefore) before[stored.sop] = stored.timesReceived;
        sim->SetFault("stow", c.fault);

        const std::vector<FileObjectPtr> files = TakeInStudy();
        ASSERT_TRUE(Rig().Run([&] { return Rig().Queued() == 0; }));
        for (int index = 1; index <= 3; ++index) {
            const FileObjectPtr& file = files[static_cast<std::size_t>(index - 1)];
            SCOPED_TRACE(index);
            EXPECT_EQ(file->status, FileStatus::Uploaded);
            const bool again = c.sentAgain.count(index) != 0;
            EXPECT_EQ(file->retryCount, again ? 1 : 0);
            // Delivered instances are never sent again.
            const int received = TimesReceived(file) - before[file->attributes.sopInstanceUid];
            // The bound is 2 for an instance sent again, since the archive may have stored it and
            // merely given a reply that confirmed nothing, as with the HTML page.
            EXPECT_LE(received, 1 + (again ? 1 : 0));
            EXPECT_GE(received, 1);
        }
        EXPECT_EQ(Rig().Query("select count(*) from FilesInfo where UploadFlag=1;"), "3");
        if (*c.logged != '\0') {
            EXPECT_NE(ReadLogMessages(log.logFilePath()).find(c.logged), std::string::npos);
        }
        const auto stows = sim->Requests("stow");
        ASSERT_GT(stows.size(), stowsBefore);
        const auto& first = stows[stowsBefore];
        // The retry carries only what the first reply did not confirm.
        EXPECT_EQ(stows.back().partCount, c.sentAgain.empty() ? 3u : c.sentAgain.size());
        EXPECT_NE(
            first.contentType.find("multipart/related; type=\"application/dicom\"; boundary="),
            std::string::npos);
        EXPECT_EQ(first.accept, "application/dicom+json");
        EXPECT_TRUE(first.authorization);
        EXPECT_FALSE(first.expect);
    }
    EXPECT_EQ(ReadLogMessages(log.logFilePath()).find(kPassword), std::string::npos);
}

TEST_F(DicomWebFaultsTest, AnInstanceTheArchiveDoesNotListIsSentOnceMoreThenTheStudyFails) {
    // The archive's QIDO-RS first forgets instance 2, then finds it after it was sent again.
    const std::string sop2 = kStudy + ".1.2";
    // Builds a QIDO-RS reply: a JSON array with one object per instance, holding its SOP Instance
    // UID under tag 00080018. The size test leaves out the comma before the first object, when the
    // text is just the opening bracket.
    auto listing = [&](std::initializer_list<int> instances) {
        std::string body = "[";
        for (int i : instances) {
            if (body.size() > 1) body += ",";
            body += "{\"00080018\":{\"vr\":\"UI\",\"Value\":[\"" + kStudy + ".1." +
                    std::to_string(i) + "\"]}}";
        }
        return body + "]";
    };
    cloudsim::Fault forgets;
    forgets.replaceBody = true;
    forgets.body = listing({1, 3});
    forgets.uses = 1;
    sim->SetFault("qido", forgets);
    const std::vector<FileObjectPtr> files = TakeInStudy();
    auto study = Rig().Study(kStudy);
    // The faulty answer is spent after one query, so the next one finds the three instances and
    // the receipt becomes 3/3.
    ASSERT_TRUE(Rig().Run([&] { return study->receipt == "3/3"; }))
        << ReadLogMessages(log.logFilePath());
    EXPECT_EQ(TimesReceived(files[0]), 1);
    EXPECT_EQ(TimesReceived(files[1]), 2);
    EXPECT_EQ(TimesReceived(files[2]), 1);
    EXPECT_EQ(Rig().Query("select Verified from StudiesInfo;"), "3/3");
    EXPECT_NE(ReadLogMessages(log.logFilePath())
                  .find("does not list 1 instance(s) of study " + kStudy +
                        "; sending them again: " + sop2),
              std::string::npos);

    // An archive that keeps losing it: sent once more, then the study shows as failed.
    const std::string other = "1.2.826.0.1.3680043.10.543.82";
    forgets.body = "[]";
    // Both queries, the one after the first delivery and the one after the resend, get an empty
    // list; with uses = 1 the second would find the instance and the study would pass.
    forgets.uses = 2;
    sim->SetFault("qido", forgets);
    const FileObjectPtr lost = Rig().TakeIn(other, 1, 2000);
    Rig().RecordStudies();
    auto failed = Rig().Study(other);
    ASSERT_TRUE(Rig().Run([&] { return failed->receiptMissing; }));
    EXPECT_EQ(TimesReceived(lost), 2);
    failed->ComputeStatus();
    EXPECT_EQ(failed->status, StudyStatus::Failed);
    EXPECT_EQ(Rig().Query("select Verified from StudiesInfo where UID='" + other + "';"),
              "missing");
    EXPECT_NE(ReadLogMessages(log.logFilePath())
                  .find("[Error]: The DICOMweb archive does not hold 1 instance(s) of study " +
                        other + " after they were sent again: " + other + ".1.1"),
              std::string::npos);
}

TEST_F(DicomWebFaultsTest, WithoutQidoStudiesStayUploadedAndThatIsLoggedOnce) {
    cloudsim::Fault none;
    none.httpStatus = 501;
    sim->SetFault("qido", none);
    TakeInStudy();
    const FileObjectPtr second = Rig().TakeIn("1.2.826.0.1.3680043.10.543.83", 1, 1000);
    Rig().RecordStudies();
    // An empty queue alone would not do: the warning comes from a query, so at least one must have
    // reached the archive.
    ASSERT_TRUE(Rig().Run([&] { return Rig().Queued() == 0 && !sim->Requests("qido").empty(); }));
    // Twenty further single steps give the scheduler the chance to repeat the warning; equal
    // results of find and rfind below show that it did not.
    for (int i = 0; i < 20; ++i) Rig().Run([] { return false; }, 1);
    const std::string text = ReadLogMessages(log.logFilePath());
    const std::string line = "[Warning]: The DICOMweb archive cannot confirm deliveries";
    EXPECT_NE(text.find(line), std::string::npos) << text;
    EXPECT_EQ(text.find(line), text.rfind(line));
    EXPECT_EQ(Rig().Study(kStudy)->receipt, "");
    Rig().Study(kStudy)->ComputeStatus();
    EXPECT_EQ(Rig().Study(kStudy)->status, StudyStatus::Uploaded);
}

TEST_F(DicomWebFaultsTest, ABearerTokenFromItsFileIsSentAndAWrongOneHolds) {
    rig.reset();
    web.auth = DicomWebAuth::Bearer;
    web.user.clear();
    std::ofstream(web.secretFile, std::ios::trunc) << "wrong-token\n";
    // The fixture's emulator is set up for a user and password, so a second one that expects a
    // token takes its place, with its own data directory.
    sim->Stop();
    cloudsim::Options options;
    options.dataDir = dir.dir() + "archive2";
    options.dicomWebToken = "token-of-today";
    options.log = [](const std::string&) {};
    cloudsim::CloudSim archive(options);
    std::string error;
    ASSERT_TRUE(archive.Start(error)) << error;
    web.baseUrl = archive.BaseUrl(false) + "/dicom-web";

    const std::vector<FileObjectPtr> files = TakeInStudy();
    // A refused login holds the uploads instead of failing the files, so they can still go out
    // once the token is right.
    ASSERT_TRUE(Rig().Run([&] { return Rig().scheduler.UploadsHeld(); }));
    EXPECT_TRUE(archive.DicomWebInstances().empty());
    // The operator refreshes the token file; the settings change releases the uploads.
    std::ofstream(web.secretFile, std::ios::trunc) << "token-of-today\n";
    // The rig is not rebuilt, so the new token can only come from reading the file again.
    Rig().scheduler.ReleaseHeldUploads();
    ASSERT_TRUE(Rig().Run([&] { return archive.DicomWebInstances().size() == 3; }));
    for (const auto& stored : archive.DicomWebInstances()) {
        EXPECT_EQ(stored.timesReceived, 1);
        const auto file = std::find_if(files.begin(), files.end(), [&](const FileObjectPtr& f) {
            return f->attributes.sopInstanceUid == stored.sop;
        });
        ASSERT_NE(file, files.end());
        // Compares the archive's digest with that of the file on disk, which shows that the bytes
        // arrived unaltered.
        EXPECT_EQ(stored.md5, FileMd5((*file)->fileInfo.fullPath));
    }
}

TEST_F(DicomWebFaultsTest, AFileWithoutAStudyUidFailsAloneWithAClearLineAndIsNeverSent) {
    const std::vector<FileObjectPtr> files = TakeInStudy();
    // A file as some modalities write them: no Study Instance UID.
    const FileObjectPtr orphan = Rig().TakeIn("1.2.826.0.1.3680043.10.543.84", 1, 1000);
    // Cleared after the file is taken in, so it is the scheduler that meets the missing UID. The
    // file must leave the queue as failed, or the wait for an empty queue would not succeed.
    orphan->attributes.studyInstanceUid.clear();
    ASSERT_TRUE(Rig().Run([&] { return Rig().Queued() == 0; }));
    EXPECT_EQ(orphan->status, FileStatus::Failed);
    for (const FileObjectPtr& file : files) EXPECT_EQ(file->status, FileStatus::Uploaded);
    EXPECT_EQ(sim->DicomWebInstances().size(), 3u);
    EXPECT_NE(ReadLogMessages(log.logFilePath())
                  .find("Upload file '" + orphan->fileInfo.fullPath +
                        "' id Failed: result = -1, desc = the file has no Study or SOP Instance "
                        "UID; a DICOMweb archive cannot take it"),
              std::string::npos);
}

TEST_F(DicomWebFaultsTest, AReceiptForAStudyThatLeftMemoryIsStoredOnly) {
    cloudsim::Fault slow;
    // The delay keeps the receipt outstanding while the study is removed: the uploads finish
    // first, then the query's answer arrives for a study that is gone.
    slow.delayMs = 400;
    sim->SetFault("qido", slow);
    TakeInStudy();
    ASSERT_TRUE(Rig().Run([&] { return Rig().Queued() == 0; }));
    {
        // As a headless run hands uploaded studies out of memory.
        std::lock_guard<std::recursive_mutex> lock(Rig().studies.ModelMutex());
        // The study is removed with the model mutex held; the block releases it before Run goes
        // on, so other threads are not kept out.
        Rig().studies.RemoveLoadedStudy(kStudy);
    }
    ASSERT_TRUE(
        Rig().Run([&] { return Rig().Query("select Verified from StudiesInfo;") == "3/3"; }));
}

// The deliveries reach the log as the cloud's do: a line per file with its attempts, one for
// the study once its last file is delivered.
TEST_F(DicomWebFaultsTest, AFailedRequestIsTriedAgainOnlyAfterTheTicksWaitAndLoggedWhenDelivered) {
    cloudsim::Fault busy;
    busy.httpStatus = 503;
    busy.uses = 1;
    sim->SetFault("stow", busy);
    const std::vector<FileObjectPtr> files = TakeInStudy();
    ASSERT_TRUE(Rig().Run([&] { return files[0]->retryCount == 1; }));
    // 2.8 s of the scheduler's time later, nothing was sent again.
    Rig().Run([] { return false; }, 14);
    // The condition is never true, so Run uses up its 14 steps of 0.2 s each. The total stays at
    // the one refused request.
    EXPECT_EQ(sim->Requests("stow").size(), 1u);
    ASSERT_TRUE(Rig().Run([&] { return Rig().Queued() == 0; }));
    EXPECT_EQ(sim->Requests("stow").size(), 2u);

    const std::string text = ReadLogMessages(log.logFilePath());
    const std::string studyLine = "Study '" + kStudy + "' uploaded: 3 files\n";
    ASSERT_NE(text.find(studyLine), std::string::npos) << text;
    EXPECT_EQ(text.find(studyLine), text.rfind(studyLine));
    for (const FileObjectPtr& file : files) {
        const std::string line =
            "Upload file '" + file->fileInfo.fullPath + "' uploaded after 2 attempts\n";
        EXPECT_NE(text.find(line), std::string::npos) << text;
        EXPECT_LT(text.find(line), text.find(studyLine));
    }
}

TEST_F(DicomWebFaultsTest, AnInstanceTheArchiveAlreadyHoldsCountsAsDelivered) {
    // One item of a STOW-RS reply, naming the instance under 00081155; extra adds further tags to
    // it. Instance 1 is put under 00081198, the failed ones, with reason 00081197 = 273, which is
    // 0x0111; 2 and 3 are listed as stored under 00081199.
    auto item = [](int instance, const std::string& extra) {
        return "{\"00081155\":{\"vr\":\"UI\",\"Value\":[\"" + kStudy + ".1." +
               std::to_string(instance) + "\"]}" + extra + "}";
    };
    cloudsim::Fault held;
    held.replaceBody = true;
    held.uses = 1;
    // Some archives refuse a duplicate with 0x0111 instead of listing it as stored.
    held.body = "{\"00081198\":{\"vr\":\"SQ\",\"Value\":[" +
                item(1, ",\"00081197\":{\"vr\":\"US\",\"Value\":[273]}") +
                "]},\"00081199\":{\"vr\":\"SQ\",\"Value\":[" + item(2, "") + "," +
                item(3, "") + "]}}";
    sim->SetFault("stow", held);
    const std::vector<FileObjectPtr> files = TakeInStudy();
    ASSERT_TRUE(Rig().Run([&] { return Rig().Queued() == 0; }));
    for (const FileObjectPtr& file : files) {
        EXPECT_EQ(file->status, FileStatus::Uploaded);
        EXPECT_EQ(file->retryCount, 0);
    }
    EXPECT_EQ(sim->Requests("stow").size(), 1u);
}

// The settings window's Test, over HTTPS: each answer an archive can give.
class ArchiveProbeTest : public ::testing::Test, public CloudFixtureBase {
protected:
    // Passing true, unlike the fixture above, asks for the HTTPS emulator, which the certificate
    // case needs.
    ArchiveProbeTest()
        : CloudFixtureBase(true, [](cloudsim::Options& options) {
              options.dicomWebUser = kUser;
              options.dicomWebPassword = kPassword;
          }) {}
};

TEST_F(ArchiveProbeTest, TellsReachableRefusedNotDicomWebCertificateAndUnreachableApart) {
    struct Case {
        const char* name;
        std::string url;
        std::string password;
        bool trustTheCa;
        ArchiveProbeResult result;
    };
    const std::string archive = sim->BaseUrl(true) + "/dicom-web";
    const Case cases[] = {
        {"reachable", archive, kPassword, true, ArchiveProbeResult::Reachable},
        {"a wrong password", archive, "guess", true, ArchiveProbeResult::LoginRefused},
        {"not a DICOMweb server", sim->BaseUrl(true) + "/fs", kPassword, true,
         ArchiveProbeResult::NotDicomWeb},
        {"a certificate nobody vouches for", archive, kPassword, false,
         ArchiveProbeResult::Certificate},
        {"nobody listening", "https://127.0.0.1:" + std::to_string(FreePort()) + "/dicom-web",
         kPassword, true, ArchiveProbeResult::Unreachable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DicomWebAccess access;
        access.baseUrl = c.url;
        access.authorization = "Basic " + Base64(std::string(kUser) + ":" + c.password);
        access.http = http;
        // Without the CA file the emulator's certificate cannot be verified, so the probe has to
        // report the certificate and not an unreachable host.
        if (!c.trustTheCa) access.http.caFile.clear();
        const ArchiveProbe probe = QidoClient(log, access).Probe();
        EXPECT_EQ(probe.result, c.result) << probe.detail;
        // The detail has to be filled in for success too, not just for failures.
        EXPECT_FALSE(probe.detail.empty());
    }
}

}  // namespace
}  // namespace tavrinel::testing
