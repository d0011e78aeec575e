#pragma once

#include <atomic>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>

#include "tavrinel/model/DicomFileReader.h"

namespace tavrinel {

class StringSource;

// Upload state of one file.
namespace FileStatus {
constexpr std::int32_t New = 0;
constexpr std::int32_t Waiting = 2;  // accepted into a study, waiting for upload
constexpr std::int32_t Uploading = 4;
constexpr std::int32_t Uploaded = 5;
constexpr std::int32_t RetryLater = 6;  // upload failed, to be tried again
constexpr std::int32_t Failed = 7;      // counted as failed by the study status
}  // namespace FileStatus

// Where a file came from.
namespace FileSource {
constexpr std::int32_t ReceiverBuffer = 111;
constexpr std::int32_t WatchedFolder = 222;
constexpr std::int32_t PickedByHand = 333;
}  // namespace FileSource

// Study status values (the text of each comes from the language resources, see StatusText).
namespace StudyStatus {
constexpr std::int32_t New = 0;
constexpr std::int32_t Recorded = 1;
constexpr std::int32_t Waiting = 2;
constexpr std::int32_t PartlyUploaded = 3;
constexpr std::int32_t Uploaded = 4;
constexpr std::int32_t Failed = 6;
constexpr std::int32_t FilesAdded = 7;
}  // namespace StudyStatus

// The run's file id counter: the first file gets 1. One per context; safe from any thread.
class FileIdSequence {
public:
    std::int32_t Next() { return ++m_last; }

private:
    std::atomic<std::int32_t> m_last{0};
};

// One file with where it lies, its block layout and its identifying attributes.
class CFileObject {
public:
    explicit CFileObject(FileIdSequence& ids) : fileId(ids.Next()) {}

    // True when study, series and SOP instance uids all equal those of `other`.
    bool SameInstanceAs(const CFileObject& other) const;

    DicomAttributes attributes;
    FileInfo fileInfo;
    std::int32_t fileId;
    std::string workerName;  // the upload worker handling the file right now
    std::int32_t status = FileStatus::New;
    std::int32_t recorded = 0;    // non-zero once the file's row is in the study database
    std::int32_t retryCount = 0;  // failed upload attempts
    std::int32_t source = 0;      // a FileSource code
};

using FileObjectPtr = boost::shared_ptr<CFileObject>;
using FileMap = std::map<std::int32_t, FileObjectPtr>;  // by file id
using FileMapPtr = boost::shared_ptr<FileMap>;
using SeriesMap = std::map<std::string, FileMapPtr>;  // by series instance uid

// One study: its files grouped by series, and the files not yet sorted in.
class CStudyObject {
public:
    // Refuses (false) a file whose three uids equal those of a file already in the study, in
    // its series or among its pending files; otherwise keeps it among the pending files.
    bool AddPendingFile(const FileObjectPtr& fileObject);

    // Puts the file into its series (made when missing). False, with reason "Dicom Attribute
    // Exist!", when another file of the study (in a series, or pending) holds the same three
    // uids. The first file added gives the study its attributes.
    bool AddFileToSeries(const FileObjectPtr& fileObject, std::string* reason = nullptr);

    // Sorts every pending file into its series in file id order; refused files are dropped.
    void MovePendingToSeries();

    // Copies the given file's status to every file of the study with the same three uids.
    void UpdateFileStatus(const CFileObject& fileObject);

    // Derives the status from the files of all series: 6 when a file failed, else 4 when all
    // are uploaded, 3 when some are, 2 when none is. A study without series keeps its status.
    void ComputeStatus();

    // The language resource text of the current status; an archive's receipt shows as
    // kVerifiedTextId (the list adds the counts: "Verified 120/120") or kMissingTextId.
    static constexpr int kVerifiedTextId = 1501;
    static constexpr int kMissingTextId = 1502;
    std::string StatusText(const StringSource& strings) const;

    // Files in all series (pending files not counted).
    std::int32_t FileCount() const;

    // Rebuilds pathList: every full path followed by ";", series in key order, files by id.
    const std::string& BuildPathList();

    std::string creationTime;  // as stored in the study database
    std::string uploadTime;    // last upload, as stored in the study database
    std::string pathList;
    bool active = true;    // true from creation
    bool refresh = false;  // an upload result changed a file; cleared by the upload list
    // The archive's delivery receipt: "" none, "n/n" every instance confirmed; missing: it still
    // lacks instances after they were sent again (shown as failed).
    std::string receipt;
    bool receiptMissing = false;
    DicomAttributes attributes;
    bool attributesCopied = false;
    SeriesMap series;
    std::int32_t status = StudyStatus::Waiting;
    bool statusChanged = false;  // new files arrived for a study already known
    FileMap pendingFiles;
    std::int32_t studyNumber = 0;  // the upload list's row data for the study

private:
    // The id of the file that holds an instance (its three uids) in this study, or 0.
    std::int32_t HolderOf(const CFileObject& fileObject) const;

    // Every instance of the series and pending files that came through the two adders, so the
    // duplicate check is one look-up instead of a walk over the whole study.
    std::unordered_map<std::string, std::int32_t> m_instanceHolders;
};

using StudyObjectPtr = boost::shared_ptr<CStudyObject>;
using StudyMap = std::map<std::string, StudyObjectPtr>;  // by study instance uid

// The result of a look-up: which map it points into and where.
class CStudyObjectContainerIterator {
public:
    static constexpr int kNewStudies = 0;
    static constexpr int kLoadedStudies = 1;
    static constexpr int kNotFound = 2;

    CStudyObjectContainerIterator() = default;
    CStudyObjectContainerIterator(int which, StudyMap* map, StudyMap::iterator element)
        : which(which), map(map), element(element) {}

    bool Found() const { return which != kNotFound; }
    const StudyObjectPtr& Study() const { return element->second; }

    int which = kNotFound;
    StudyMap* map = nullptr;
    StudyMap::iterator element{};
};

// The studies of the run. Not thread-safe by itself: every access to it, its studies and files
// and the upload and intake queues is made while holding ModelMutex(), the model lock that the
// intake, watcher and window code share. Recursive, so a holder may call code that takes it.
class CStudyObjectContainer {
public:
    std::recursive_mutex& ModelMutex() { return m_modelMutex; }

    // New studies first, then loaded ones.
    CStudyObjectContainerIterator FindStudy(const std::string& studyUid);
    // Loaded studies only.
    CStudyObjectContainerIterator FindStudyByNumber(std::int32_t number);

    // Computes each study's status, moves it into the loaded studies, and empties `studies`.
    void LoadStudies(StudyMap& studies);

    void InsertNewStudy(const std::string& studyUid, const StudyObjectPtr& study);
    void InsertLoadedStudy(const std::string& studyUid, const StudyObjectPtr& study);
    bool RemoveNewStudy(const std::string& studyUid);     // false when absent
    bool RemoveLoadedStudy(const std::string& studyUid);  // false when absent
    void Clear();

    // Studies formed in this run and not yet stored in the study database.
    StudyMap& NewStudies() { return m_newStudies; }
    // Studies read from the study database, and new ones moved here by the upload list.
    StudyMap& LoadedStudies() { return m_loadedStudies; }

private:
    std::recursive_mutex m_modelMutex;
    StudyMap m_newStudies;
    StudyMap m_loadedStudies;
};

}  // namespace tavrinel
