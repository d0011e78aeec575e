#pragma once

#include <cstddef>
#include <cstdint>

#include "tavrinel/intake/manager/PathQueue.h"
#include "tavrinel/model/StudyModel.h"

namespace tavrinel {

// What the upload list does with the study model, for a run without windows, so the model does
// not grow for the whole run: studies the intake has recorded are handed on from the new to the
// loaded studies once their number has settled, and loaded studies whose every file is uploaded
// leave memory (their records stay in the study database until it is pruned).
class StudyHandOver {
public:
    // The list's refresh check runs once a second; its settle wait is one period.
    static constexpr std::uint32_t kPeriodMs = 1000;

    StudyHandOver(CStudyObjectContainer& studies, const PathQueue& intakeMap)
        : m_studies(studies), m_intakeMap(intakeMap) {}

    // One refresh; call every kPeriodMs.
    void Step();

private:
    void HandOnNewStudies();
    void ForgetUploadedStudies();

    CStudyObjectContainer& m_studies;
    const PathQueue& m_intakeMap;
    // The number of new studies at the previous step; a batch is handed on only when it did
    // not change over one period.
    std::size_t m_previousNewCount = 0;
};

// True when the study has files, none waiting to be sorted in or recorded, and every one of
// them is uploaded.
bool IsCompletelyUploaded(const CStudyObject& study);

}  // namespace tavrinel
