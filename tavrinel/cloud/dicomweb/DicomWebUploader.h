#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "halvane/MsgQueue.h"
#include "tavrinel/cloud/dicomweb/DeliveryReceipts.h"
#include "tavrinel/cloud/dicomweb/DicomWebAccess.h"
#include "tavrinel/cloud/upload/UploadDicomFileThread.h"
#include "tavrinel/cloud/upload/UploadTarget.h"
#include "tavrinel/config/DicomWebConfig.h"

namespace tavrinel {

class AppLog;
class StowResponse;

// Sends the files of one study to the archive in one STOW-RS request and ends. A file counts
// as delivered only when the archive's response lists its SOP Instance UID as stored; every
// other outcome fails it, with the reason. Posts exactly one 8102 or 8103 per file.
class DicomWebUploadThread final : public UploadWorker {
public:
    DicomWebUploadThread(std::vector<FileObjectPtr> files, Csafemsgqueue& resultQueue,
                         const AppLog& log, DicomWebSettings settings, HttpOptions http,
                         FileOpenLock& fileOpenLock);
    ~DicomWebUploadThread() override;

protected:
    void Work() override;

private:
    struct Entry {
        FileObjectPtr file;
        std::FILE* stream = nullptr;
        bool posted = false;
    };

    void OpenFiles();
    int SendBatch(const DicomWebAccess& access, std::string& failure);
    void JudgeResponse(int code, const std::string& body);
    void PostOne(Entry& entry, int id, int result, const std::string& text, UploadFailure kind);
    void PostRest(int id, int result, const std::string& text, UploadFailure kind);
    void CloseFiles();
    void LogUnsentListed(const StowResponse& response);

    std::vector<Entry> m_entries;
    Csafemsgqueue& m_resultQueue;
    const AppLog& m_log;
    DicomWebSettings m_settings;
    HttpOptions m_http;
    FileOpenLock& m_fileOpenLock;
};

// The DICOMweb archive of the settings: files of one study go together, within the request
// limits of the settings.
class DicomWebTarget final : public UploadTarget {
public:
    // `receipts` (may be null) asks the archive for a receipt of every delivered study.
    DicomWebTarget(Csafemsgqueue& resultQueue, const AppLog& log, DicomWebSettings settings,
                   HttpOptions http, FileOpenLock& fileOpenLock,
                   DeliveryReceipts* receipts = nullptr)
        : m_resultQueue(resultQueue),
          m_log(log),
          m_settings(std::move(settings)),
          m_http(std::move(http)),
          m_fileOpenLock(fileOpenLock),
          m_receipts(receipts) {}

    UploadBatchLimits BatchLimits() const override;
    std::unique_ptr<UploadWorker> MakeWorker(std::vector<FileObjectPtr> files,
                                             const SessionValues& session) override;
    void Delivered(const FileObjectPtr& file) override {
        if (m_receipts != nullptr) m_receipts->Delivered(file->attributes.studyInstanceUid);
    }
    void FollowUp() override {
        if (m_receipts != nullptr) m_receipts->FollowUp();
    }
    const DicomWebSettings& Settings() const { return m_settings; }
    // Workers made from now on use these; running ones finish with theirs.
    void SetSettings(DicomWebSettings settings) { m_settings = std::move(settings); }

private:
    Csafemsgqueue& m_resultQueue;
    const AppLog& m_log;
    DicomWebSettings m_settings;
    HttpOptions m_http;
    FileOpenLock& m_fileOpenLock;
    DeliveryReceipts* m_receipts;
};

}  // namespace tavrinel
