#pragma once

#include <string>
#include <vector>

namespace tavrinel {

class PathQueue;

// What one pick of files or of a folder did.
struct PickOutcome {
    int queued = 0;   // loaded as DICOM and queued (again) for the intake
    int skipped = 0;  // not DICOM
};

// The data collection page's hand-over of picked files: each file that loads as DICOM is queued
// for the local intake loop under the queue's lock. Checking thousands of files takes a while:
// call these away from the user-interface thread.
class HandPickedFiles {
public:
    explicit HandPickedFiles(PathQueue& handPicked) : m_handPicked(handPicked) {}

    // Paths as the file system names them, in the order the picker gave them.
    PickOutcome QueueFiles(const std::vector<std::string>& paths);
    // Every file below the folder, subfolders included.
    PickOutcome QueueFolder(const std::string& folder);

    // The notice after a pick; empty when the pick held no file at all.
    static std::string NoticeText(const PickOutcome& outcome, int languageCode);

private:
    PathQueue& m_handPicked;
};

}  // namespace tavrinel
