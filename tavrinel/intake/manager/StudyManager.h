#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <string>

#include "tavrinel/intake/manager/PathQueue.h"
#include "tavrinel/model/StudyModel.h"
#include "tavrinel/model/UploadQueues.h"

namespace tavrinel {

class AppLog;
class DBManager;

// A study's pending files by file id, held by the upload list for its own use.
class CManageStudyObjectInfo {
public:
    FileMap files;
};

// Moves studies between the study database, the study model and the upload queues: the
// start-up load, and each batch of the intake map turned into recorded studies and upload work.
class StudyManager {
public:
    struct Services {
        const AppLog& log;
        CStudyObjectContainer& studies;  // its model lock also guards `queues`
        FileIdSequence& fileIds;
        UploadQueues& queues;
        DBManager& database;
        PathQueue& intakeMap;
    };

    explicit StudyManager(Services services);

    // Once after login, before the intake loop runs: the stored studies become the loaded
    // studies and every file not uploaded yet enters the incoming upload queue.
    bool LoadStoredStudies();

    // True once the caller wants the batch work to end (a stop of the program).
    using StopRequest = std::function<bool()>;

    // Handles the whole intake map once; false when it was empty. A batch whose recording
    // failed stays in the map, its files already in their studies and the upload queue; the
    // next call records it again without taking the files in a second time. A stop request is
    // seen between files: what was taken is recorded, the rest stays in the map.
    bool ProcessIntakeBatch(const StopRequest& stopRequested = {});

    // Puts one accepted file into its study (new or known) and into the incoming upload queue;
    // a second file with the same three uids is dropped.
    void AddFileToStudy(const FileObjectPtr& fileObject);

    // Records new studies and the new files of known studies; false at the first failure,
    // which leaves the failed study asking to be recorded again.
    bool StoreStudies();

    // True while the intake map holds a batch that is in the model but not recorded.
    bool HasUnrecordedBatch() const { return m_unrecordedBatch.load(); }

    // Called on the intake's thread when a batch's first file entered the upload queue, and
    // once the batch is recorded: the fast pace starts at once instead of at its next look.
    // Set before the intake runs.
    void SetFilesQueuedNotice(std::function<void()> notice) { m_filesQueued = std::move(notice); }

private:
    bool RecordedEarlier(const CFileObject& file);
    bool RecordStudy(const StudyObjectPtr& study, bool newStudy, std::int32_t statusOnFailure,
                     const char* failureLine);

    Services m_services;
    std::atomic<bool> m_unrecordedBatch{false};
    std::function<void()> m_filesQueued;
};

}  // namespace tavrinel
