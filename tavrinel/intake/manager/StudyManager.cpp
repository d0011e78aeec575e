#include "tavrinel/intake/manager/StudyManager.h"

#include <boost/make_shared.hpp>
#include <mutex>
#include <vector>

#include "tavrinel/base/AppLog.h"
#include "tavrinel/model/DicomFileReader.h"
#include "tavrinel/store/DBManager.h"

namespace tavrinel {

StudyManager::StudyManager(Services services) : m_services(services) {}

bool StudyManager::LoadStoredStudies() {
    std::lock_guard<std::recursive_mutex> lock(m_services.studies.ModelMutex());
    StudyMap studies;
    DBManager& database = m_services.database;
    if (!database.LoadFilesInfo(studies, m_services.queues.incoming, m_services.fileIds)) {
        m_services.log.WriteLog("[Error]: LoadFilesInfo() is Failed !");
        return false;
    }
    database.loadStudyCreateTimes(studies);
    database.loadStudyUploadTimes(studies);
    m_services.studies.LoadStudies(studies);
    return true;
}

bool StudyManager::ProcessIntakeBatch(const StopRequest& stopRequested) {
    const PathQueue::Entries batch = m_services.intakeMap.Snapshot();
    if (batch.empty()) return false;
    std::vector<std::string> taken;
    bool stopped = false;
    bool queued = false;
    if (!m_unrecordedBatch.load()) {
        for (const auto& [path, source] : batch) {
            // A backlog of thousands of files must not hold a stop up for minutes.
            if (stopRequested && stopRequested()) {
                stopped = true;
                break;
            }
            auto file = boost::make_shared<CFileObject>(m_services.fileIds);
            file->source = source;
            SplitFilePath(path, file->fileInfo);
            // The checks log why a file is dropped.
            if (CheckFileSize(*file, m_services.log) && ValidateDicomFile(*file, m_services.log) &&
                !RecordedEarlier(*file)) {
                AddFileToStudy(file);
                if (!queued && m_filesQueued) m_filesQueued();
                queued = true;
            }
            taken.push_back(path);
        }
    }
    if (StoreStudies()) {
        if (queued && m_filesQueued) m_filesQueued();
        if (stopped) {
            m_services.intakeMap.RemoveAll(taken);
        } else {
            m_services.intakeMap.Clear();
        }
        m_unrecordedBatch.store(false);
    } else {
        m_unrecordedBatch.store(true);
    }
    return true;
}

// The study database remembers every instance taken, also of studies no longer in memory and
// of earlier runs: a second file of the same instance (another encoding, a copy) is not sent
// again. When the database cannot answer, the file is taken: twice is better than never.
bool StudyManager::RecordedEarlier(const CFileObject& file) {
    const DicomAttributes& a = file.attributes;
    if (a.sopInstanceUid.empty()) return false;
    std::string recordedPath;
    if (!m_services.database.FindRecordedInstance(a, recordedPath) || recordedPath.empty()) {
        return false;
    }
    if (recordedPath != file.fileInfo.fullPath) {
        m_services.log.WriteLog("Skipped " + file.fileInfo.fullPath +
                                ": the same instance was taken already from " + recordedPath);
    }
    return true;
}

void StudyManager::AddFileToStudy(const FileObjectPtr& fileObject) {
    std::lock_guard<std::recursive_mutex> lock(m_services.studies.ModelMutex());
    fileObject->status = FileStatus::Waiting;
    const std::string& uid = fileObject->attributes.studyInstanceUid;
    CStudyObjectContainerIterator found = m_services.studies.FindStudy(uid);
    if (!found.Found() || !found.Study()) {
        m_services.queues.incoming[fileObject->fileInfo.fullPath] = fileObject;
        auto study = boost::make_shared<CStudyObject>();
        study->AddPendingFile(fileObject);
        study->status = StudyStatus::New;
        study->statusChanged = false;
        m_services.studies.InsertNewStudy(uid, study);
        return;
    }
    const StudyObjectPtr& study = found.Study();
    if (!study->AddPendingFile(fileObject)) {
        m_services.log.WriteLog("Skipped " + fileObject->fileInfo.fullPath +
                                ": the same instance was taken already");
        return;
    }
    m_services.queues.incoming[fileObject->fileInfo.fullPath] = fileObject;
    // The status-changed flag only tells the upload list to redraw the row; a study whose row
    // was not redrawn yet still needs its new files recorded.
    if (study->status != StudyStatus::FilesAdded) {
        study->statusChanged = true;
        study->status = StudyStatus::FilesAdded;
    }
}

bool StudyManager::RecordStudy(const StudyObjectPtr& study, bool newStudy,
                               std::int32_t statusOnFailure, const char* failureLine) {
    // Pending files are sorted in before every recording: the database writes series files.
    study->MovePendingToSeries();
    const bool recorded = newStudy ? m_services.database.AddStudyAllInfoEx(study)
                                   : m_services.database.AddStudyFilesEx(study);
    if (recorded) return true;
    m_services.log.WriteLog(failureLine);
    // Left asking to be recorded, so that a later cycle records it again.
    study->status = statusOnFailure;
    return false;
}

bool StudyManager::StoreStudies() {
    std::lock_guard<std::recursive_mutex> lock(m_services.studies.ModelMutex());
    for (auto& [uid, study] : m_services.studies.NewStudies()) {
        if (!study) continue;
        if (study->status == StudyStatus::New) {
            study->status = StudyStatus::Recorded;
            if (!RecordStudy(study, true, StudyStatus::New,
                             "[Error]: AddStudyAllInfoEx() is Failed !"))
                return false;
        }
        if (study->status == StudyStatus::FilesAdded) {
            study->statusChanged = true;
            study->status = StudyStatus::Recorded;
            if (!RecordStudy(study, true, StudyStatus::FilesAdded,
                             "[Error]: AddStudyFilesEx() is Failed !"))
                return false;
        }
    }
    for (auto& [uid, study] : m_services.studies.LoadedStudies()) {
        if (!study || study->status != StudyStatus::FilesAdded) continue;
        study->statusChanged = true;
        study->status = StudyStatus::Recorded;
        if (!RecordStudy(study, false, StudyStatus::FilesAdded,
                         "[Error]: AddStudyFilesEx() is Failed !"))
            return false;
    }
    return true;
}

}  // namespace tavrinel
