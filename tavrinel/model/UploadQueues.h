#pragma once

#include <map>
#include <string>

#include "tavrinel/model/StudyModel.h"

namespace tavrinel {

// Files by full path.
using UploadFileQueue = std::map<std::string, FileObjectPtr>;

// The three upload queues. They belong to the study model: every access is made while holding
// the model lock (CStudyObjectContainer::ModelMutex).
struct UploadQueues {
    UploadFileQueue incoming;  // accepted into a study, not scheduled yet
    UploadFileQueue active;    // being uploaded or waiting for a free worker
    UploadFileQueue retry;     // gave up after the retries; offered again when active runs empty
};

}  // namespace tavrinel
