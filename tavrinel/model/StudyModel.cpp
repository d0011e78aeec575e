/*
 * Keeps the studies of a run in memory, each with its files by series, and works out the status
 * shown for them. A file enters a study through AddPendingFile or AddFileToSeries, which share one
 * index of instance uids to refuse duplicates. Status flows upwards: UpdateFileStatus changes the
 * files, and ComputeStatus then derives the study's status from them. The container holds new and
 * loaded studies in separate maps and takes no lock itself, so callers must hold ModelMutex()
 * around its use.
 */
#include "tavrinel/model/StudyModel.h"

#include "tavrinel/platform/LanguageResources.h"

namespace tavrinel {

bool CFileObject::SameInstanceAs(const CFileObject& other) const {
    return attributes.studyInstanceUid == other.attributes.studyInstanceUid &&
           attributes.seriesInstanceUid == other.attributes.seriesInstanceUid &&
           attributes.sopInstanceUid == other.attributes.sopInstanceUid;
}

namespace {

// The three uids, each with its length in front, so that no two triples share a key.
std::string InstanceKey(const DicomAttributes& a) {
    // Uids "1", "23", "4" give "1:12:231:4" and "12", "3", "4" give "2:121:31:4"; joined without
    // lengths, both would be "1234".
    std::string key;
    for (const std::string* uid : {&a.studyInstanceUid, &a.seriesInstanceUid, &a.sopInstanceUid}) {
        key += std::to_string(uid->size());
        key += ':';
        key += *uid;
    }
    return key;
}

}  // namespace

std::int32_t CStudyObject::HolderOf(const CFileObject& fileObject) const {
    const auto found = m_instanceHolders.find(InstanceKey(fileObject.attributes));
    // 0 can stand for "no holder" because the ids from FileIdSequence start at 1.
    return found == m_instanceHolders.end() ? 0 : found->second;
}

bool CStudyObject::AddPendingFile(const FileObjectPtr& fileObject) {
    if (!fileObject || HolderOf(*fileObject) != 0) return false;
    pendingFiles[fileObject->fileId] = fileObject;
    // The key is built from the uids as they are now, so they must not change while the file is in
    // the study, or later look-ups would miss it.
    m_instanceHolders.emplace(InstanceKey(fileObject->attributes), fileObject->fileId);
    return true;
}

bool CStudyObject::AddFileToSeries(const FileObjectPtr& fileObject, std::string* reason) {
    if (!fileObject) return false;
    // A pending file moving into its series holds its own instance already.
    const std::int32_t holder = HolderOf(*fileObject);
    if (holder != 0 && holder != fileObject->fileId) {
        if (reason != nullptr) *reason = "Dicom Attribute Exist!";
        return false;
    }
    FileMapPtr& files = series[fileObject->attributes.seriesInstanceUid];
    if (!files) files.reset(new FileMap);
    (*files)[fileObject->fileId] = fileObject;
    // For a file coming from the pending map the key is already present, and emplace leaves that
    // entry as it is.
    m_instanceHolders.emplace(InstanceKey(fileObject->attributes), fileObject->fileId);
    if (!attributesCopied) {
        attributes = fileObject->attributes;
        attributesCopied = true;
    }
    return true;
}

void CStudyObject::MovePendingToSeries() {
    // Each pending file is the recorded holder of its own instance, so AddFileToSeries doesn't
    // mistake it for a duplicate of itself.
    for (const auto& [id, file] : pendingFiles) AddFileToSeries(file);
    pendingFiles.clear();
}

// Files are matched by uids and not by file id, so the argument may be a separate object. The
// study's own status stays as it was until ComputeStatus runs.
void CStudyObject::UpdateFileStatus(const CFileObject& fileObject) {
    for (const auto& [uid, files] : series) {
        for (const auto& [id, file] : *files) {
            if (file->SameInstanceAs(fileObject)) file->status = fileObject.status;
        }
    }
    for (const auto& [id, file] : pendingFiles) {
        if (file->SameInstanceAs(fileObject)) file->status = fileObject.status;
    }
}

void CStudyObject::ComputeStatus() {
    // Every series counts: a study is uploaded only when all of its files are.
    std::int32_t total = 0;
    std::int32_t uploaded = 0;
    std::int32_t failed = 0;
    for (const auto& [uid, files] : series) {
        for (const auto& [id, file] : *files) {
            ++total;
            if (file->status == FileStatus::Uploaded) ++uploaded;
            if (file->status == FileStatus::Failed) ++failed;
        }
    }
    if (series.empty()) return;
    // Failure outranks the rest: of 3 files, 2 uploaded and 1 failed give Failed, while 2 uploaded
    // and 1 waiting give PartlyUploaded. A missing receipt makes the study Failed only once all 3
    // are uploaded.
    if (failed > 0 || (receiptMissing && uploaded == total)) {
        status = StudyStatus::Failed;
    } else if (uploaded == total) {
        status = StudyStatus::Uploaded;
    } else if (uploaded > 0) {
        status = StudyStatus::PartlyUploaded;
    } else {
        status = StudyStatus::Waiting;
    }
}

std::string CStudyObject::StatusText(const StringSource& strings) const {
    if (status == StudyStatus::Uploaded && !receipt.empty()) {
        return strings.LoadString(kVerifiedTextId);
    }
    if (status == StudyStatus::Failed && receiptMissing) return strings.LoadString(kMissingTextId);
    // 189 stays for values without a case below, among them Failed (6) when no receipt is missing.
    int id = 189;
    switch (status) {
        case 0:
            id = 215;
            break;
        case 1:
            id = 182;
            break;
        case 2:
            id = 183;
            break;
        case 3:
            id = 184;
            break;
        case 4:
            id = 185;
            break;
        case 5:
            id = 186;
            break;
        case 7:
            id = 216;
            break;
        case 8:
            id = 187;
            break;
        case 9:
            id = 188;
            break;
        default:
            break;
    }
    return strings.LoadString(id);
}

std::int32_t CStudyObject::FileCount() const {
    std::int32_t count = 0;
    for (const auto& [uid, files] : series) count += static_cast<std::int32_t>(files->size());
    return count;
}

const std::string& CStudyObject::BuildPathList() {
    pathList.clear();
    for (const auto& [uid, files] : series) {
        for (const auto& [id, file] : *files) {
            pathList += file->fileInfo.fullPath;
            pathList += ';';
        }
    }
    return pathList;
}

CStudyObjectContainerIterator CStudyObjectContainer::FindStudy(const std::string& studyUid) {
    auto found = m_newStudies.find(studyUid);
    if (found != m_newStudies.end()) {
        return {CStudyObjectContainerIterator::kNewStudies, &m_newStudies, found};
    }
    found = m_loadedStudies.find(studyUid);
    if (found != m_loadedStudies.end()) {
        return {CStudyObjectContainerIterator::kLoadedStudies, &m_loadedStudies, found};
    }
    // This default result points at no element, so callers must check Found() before Study()
    // dereferences it.
    return {};
}

CStudyObjectContainerIterator CStudyObjectContainer::FindStudyByNumber(std::int32_t number) {
    // The map is keyed by uid, so a number needs a walk; if two studies share it, the first in uid
    // order is returned.
    for (auto it = m_loadedStudies.begin(); it != m_loadedStudies.end(); ++it) {
        if (it->second && it->second->studyNumber == number) {
            return {CStudyObjectContainerIterator::kLoadedStudies, &m_loadedStudies, it};
        }
    }
    return {};
}

void CStudyObjectContainer::LoadStudies(StudyMap& studies) {
    for (auto& [uid, study] : studies) {
        if (!study) continue;
        study->ComputeStatus();
        // A study already loaded under the same uid is replaced by the incoming one. Null entries
        // were skipped above and disappear with the final clear.
        m_loadedStudies.insert_or_assign(uid, study);
    }
    studies.clear();
}

void CStudyObjectContainer::InsertNewStudy(const std::string& studyUid,
                                           const StudyObjectPtr& study) {
    m_newStudies.insert_or_assign(studyUid, study);
}

void CStudyObjectContainer::InsertLoadedStudy(const std::string& studyUid,
                                              const StudyObjectPtr& study) {
    m_loadedStudies.insert_or_assign(studyUid, study);
}

bool CStudyObjectContainer::RemoveNewStudy(const std::string& studyUid) {
    return m_newStudies.erase(studyUid) > 0;
}

bool CStudyObjectContainer::RemoveLoadedStudy(const std::string& studyUid) {
    return m_loadedStudies.erase(studyUid) > 0;
}

void CStudyObjectContainer::Clear() {
    m_newStudies.clear();
    m_loadedStudies.clear();
}

}  // namespace tavrinel
