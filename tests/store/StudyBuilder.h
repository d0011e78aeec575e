/*
 * Makes filled study objects from a study UID, a file count and a series count. One attribute set
 * is shared by the whole study; each file copies it, gets its own series and instance UIDs, and
 * goes in as pending before the study sorts its files into series. The file objects are
 * constructed with the caller's id sequence, which the builder holds by reference, so the sequence
 * must outlive the builder.
 */
#pragma once

#include <boost/make_shared.hpp>
#include <string>

#include "tavrinel/model/StudyModel.h"

namespace tavrinel::testing {

// Builds studies of file objects the way the intake does, without files on disk.
class StudyBuilder {
public:
    explicit StudyBuilder(FileIdSequence& ids) : m_ids(ids) {}

    static DicomAttributes Attributes(const std::string& studyUid, const std::string& text) {
        DicomAttributes a;
        a.studyInstanceUid = studyUid;
        a.patientName = text + "^name";
        a.patientId = text + "-id";
        a.patientSex = "O";
        a.patientAge = "042Y";
        a.patientBirthDate = "19800101";
        a.institutionName = text + " hospital";
        a.modality = "CT";
        a.studyDescription = text + " description";
        a.accessionNumber = text + "-acc";
        return a;
    }

    FileObjectPtr File(const DicomAttributes& base, const std::string& seriesUid,
                       const std::string& sopUid, const std::string& path, int source = 222) {
        auto file = boost::make_shared<CFileObject>(m_ids);
        file->attributes = base;
        file->attributes.seriesInstanceUid = seriesUid;
        file->attributes.sopInstanceUid = sopUid;
        SplitFilePath(path, file->fileInfo);
        file->fileInfo.fileSize = 123456;
        file->fileInfo.blockSize = 20480;
        // 123456 bytes fill six blocks of 20480 (122880) and leave 576 bytes, hence seven; keep
        // the three values in step when changing one.
        file->fileInfo.blockCount = 7;
        file->status = FileStatus::Waiting;
        file->source = source;
        return file;
    }

    // A new study of `files` files spread over `seriesCount` series, sorted into series.
    StudyObjectPtr Study(const std::string& studyUid, int files, int seriesCount = 1,
                         const std::string& text = "Doe", const std::string& folder = "/data/") {
        auto study = boost::make_shared<CStudyObject>();
        const DicomAttributes base = Attributes(studyUid, text);
        for (int i = 0; i < files; ++i) {
            // Files are dealt out in turn: 5 files over 2 series put 0, 2 and 4 in ".s0" and 1 and
            // 3 in ".s1". As the divisor, seriesCount must not be zero when there are files.
            const std::string series = studyUid + ".s" + std::to_string(i % seriesCount);
            study->AddPendingFile(File(base, series, studyUid + ".i" + std::to_string(i),
                                       folder + studyUid + "/" + std::to_string(i) + ".dcm"));
        }
        study->status = StudyStatus::Recorded;
        study->MovePendingToSeries();
        return study;
    }

private:
    FileIdSequence& m_ids;
};

}  // namespace tavrinel::testing
