/*
 * Passes picked paths through a DICOM load check and puts the accepted ones on the queue it was
 * given. A folder is first expanded to a list of files and then treated like a pick of files; both
 * return the counts that NoticeText words for the user.
 */
#include "tavrinel/ui/logic/HandPickedFiles.h"

#include "halvane/IOUtility.h"
#include "tavrinel/intake/manager/PathQueue.h"
#include "tavrinel/model/DicomFileReader.h"
#include "tavrinel/model/StudyModel.h"

namespace tavrinel {

PickOutcome HandPickedFiles::QueueFiles(const std::vector<std::string>& paths) {
    PickOutcome outcome;
    for (const std::string& path : paths) {
        if (!LoadsAsDicom(path)) {
            ++outcome.skipped;
            continue;
        }
        m_handPicked.Add(path, FileSource::PickedByHand);
        ++outcome.queued;
    }
    return outcome;
}

PickOutcome HandPickedFiles::QueueFolder(const std::string& folder) {
    std::vector<std::string> files;
    IOUtility::findFilesOfDir(folder, "*", true, files);
    // A folder that yields no files leaves both counts at zero, and so gives an empty notice.
    return QueueFiles(files);
}

std::string HandPickedFiles::NoticeText(const PickOutcome& outcome, int languageCode) {
    if (outcome.queued == 0 && outcome.skipped == 0) return {};
    const std::string queued = std::to_string(outcome.queued);
    const std::string skipped = std::to_string(outcome.skipped);
    if (languageCode == 1) {
        return queued + (outcome.queued == 1 ? " file" : " files") + " queued for upload, " +
               skipped + " skipped (not DICOM)";
    }
    return "已加入上传 " + queued + " 个文件，跳过 " + skipped + " 个非 DICOM 文件";
}

}  // namespace tavrinel
