#pragma once

// Where a received instance is stored: the study folder of the sort mode and the file name.
// Every piece that comes from the sender (UIDs, patient name) passes through SafeComponent, so
// no received value can name a folder outside the output folder.

#include <map>
#include <mutex>
#include <string>

#include "plenwick/ReceiverOptions.h"

namespace plenwick {

// What the naming needs from one instance.
struct InstanceKeys {
    std::string sopClassUid;
    std::string sopInstanceUid;
    std::string studyInstanceUid;
    std::string patientName;
};

// Letters, digits, '.', '-' and '_' are kept, every other byte becomes '_'; cut to maxLength;
// a result of only dots (".", "..") or an empty one becomes `fallback`.
std::string SafeComponent(const std::string& text, std::size_t maxLength,
                          const std::string& fallback);

// Local time as "YYYYMMDD_HHMMSSmmm" for study folders, "YYYYMMDDHHMMSSmmm" for file names.
struct Timestamp {
    std::string folder;
    std::string file;
};
Timestamp TimestampNow();

// The study folder's name under the output folder for a study seen for the first time; empty
// for SortMode::None.
std::string StudyFolderName(SortMode mode, const std::string& prefix, const InstanceKeys& keys,
                            const Timestamp& now);

// The file name: "<modality>.<SOP instance UID><ext>", "<modality>.<new UID><ext>" for unique
// names, "<modality>_<time><ext>" for time names.
std::string InstanceFileName(const ReceiverOptions& options, const InstanceKeys& keys,
                             const Timestamp& now, const std::string& newUid);

// The study folders in use, shared by all associations, so a study that arrives on two
// associations at once lands in one folder.
class StudyFolders {
public:
    explicit StudyFolders(const ReceiverOptions& options) : m_options(options) {}

    // The folder (relative to the output folder) for this instance's study; empty without
    // sorting.
    std::string FolderFor(const InstanceKeys& keys, const Timestamp& now);
    // Forgets a study that ended: a later instance of it starts a new folder.
    void Forget(const std::string& studyInstanceUid);

private:
    const ReceiverOptions& m_options;
    std::mutex m_mutex;
    std::map<std::string, std::string> m_byStudy;
};

}  // namespace plenwick
