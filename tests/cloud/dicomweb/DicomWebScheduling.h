#pragma once

// The upload scheduler with the DICOMweb target (and its delivery receipts), a study database
// and a study model, fed with real DICOM files as the intake takes them in.

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <thread>

#include "support/DicomFixture.h"
#include "support/FakeClock.h"
#include "support/SqliteQuery.h"
#include "tavrinel/base/AppLog.h"
#include "tavrinel/cloud/dicomweb/DicomWebUploader.h"
#include "tavrinel/cloud/upload/UploadScheduler.h"
#include "tavrinel/model/DicomFileReader.h"
#include "tavrinel/store/DBManager.h"

namespace tavrinel::testing {

class DicomWebScheduling {
public:
    // `folder` ends with "/"; the archive of `web` is reached with `http`.
    DicomWebScheduling(const std::string& folder, const AppLog& log, DicomWebSettings web,
                       HttpOptions http = {})
        : m_folder(folder), m_log(log), cloud(log, sequence) {
        std::filesystem::create_directories(folder + "db");
        receiver.open(folder + DBManagerEx::kFileName);
        EXPECT_TRUE(database.openStudyDatabase(folder + "db"));
        settings.maxTaskCount = 4;
        receipts = std::make_unique<DeliveryReceipts>(
            DeliveryReceipts::Services{log, clock, database, studies, queues}, web, http);
        target =
            std::make_unique<DicomWebTarget>(results, log, web, http, openLock, receipts.get());
        scheduler.SetUploadTarget(target.get());
        scheduler.SetFastPace(true);
    }
    ~DicomWebScheduling() { scheduler.CancelAllWorkers(); }

    // A real DICOM file taken in as the intake takes it: in its study, into the incoming queue;
    // `bytes`, when given, replace the file's contents.
    FileObjectPtr TakeIn(const std::string& study, int instance, std::uint32_t pixelBytes,
                         const std::string& bytes = {}) {
        const std::string path = m_folder + "in/" + study + "_" + std::to_string(instance) + ".dcm";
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
        auto& owner = m_studyObjects[study];
        if (!owner) owner = boost::make_shared<CStudyObject>();
        EXPECT_TRUE(owner->AddFileToSeries(file));
        std::lock_guard<std::recursive_mutex> lock(studies.ModelMutex());
        queues.incoming[path] = file;
        return file;
    }

    // Records the studies taken in and loads them into the model, as the intake does.
    void RecordStudies() {
        std::lock_guard<std::recursive_mutex> lock(studies.ModelMutex());
        for (auto& [uid, study] : m_studyObjects) {
            EXPECT_TRUE(database.AddStudyAllInfoEx(study));
            studies.InsertLoadedStudy(uid, study);
        }
    }
    boost::shared_ptr<CStudyObject> Study(const std::string& uid) { return m_studyObjects[uid]; }

    // The pipeline's result timer (200 ms of fake time a step) until the condition holds.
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

    std::size_t Queued() {
        std::lock_guard<std::recursive_mutex> lock(studies.ModelMutex());
        return queues.active.size() + queues.incoming.size();
    }

    std::string Query(const std::string& sql) {
        return QueryValue(m_folder + "db/" + DBManager::kFileName, sql);
    }

    std::string m_folder;
    const AppLog& m_log;
    FakeClock clock;
    FileIdSequence ids;
    DBManagerEx receiver;
    DBManager database{m_log, clock, receiver};
    CStudyObjectContainer studies;
    UploadQueues queues;
    Csafemsgqueue results;
    PipelineSettings settings;
    RequestSequence sequence;
    CloudContext cloud;
    SessionValues session;
    FileOpenLock openLock;
    std::unique_ptr<DeliveryReceipts> receipts;
    std::unique_ptr<DicomWebTarget> target;
    std::size_t peak = 0;
    UploadScheduler scheduler{UploadScheduler::Services{
        m_log, clock, studies, queues, results, database, settings, cloud, session, openLock}};

private:
    std::map<std::string, boost::shared_ptr<CStudyObject>> m_studyObjects;
};

}  // namespace tavrinel::testing
