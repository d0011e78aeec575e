#include "tavrinel/core/pipeline/StudyHandOver.h"

#include <mutex>

namespace tavrinel {

bool IsCompletelyUploaded(const CStudyObject& study) {
    if (study.status == StudyStatus::New || study.status == StudyStatus::FilesAdded) return false;
    if (!study.pendingFiles.empty() || study.series.empty()) return false;
    for (const auto& [uid, files] : study.series) {
        if (!files) continue;
        for (const auto& [id, file] : *files) {
            if (!file || file->status != FileStatus::Uploaded) return false;
        }
    }
    return true;
}

void StudyHandOver::Step() {
    std::lock_guard<std::recursive_mutex> lock(m_studies.ModelMutex());
    HandOnNewStudies();
    ForgetUploadedStudies();
}

// As the list: only while no batch is in the intake map (so every new study is recorded), and
// only when no study came or went during the last period.
void StudyHandOver::HandOnNewStudies() {
    StudyMap& fresh = m_studies.NewStudies();
    const std::size_t count = fresh.size();
    const bool settled = count == m_previousNewCount;
    m_previousNewCount = count;
    if (count == 0 || !m_intakeMap.Empty() || !settled) return;
    for (const auto& [uid, study] : fresh) {
        if (study) m_studies.InsertLoadedStudy(uid, study);
    }
    fresh.clear();
    m_previousNewCount = 0;
}

void StudyHandOver::ForgetUploadedStudies() {
    StudyMap& loaded = m_studies.LoadedStudies();
    for (auto study = loaded.begin(); study != loaded.end();) {
        const bool done = !study->second || IsCompletelyUploaded(*study->second);
        study = done ? loaded.erase(study) : std::next(study);
    }
}

}  // namespace tavrinel
